// Every system call fails in turn. For each mode, a clean run counts the
// calls of each kind; then, for every kind, every errno that fits it and
// every N up to its count (a spread of them where the count is large), the
// N-th call fails and the run must end as the failure dictates: a digest
// line is always the clean run's own, reported failures give status 1 and
// their one line, silent ones drop exactly what depends on the failed call,
// EINTR changes nothing. An open short of descriptors or of kernel memory
// (EMFILE, ENFILE, ENOMEM), and an lstat or fstat short of kernel memory,
// is reported and ends the run. Short writes come from RLIMIT_FSIZE, short reads
// from a pipe fed in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "digest/algorithms.h"
#include "install_report.h"
#include "run_binary.h"
#include "syscall_faults.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultRun;
using testing::RunOptions;
using testing::RunResult;
using testing::SystemCall;
using testing::TempDir;
using testing::WriteFile;

// 1..count when that is small; otherwise both ends and a spread between.
std::vector<int> Sample(int count, int all_up_to = 12) {
  std::set<int> picked;
  if (count <= all_up_to) {
    for (int n = 1; n <= count; ++n) picked.insert(n);
  } else {
    for (int n : {1, 2, 3, count - 1, count}) picked.insert(n);
    for (int i = 1; i <= 5; ++i) picked.insert(count * i / 6);
  }
  return {picked.begin(), picked.end()};
}

struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
  std::set<std::string> links;  // what the install directory holds

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  stream << "status " << outcome.status << ", stderr \"" << outcome.err
         << "\", stdout:\n"
         << outcome.out << "links:";
  for (const std::string& link : outcome.links) stream << " " << link;
  return stream;
}

std::string DescribeFailure(const SystemCall& call) {
  std::ostringstream text;
  text << testing::CallName(call.call) << " #" << call.nth + 1 << " ("
       << call.target << ") failed with " << std::strerror(call.injected);
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Outcome Reported(Outcome outcome, const std::string& what, int error) {
  outcome.err = "prog: " + what + ": " + std::strerror(error) + "\n";
  outcome.status = 1;
  return outcome;
}

// The outcomes that are right when `call` was failed, given the clean one.
using Oracle =
    std::function<std::vector<Outcome>(const SystemCall&, const Outcome&)>;

struct Mode {
  std::string name;
  std::string binary;
  std::vector<std::string> argv;
  RunOptions options;
  Oracle expect;
  std::set<Call> must_see;  // kinds the clean run has to make
  std::string links_in;     // the install directory, emptied after each run
  int all_up_to = 12;
};

Outcome Collect(const RunResult& result, const std::string& links_in) {
  Outcome outcome{result.out, result.err, result.status, {}};
  if (!links_in.empty()) {
    for (const auto& entry : fs::directory_iterator(links_in)) {
      outcome.links.insert(entry.path().filename().string());
      fs::remove(entry.path());
    }
  }
  return outcome;
}

// The failed write of line N (one write per line) loses that line alone.
Outcome WriteLost(const SystemCall& call, const Outcome& clean) {
  std::vector<std::string> lines = Lines(clean.out);
  if (call.nth < static_cast<int>(lines.size())) {
    lines.erase(lines.begin() + call.nth);
  }
  Outcome lost = clean;
  lost.out = Join(lines);
  return Reported(lost, "standard output", call.injected);
}

// The static binary's first mapping tries the memory of its start-up
// before anything else runs: failed, the run is out of memory at once.
bool StartUpMemory([[maybe_unused]] const SystemCall& call) {
#ifdef NINESUM_STATIC_START
  return call.call == Call::kMmap && call.nth == 0;
#else
  return false;  // a dynamic build has no such try
#endif
}

void RunLoop(const Mode& mode) {
  const auto started = std::chrono::steady_clock::now();
  const auto run = [&](const testing::FaultPlan& plan) {
    std::optional<FaultRun> faulted =
        testing::RunWithFaults(mode.binary, mode.argv, mode.options, plan);
    if (faulted) {
      EXPECT_FALSE(faulted->result.timed_out) << mode.name;
    }
    return faulted;
  };
  const std::optional<FaultRun> clean_run =
      run([](const SystemCall&) { return 0; });
  if (!clean_run) GTEST_SKIP() << "no seccomp notifications here";
  const Outcome clean = Collect(clean_run->result, mode.links_in);
  ASSERT_EQ(clean.status, 0) << clean;
  ASSERT_EQ(clean.err, "");
  for (Call call : mode.must_see) {
    ASSERT_GT(clean_run->Count(call), 0) << testing::CallName(call);
  }

  int runs = 1;
  for (const testing::CallKind& kind : testing::CallKinds()) {
    const Call call = kind.call;
    for (int error : kind.errors) {
      for (int n : Sample(clean_run->Count(call), mode.all_up_to)) {
        const std::optional<FaultRun> faulted = run([&](const SystemCall& c) {
          return c.call == call && c.nth == n - 1 ? error : 0;
        });
        ++runs;
        // The clean run had the injector: a run without it is a failure.
        ASSERT_TRUE(faulted) << mode.name << ": no injector for "
                             << kind.name << " #" << n;
        const Outcome got = Collect(faulted->result, mode.links_in);
        const SystemCall* injected = faulted->Injected();
        // A pipe may take fewer reads than in the clean run: nothing failed.
        const std::vector<Outcome> right =
            injected == nullptr           ? std::vector<Outcome>{clean}
            : injected->injected == EINTR ? std::vector<Outcome>{clean}
            : StartUpMemory(*injected)
                ? std::vector<Outcome>{{.err = "prog: Cannot allocate memory\n",
                                        .status = 1}}
                : mode.expect(*injected, clean);
        if (std::find(right.begin(), right.end(), got) == right.end()) {
          ADD_FAILURE() << mode.name << ": "
                        << (injected ? DescribeFailure(*injected)
                                     : "nothing failed")
                        << "\ngot " << got << "\nexpected " << right.front();
        }
      }
    }
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - started;
  std::cout << mode.name << ": " << runs << " runs in " << took.count()
            << " s; calls in the clean run:";
  for (const testing::CallKind& kind : testing::CallKinds()) {
    if (clean_run->Count(kind.call) > 0) {
      std::cout << " " << kind.name << " " << clean_run->Count(kind.call);
    }
  }
  std::cout << "\n";
}

// A copy of the binary as `ninesum` and, hard-linked, as `sha256sum`.
struct Fixture : testing::BinaryCopy {
  const std::string& ninesum = exe;
  std::string sha256sum = root + "/sha256sum";

  Fixture() { fs::create_hard_link(ninesum, sha256sum); }
};

// The path of a sha256sum line: what follows 64 hex digits and two spaces.
std::string PathOfLine(const std::string& line) { return line.substr(66); }

// File mode over a small tree: a file of several blocks, a subdirectory
// reached by a two-level pattern, a name that a pattern and a plain path
// both give, a plain path given once, and a plain directory.
TEST(FaultLoop, FileDigests) {
  const Fixture fixture;
  const std::string& root = fixture.root;
  std::string blocks(20000, 'b');
  for (size_t i = 0; i < blocks.size(); i += 7) blocks[i] = 'q';
  WriteFile(root + "/a.txt", "alpha\n");
  WriteFile(root + "/b.txt", blocks);
  fs::create_directories(root + "/sub/d");
  WriteFile(root + "/sub/c.txt", "c\n");
  WriteFile(root + "/sub/d/e.txt", "");
  const std::vector<std::string> arguments = {"*.txt", "sub/*/*.txt", "a.txt",
                                              "sub/c.txt", "sub/d"};
  const RunOptions options{
      .keep_input_open = true, .directory = root, .timeout_ms = 10000};

  // What each argument gives alone, and which directories it lists: a
  // failure in one argument's expansion loses what only it gives.
  std::vector<std::set<std::string>> given;
  std::map<std::string, size_t> lister;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::optional<FaultRun> alone =
        testing::RunWithFaults(fixture.sha256sum, {"prog", arguments[i]},
                               options, [](const SystemCall&) { return 0; });
    if (!alone) GTEST_SKIP() << "no seccomp notifications here";
    std::set<std::string>& paths = given.emplace_back();
    for (const std::string& line : Lines(alone->result.out)) {
      paths.insert(PathOfLine(line));
    }
    for (const SystemCall& call : alone->calls) {
      if (call.call != Call::kOpen || (call.flags & O_DIRECTORY) == 0) {
        continue;
      }
      ASSERT_EQ(lister.count(call.target), 0u) << "listed twice";
      lister[call.target] = i;
    }
  }
  const auto only_from =
      [&](size_t i, const std::function<bool(const std::string&)>& lost) {
        std::set<std::string> paths;
        for (const std::string& path : given[i]) {
          bool elsewhere = false;
          for (size_t j = 0; j < given.size(); ++j) {
            elsewhere = elsewhere || (j != i && given[j].count(path) > 0);
          }
          if (lost(path) && !elsewhere) paths.insert(path);
        }
        return paths;
      };
  const auto listing_lost = [&](const std::string& directory) {
    return only_from(lister.at(directory), [&](const std::string& path) {
      return directory == "." || path.starts_with(directory + "/");
    });
  };
  const auto relative = [&](const std::string& target) {
    if (target == root) return std::string(".");
    return target.starts_with(root + "/") ? target.substr(root.size() + 1)
                                          : target;
  };
  const auto drop = [](const Outcome& clean,
                       const std::set<std::string>& paths) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(clean.out)) {
      if (paths.count(PathOfLine(line)) == 0) lines.push_back(line);
    }
    Outcome dropped = clean;
    dropped.out = Join(lines);
    return dropped;
  };

  // The run stopped at a file: the lines of the paths that sort before it.
  const auto lines_before = [](const Outcome& clean, const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(clean.out)) {
      if (PathOfLine(line) < path) lines.push_back(line);
    }
    Outcome before = clean;
    before.out = Join(lines);
    return before;
  };

  std::vector<std::string> argv = {"prog"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunLoop({
      .name = "file digests",
      .binary = fixture.sha256sum,
      .argv = argv,
      .options = options,
      .expect = [&](const SystemCall& call,
                    const Outcome& clean) -> std::vector<Outcome> {
        switch (call.call) {
          case Call::kOpen:
            if (call.injected == EMFILE || call.injected == ENFILE ||
                call.injected == ENOMEM) {
              // The run stops there: a listing comes before every line, a
              // file after the lines of the paths that sort before it.
              Outcome before = clean;
              if ((call.flags & O_DIRECTORY) != 0) {
                before.out.clear();
              } else {
                before = lines_before(clean, call.target);
              }
              return {Reported(before, call.target, call.injected)};
            }
            if ((call.flags & O_DIRECTORY) != 0) {
              return {drop(clean, listing_lost(call.target))};
            }
            return {drop(clean, {call.target})};
          case Call::kFstat:
            // Out of kernel memory for the status of an open file: as for
            // its open.
            if (call.injected == ENOMEM) {
              const std::string path = relative(call.target);
              return {Reported(lines_before(clean, path), path, ENOMEM)};
            }
            return {drop(clean, {relative(call.target)})};
          case Call::kRead:
            return {drop(clean, {relative(call.target)})};
          case Call::kGetdents:
            // Only the first read of a directory loses its names.
            if (call.nth_on_target > 0) return {clean};
            return {drop(clean, listing_lost(relative(call.target)))};
          case Call::kLstat: {
            // A plain path is examined before any line is printed.
            if (call.injected == ENOMEM) {
              return {Reported({}, call.target, ENOMEM)};
            }
            const size_t i = static_cast<size_t>(
                std::find(arguments.begin(), arguments.end(), call.target) -
                arguments.begin());
            return {drop(
                clean, only_from(i, [](const std::string&) { return true; }))};
          }
          case Call::kWrite:
            return {WriteLost(call, clean)};
          case Call::kReadlink:
            // The C library's own look at its path at start-up changes
            // nothing; the program's loses the name, so no algorithm.
            return {clean, Outcome{}};
          default:
            return {clean};
        }
      },
      .must_see = {Call::kOpen, Call::kRead, Call::kWrite, Call::kFstat,
                   Call::kLstat, Call::kGetdents, Call::kReadlink},
  });
}

// Standard input: a failed read, poll or write is reported; any other
// failure (a size hint, a buffer) either changes nothing or is reported.
Oracle InputOracle() {
  return [](const SystemCall& call,
            const Outcome& clean) -> std::vector<Outcome> {
    const Outcome input_lost = Reported({}, "standard input", call.injected);
    switch (call.call) {
      case Call::kRead:
        if (call.fd == STDIN_FILENO) return {input_lost};
        return {clean};
      case Call::kPoll:
        return {input_lost};
      case Call::kWrite:
        return {Reported({}, "standard output", call.injected)};
      case Call::kReadlink:
        return {clean, Outcome{}};
      default:
        return {clean, input_lost};
    }
  };
}

// White space of one, two and three bytes, which a short read may split.
std::string WhiteSpace(size_t size) {
  const std::string pieces[] = {" ",        "\t",           "\n",
                                "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8",
                                "\r\n",     "\xc2\x85"};
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += pieces[i % 8];
  return text;
}

TEST(FaultLoop, StandardInput) {
  const Fixture fixture;
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  body.front() = 'x';
  body.back() = 'y';
  const std::string few =
      WhiteSpace(9) + "h\xc3\xa9llo w\xc3\xb6rld" + WhiteSpace(11);
  const std::string file = fixture.root + "/input";
  WriteFile(file, WhiteSpace(5000) + "in a file" + WhiteSpace(5000));
  const auto nonblocking = [] {
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  };
  const Mode modes[] = {
      {.name = "standard input: a few bytes, one at a time",
       .options = {.input = few, .input_piece = 1}},
      {.name = "standard input: 3 MiB inside 200 KiB of white space",
       .options = {.input =
                       WhiteSpace(100 << 10) + body + WhiteSpace(100 << 10)},
       .all_up_to = 6},
      {.name = "standard input: non-blocking, a byte at a time",
       .options = {.input = few, .input_piece = 1, .in_child = nonblocking},
       .must_see = {Call::kPoll}},
      {.name = "standard input: a regular file",
       .options = {.in_child =
                       [file] {
                         dup2(open(file.c_str(), O_RDONLY), STDIN_FILENO);
                       }}},
  };
  for (Mode mode : modes) {
    mode.binary = fixture.sha256sum;
    mode.argv = {"prog"};
    mode.options.timeout_ms = 10000;
    mode.expect = InputOracle();
    mode.must_see.insert({Call::kRead, Call::kWrite, Call::kReadlink});
    RunLoop(mode);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

TEST(FaultLoop, Install) {
  const Fixture fixture;
  const std::string& root = fixture.root;
  const std::vector<std::string> without_pwd =
      testing::EnvironmentWithout("PWD");
  std::vector<std::string> with_pwd = without_pwd;
  with_pwd.insert(with_pwd.begin(), "PWD=" + root);
  struct Case {
    std::string name, argument, directory;
    std::vector<std::string> environment;
  } cases[] = {
      {"install: absolute directory", root + "/absolute", "absolute",
       without_pwd},
      {"install: relative, PWD names the working directory", "with-pwd",
       "with-pwd", with_pwd},
      {"install: relative, no PWD", "without-pwd", "without-pwd", without_pwd},
  };
  for (const Case& c : cases) {
    const std::string directory = root + "/" + c.directory;
    fs::create_directory(directory);
    const Outcome silent{};
    RunLoop({
        .name = c.name,
        .binary = fixture.ninesum,
        .argv = {"prog", "-install", c.argument},
        .options = {.keep_input_open = true,
                    .directory = root,
                    .environment = c.environment,
                    .timeout_ms = 10000},
        .expect = [&](const SystemCall& call,
                      const Outcome& clean) -> std::vector<Outcome> {
          switch (call.call) {
            case Call::kReadlink:
              return {clean, silent};
            case Call::kStat:
              // "." and the directory itself are checked; PWD, when it
              // cannot be examined, gives way to getcwd's same answer.
              if (call.target == "." || call.target == directory) {
                return {silent};
              }
              return {clean};
            case Call::kGetcwd:
              return {silent};
            case Call::kLink: {
              const std::string name = fs::path(call.target).filename();
              Outcome failed = clean;
              failed.links.erase(name);
              failed.out = testing::InstallReport(directory + "/",
                                                  fixture.ninesum, true, name);
              return {failed};
            }
            case Call::kWrite:
              return {WriteLost(call, clean)};
            default:
              return {clean};
          }
        },
        .must_see = {Call::kReadlink, Call::kStat, Call::kLink, Call::kWrite},
        .links_in = directory,
    });
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

TEST(FaultLoop, Author) {
  const Fixture fixture;
  RunLoop({
      .name = "author",
      .binary = fixture.ninesum,
      .argv = {"prog", "-author"},
      .options = {.keep_input_open = true, .timeout_ms = 10000},
      .expect = [](const SystemCall& call,
                   const Outcome& clean) -> std::vector<Outcome> {
        if (call.call == Call::kWrite) return {WriteLost(call, clean)};
        return {clean};
      },
      .must_see = {Call::kWrite},
  });
}

// The first tries of every open (files and directories alike) and of
// every link are interrupted: nothing changes.
TEST(FaultLoop, InterruptedOpensAndLinksAreRetried) {
  const Fixture fixture;
  const std::string& root = fixture.root;
  WriteFile(root + "/a.txt", "a");
  fs::create_directories(root + "/sub/inst");
  WriteFile(root + "/sub/b.txt", "b");
  const std::string install = root + "/sub/inst";
  const struct {
    std::vector<std::string> argv;
    Call call;
    std::string out;
  } cases[] = {
      {{"prog", "a.txt", "s*/*.txt"},
       Call::kOpen,
       StrHash("sha256sum", "a") + "  a.txt\n" + StrHash("sha256sum", "b") +
           "  sub/b.txt\n"},
      {{"prog", "-install", install},
       Call::kLink,
       testing::InstallReport(install + "/", fixture.sha256sum, true)},
  };
  for (const auto& c : cases) {
    const std::optional<FaultRun> run = testing::RunWithFaults(
        fixture.sha256sum, c.argv, {.keep_input_open = true, .directory = root},
        [&](const SystemCall& call) {
          return call.call == c.call && call.nth_on_target == 0 ? EINTR : 0;
        });
    if (!run) GTEST_SKIP() << "no seccomp notifications here";
    // Every first try was interrupted: each link, and each open (three at
    // least), is tried twice.
    const size_t tried = c.call == Call::kLink ? HashNames.size() : 3;
    EXPECT_GE(static_cast<size_t>(run->Count(c.call)), 2 * tried);
    EXPECT_EQ(run->result.out, c.out) << c.argv[1];
    EXPECT_EQ(run->result.err, "") << c.argv[1];
    EXPECT_EQ(run->result.status, 0) << c.argv[1];
  }
}

// The start-up's memory refused, for want of memory or for any other
// reason (a policy, a locked-memory limit), and with it the writes of the
// message interrupted: the message still comes out whole, with status 1,
// and no digest. The loop above fails one call per run, with ENOMEM alone.
TEST(FaultLoop, StartUpShortageWithInterruptedWrites) {
#ifndef NINESUM_STATIC_START
  GTEST_SKIP() << "a dynamic build has no start-up try of its own";
#endif
  const Fixture fixture;
  WriteFile(fixture.root + "/a", "a");
  // The message is two writes: the program's name, then the rest.
  const struct {
    int error;
    std::set<int> interrupted;
  } cases[] = {
      {ENOMEM, {0}}, {ENOMEM, {1}}, {ENOMEM, {0, 1, 2}},
      {EPERM, {}},   {EACCES, {}},  {EAGAIN, {0}},
  };
  for (const auto& c : cases) {
    const std::optional<FaultRun> run = testing::RunWithFaults(
        fixture.sha256sum, {"prog", "a"},
        {.keep_input_open = true, .directory = fixture.root},
        [&](const SystemCall& call) {
          if (call.call == Call::kMmap && call.nth == 0) return c.error;
          if (call.call == Call::kWrite && c.interrupted.count(call.nth) > 0) {
            return EINTR;
          }
          return 0;
        });
    if (!run) GTEST_SKIP() << "no seccomp notifications here";
    const std::string which = std::string(std::strerror(c.error)) + ", " +
                              ::testing::PrintToString(c.interrupted);
    EXPECT_EQ(run->result.err, "prog: Cannot allocate memory\n") << which;
    EXPECT_EQ(run->result.out, "") << which;
    EXPECT_EQ(run->result.status, 1) << which;
    EXPECT_GE(run->Count(Call::kWrite),
              2 + static_cast<int>(c.interrupted.size()))
        << which;
  }
}

// Writes that succeed only in part, from a file-size limit with SIGXFSZ
// ignored: the rest is still attempted and fails, and the run ends with
// status 1 and the reason, never with a cut line and status 0. Every mode,
// the limit at each line's end and one byte either side of it.
TEST(ShortWrites, CutOutputIsReported) {
  const Fixture fixture;
  const std::string& root = fixture.root;
  for (int i = 1; i <= 15; ++i) {
    WriteFile(root + "/f" + std::to_string(100 + i), std::to_string(i));
  }
  fs::create_directory(root + "/inst");
  const struct {
    std::string name;
    std::string binary;
    std::vector<std::string> argv;
    std::string input;
    std::string links_in;
  } modes[] = {
      {"15 files", fixture.sha256sum, {"prog", "f*"}, "", ""},
      {"standard input", fixture.sha256sum, {"prog"}, " text ", ""},
      {"install",
       fixture.ninesum,
       {"prog", "-install", root + "/inst"},
       "",
       root + "/inst"},
      {"author", fixture.ninesum, {"prog", "-author"}, "", ""},
  };
  const std::string out_file = root + "/out";
  for (const auto& mode : modes) {
    const auto run = [&](rlim_t limit) {
      RunOptions options{.input = mode.input, .directory = root};
      options.in_child = [&out_file, limit] {
        dup2(open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
             STDOUT_FILENO);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
      };
      Outcome got = Collect(
          testing::RunProgram(mode.binary, mode.argv, options), mode.links_in);
      got.out = testing::ReadFile(out_file);
      return got;
    };
    const Outcome clean = run(RLIM_INFINITY);
    ASSERT_EQ(clean.status, 0) << mode.name << ": " << clean;
    std::set<size_t> limits = {0, 1024};
    for (size_t end = clean.out.find('\n'); end != std::string::npos;
         end = clean.out.find('\n', end + 1)) {
      limits.insert({end, end + 1, end + 2});
    }
    for (const size_t limit : limits) {
      Outcome expected = clean;
      if (limit < clean.out.size()) {
        expected.out = clean.out.substr(0, limit);
        expected = Reported(expected, "standard output", EFBIG);
      }
      EXPECT_EQ(run(limit), expected) << mode.name << ", limit " << limit;
    }
  }
}

}  // namespace
}  // namespace ninesum
