// The file mode under hostile conditions: huge directories and patterns,
// every byte in names, readers that go away, reads that fail or are
// interrupted, few descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "digest/algorithms.h"
#include "run_binary.h"
#include "syscall_faults.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::Digest;
using testing::Line;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::SystemCall;
using testing::TempDir;
using testing::WriteFile;

// Every byte but NUL and "/" occurs in a name, alone between two letters,
// and all of them together in one name; the lines come out in unsigned
// byte order with the names unchanged.
TEST(FileAbuse, NamesHoldingEveryByte) {
  TempDir dir;
  std::string every;
  std::vector<std::string> names;
  for (int byte = 1; byte <= 0xFF; ++byte) {
    if (byte == '/') continue;
    every += static_cast<char>(byte);
    names.push_back(std::string("n") + static_cast<char>(byte) + "n");
  }
  names.push_back(every);
  std::sort(names.begin(), names.end());
  std::string expected;
  std::vector<std::string> escaped;  // each name as a pattern of itself
  for (const std::string& name : names) {
    WriteFile(dir / name, name);
    expected += Line("md5sum", name, name);
    std::string pattern;
    for (const char c : name) pattern += std::string("\\") + c;
    escaped.push_back(pattern);
  }
  EXPECT_EQ(Digest(dir.path(), {"*"}, "md5sum").out, expected);
  EXPECT_EQ(Digest(dir.path(), escaped, "md5sum").out, expected);
  // "?" takes each byte that is not UTF-8 as one character.
  std::string single;
  for (const std::string& name : names) {
    if (name.size() == 3) single += Line("md5sum", name, name);
  }
  EXPECT_EQ(Digest(dir.path(), {"n?n"}, "md5sum").out, single);
  // A class may not hold a byte that is not UTF-8.
  EXPECT_EQ(Digest(dir.path(), {"n[\xff]n", "n[\x80-\xff]n"}, "md5sum").out,
            "");
}

// 200,000 entries are listed and matched whole, with no hang and no
// entry lost; only the few that match are digested.
TEST(FileAbuse, DirectoryOfTwoHundredThousandEntries) {
  TempDir dir;
  WriteFile(dir / "source", "same");
  char name[16];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(name, sizeof name, "f%06d", i);
    ASSERT_EQ(symlink("source", (dir / name).c_str()), 0) << i;
  }
  std::string expected;
  for (int i = 9999; i < 200000; i += 10000) {
    std::snprintf(name, sizeof name, "f%06d", i);
    expected += Line("md5sum", "same", name);
  }
  const RunResult run = Digest(dir.path(), {"*9999"}, "md5sum");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, 0);
}

// Three thousand directories match the directory part, each listed in
// turn; a limit of 16 descriptors shows none is left open behind, and one
// of 3 that descriptor 0 is not left open either.
TEST(FileAbuse, DirectoryPartMatchingThousandsOfDirectories) {
  TempDir dir;
  std::string expected;
  char name[16];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(name, sizeof name, "d%04d", i);
    fs::create_directory(dir / name);
    WriteFile(dir / name + "/f", name);
    expected += Line("md5sum", name, std::string(name) + "/f");
  }
  RunOptions options;  // Digest holds standard input open
  options.in_child = [] {
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  const RunResult run = Digest(dir.path(), {"d*/f", "*/?"}, "md5sum", options);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // Standard input closed: each file in turn is opened as descriptor 0,
  // digested, and closed, since three descriptors leave room for one file.
  // The sanitizer runtime needs a descriptor of its own; there the run
  // shows only that descriptor 0 is taken as a file's.
#ifdef NINESUM_SANITIZED
  constexpr rlim_t kDescriptors = 4;
#else
  constexpr rlim_t kDescriptors = 3;
#endif
  options.in_child = [] {
    close(STDIN_FILENO);
    close_range(3, ~0U, 0);  // what the test runner left open
    const rlimit limit{kDescriptors, kDescriptors};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  const RunResult closed =
      Digest(dir.path(), {"d000[0-2]/f"}, "md5sum", options);
  EXPECT_EQ(closed.out, Line("md5sum", "d0000", "d0000/f") +
                            Line("md5sum", "d0001", "d0001/f") +
                            Line("md5sum", "d0002", "d0002/f"));
  EXPECT_EQ(closed.status, 0);
}

// No descriptor left to open, from the lowest limits or from a parent that
// leaked every one up to its limit: the run says so once, with status 1,
// whatever needed the descriptor (a listing, a file). Standard input needs
// none, on any row. One descriptor more and every case runs clean.
TEST(FileAbuse, StarvedOfDescriptorsSaysSo) {
#ifndef NINESUM_STATIC_START
  GTEST_SKIP() << "the dynamic loader needs descriptors before the program";
#endif
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user needs descriptors of its own";
  }
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  const auto limited = [](rlim_t descriptors) {
    return [descriptors] {
      close_range(3, ~0U, 0);  // what the test runner left open
      const rlimit limit{descriptors, descriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
    };
  };
  const auto leaked = [] {
    close_range(3, ~0U, 0);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
  };
  const std::string ab_star = Line("sha256sum", "a", "a") +
                              Line("sha256sum", "b", "b");
  const std::string starved = "Too many open files\n";
  const struct {
    std::string what;
    std::function<void()> in_child;
    std::string row;
    std::vector<std::string> arguments;
    std::string input;  // for no arguments
    std::string out, err;
    int status;
  } cases[] = {
      {"limit 0", limited(0), "sha256sum", {"a", "b", "*"}, "", "",
       "ninesum: .: " + starved, 1},
      {"limit 1", limited(1), "sha256sum", {"a", "b", "*"}, "", "",
       "ninesum: .: " + starved, 1},
      {"limit 2", limited(2), "sha256sum", {"a", "b", "*"}, "", "",
       "ninesum: .: " + starved, 1},
      {"limit 3", limited(3), "sha256sum", {"a", "b", "*"}, "", "",
       "ninesum: .: " + starved, 1},
      {"limit 3, leaked", leaked, "sha256sum", {"a", "b", "*"}, "", "",
       "ninesum: .: " + starved, 1},
      {"limit 3, plain paths", limited(3), "md5sum", {"b", "a"}, "", "",
       "ninesum: a: " + starved, 1},
      {"leaked, plain paths", leaked, "sha3sum256", {"a"}, "", "",
       "ninesum: a: " + starved, 1},
      {"limit 3, standard input", limited(3), "sha256sum", {}, " a ",
       StrHash("sha256sum", "a") + "\n", "", 0},
      {"limit 3, SHA-3 of standard input", limited(3), "sha3sum256", {}, "a",
       StrHash("sha3sum256", "a") + "\n", "", 0},
      {"limit 4", limited(4), "sha256sum", {"a", "b", "*"}, "", ab_star, "",
       0},
      {"limit 4, SHA-3 of a file", limited(4), "sha3sum256", {"a"}, "",
       Line("sha3sum256", "a", "a"), "", 0},
  };
  for (const auto& c : cases) {
    RunOptions options{.input = c.input, .in_child = c.in_child};
    std::vector<std::string> argv = {"ninesum", c.row};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    options.directory = dir.path();
    options.keep_input_open = !c.arguments.empty();
    const RunResult run = RunProgram(testing::BinaryPath(), argv, options);
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

// The nesting limit: a special byte followed by 10,000 or more elements
// gives nothing at once; one level under it is walked, without running out
// of stack, and still finds nothing that deep.
TEST(FileAbuse, PatternsOfTenThousandElementsAndMore) {
  TempDir dir;
  WriteFile(dir / "x", "x");
  const auto pattern = [](const std::string& first, int further) {
    std::string text = first;
    for (int i = 0; i < further; ++i) text += "/x";
    return text;
  };
  for (const std::string& argument :
       {pattern("*", 9999), pattern("*", 10000), pattern("?", 60000),
        pattern("x", 60000) + "/*", pattern("[x]", 20000)}) {
    const RunResult run = Digest(dir.path(), {argument, "x"}, "md5sum");
    EXPECT_EQ(run.out, Line("md5sum", "x", "x")) << argument.size();
    EXPECT_EQ(run.err, "") << argument.size();
    EXPECT_EQ(run.status, 0) << argument.size();
  }
}

TEST(FileAbuse, HundredKibPatterns) {
  TempDir dir;
  WriteFile(dir / "ab", "ab");
  // 100 KiB of `fill` between `head` and `tail`.
  const auto big = [](std::string head, char fill, std::string_view tail) {
    head.append(100 * 1024, fill);
    return head.append(tail);
  };
  std::string stars;
  while (stars.size() < 100 * 1024) stars += "*a";
  const struct {
    std::string what;
    std::string argument;
    std::string out;
  } cases[] = {
      {"plain path", big("", 'a', ""), ""},
      {"one long element", big("a", '?', ""), ""},
      {"star after star", stars, ""},
      {"star after star, matching", big("*a*", '*', "b"),
       Line("md5sum", "ab", "ab")},
      {"long class", big("a[", 'c', "b]"), Line("md5sum", "ab", "ab")},
  };
  for (const auto& c : cases) {
    const RunResult run = Digest(dir.path(), {c.argument}, "md5sum");
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.status, 0) << c.what;
  }
}

// `sha256sum '*' | head -1`: the reader takes one line and goes; by default
// SIGPIPE ends the run there. With SIGPIPE ignored the run goes on to the
// end: it opens the last path, a FIFO, which only this test writes to.
TEST(FileAbuse, ReaderThatGoesAway) {
  TempDir dir;
  char name[16];
  for (int i = 0; i < 5000; ++i) {  // far more than a pipe holds
    std::snprintf(name, sizeof name, "f%04d", i);
    WriteFile(dir / name, name);
  }
  ASSERT_EQ(mkfifo((dir / "zz-fifo").c_str(), 0600), 0);
  const std::string command =
      "\"$@\" sha256sum '*' | head -1; echo \"${PIPESTATUS[0]}\" >&2";
  const std::string first = StrHash("sha256sum", "f0000") + "  f0000\n";
  // bash runs the binary itself ("$@"), through the emulator where there is one.
  std::vector<std::string> bash = {"bash", "-c", command, "bash"};
  for (const std::string& word : testing::EmulatorCommand()) {
    bash.push_back(word);
  }
  bash.push_back(testing::BinaryPath());

  RunResult run = RunProgram("/bin/bash", bash, {.directory = dir.path()});
  EXPECT_EQ(run.out, first);
  EXPECT_EQ(run.err, std::to_string(128 + SIGPIPE) + "\n");

  bool fifo_opened = false;
  RunOptions ignored{.directory = dir.path()};
  ignored.in_child = [] { signal(SIGPIPE, SIG_IGN); };
  ignored.after_start = [&](int) {
    const int fd = testing::OpenFifoWriter(dir / "zz-fifo");
    fifo_opened = fd >= 0;
    if (fd >= 0) close(fd);
  };
  run = RunProgram("/bin/bash", bash, ignored);
  EXPECT_TRUE(fifo_opened);
  EXPECT_EQ(run.out, first);
  EXPECT_EQ(run.err,
            testing::BinaryPath() + ": standard output: Broken pipe\n1\n");
}

// Memory that runs out while a large directory is listed (RLIMIT_DATA):
// the run reports it with status 1, never dies by std::terminate, and any
// line it wrote is right.
TEST(FileAbuse, MemoryRunningOutIsReported) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user maps the guest's memory itself, past RLIMIT_DATA";
  }
#ifdef NINESUM_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs more memory than the limits";
#endif
  TempDir dir;
  fs::create_directory(dir / "many");
  for (int i = 0; i < 6000; ++i) {
    WriteFile(dir / ("many/" + std::string(200, 'n') + std::to_string(i)), "");
  }
  const RunResult clean = Digest(dir.path(), {"many/*"}, "md5sum");
  ASSERT_EQ(clean.status, 0);
  int reported = 0;
  bool started = false;
  for (rlim_t limit = 256 << 10; limit <= (4 << 20); limit += 256 << 10) {
    RunOptions options;  // Digest holds standard input open
    options.in_child = [limit] {
      const rlimit data{limit, limit};
      setrlimit(RLIMIT_DATA, &data);
    };
    // Below the start-up's own needs the kernel cannot even start it.
    started = started ||
              RunProgram(testing::BinaryPath(), {"ninesum", "-author"}, options)
                      .status == 0;
    if (!started) continue;
    const RunResult run = Digest(dir.path(), {"many/*"}, "md5sum", options);
    if (run.status == 0) {
      EXPECT_EQ(run.out, clean.out) << limit;
      continue;
    }
    ++reported;
    EXPECT_EQ(run.status, 1) << limit;
    EXPECT_EQ(run.err, "ninesum: Cannot allocate memory\n") << limit;
    EXPECT_EQ(clean.out.substr(0, run.out.size()), run.out) << limit;
  }
  EXPECT_GT(reported, 0) << "no limit ran out of memory";
}

// Memory short from the first instruction on: the kernel has started the
// binary (traced, it stops once exec has succeeded) and from there its
// address space or data may grow by nothing (the lowest limit it can start
// under), then by 8 KiB more each run until the run finishes. glibc's
// static start-up cannot report a shortage itself (a fatal line with status
// 127, or SIGSEGV on a null name): each run ends with the message and
// status 1, or with the right output, never by a signal.
TEST(FileAbuse, MemoryShortFromTheFirstInstruction) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user maps the guest's memory itself";
  }
#ifdef NINESUM_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs more memory than the limits";
#endif
  TempDir dir;
  WriteFile(dir / "data", "data");
  const struct {
    std::vector<std::string> argv;
    std::string input;
    std::string out;
  } runs[] = {
      {{"ninesum", "sha256sum", "data"}, "", Line("sha256sum", "data", "data")},
      {{"ninesum", "sha3sum256", "data"}, "",
       Line("sha3sum256", "data", "data")},
      {{"ninesum", "sha256sum"}, "data", StrHash("sha256sum", "data") + "\n"},
  };
  const std::pair<decltype(RLIMIT_AS), std::string> limits[] = {{RLIMIT_AS, "VmSize:"},
                                                {RLIMIT_DATA, "VmData:"}};
  for (const auto& [resource, field] : limits) {
    for (const auto& run : runs) {
      SCOPED_TRACE(::testing::PrintToString(run.argv) + " " + field);
      bool finished = false;
      for (rlim_t extra = 0; !finished && extra <= (8 << 20);
           extra += 8 << 10) {
        bool traced = false;
        RunOptions options{.input = run.input, .directory = dir.path()};
        options.in_child = [] {
          if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        };
        options.after_start = [&, resource = resource,
                               field = field](int pid) {
          int status = 0;
          if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return;
          // The kernel's count once exec is done, in KiB.
          std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
          rlim_t size = 0;
          for (std::string word; proc >> word;) {
            if (word == field) proc >> size;
          }
          const rlimit limit{(size << 10) + extra, (size << 10) + extra};
          traced = size > 0 && prlimit(pid, resource, &limit, nullptr) == 0;
          if (!traced) kill(pid, SIGKILL);
          ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        };
        const RunResult result =
            RunProgram(testing::BinaryPath(), run.argv, options);
        if (!traced) GTEST_SKIP() << "the binary cannot be traced here";
        finished = result.status == 0;
        if (finished) {
          EXPECT_GT(extra, 0u) << "nothing was short";
          EXPECT_EQ(result.out, run.out) << extra;
          EXPECT_EQ(result.err, "") << extra;
        } else {
          EXPECT_EQ(result.status, 1) << extra;
          EXPECT_EQ(result.err, "ninesum: Cannot allocate memory\n") << extra;
          EXPECT_EQ(result.out, "") << extra;
        }
      }
      EXPECT_TRUE(finished) << "no limit up to 8 MiB more was enough";
    }
  }
}

// The start-up's way out when its room cannot be had, on every machine and
// under its emulator too: a build of the binary that asks for more than
// any address space holds (tests/CMakeLists.txt) says so, in every mode,
// with status 1 and no digest.
TEST(FileAbuse, NoStartUpRoomOnAnyMachine) {
#ifndef NINESUM_NO_ROOM_BINARY
  GTEST_SKIP() << "a dynamic build has no start-up try of its own";
#else
  TempDir dir;
  WriteFile(dir / "data", "data");
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"sha256sum", "data"},
        {"sha3sum256", "data"},
        {"./ninesum", "sha256sum"},
        {"ninesum", "-author"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const std::string program =
        fs::path(dir.path()) / fs::path(argv.front()).filename();
    fs::copy_file(NINESUM_NO_ROOM_BINARY, program,
                  fs::copy_options::overwrite_existing);
    const RunResult run = RunProgram(
        program, argv, {.input = "data", .directory = dir.path()});
    EXPECT_EQ(run.err, argv.front() + ": Cannot allocate memory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
#endif
}

// Reads that fail part way through a file, or are interrupted, injected
// into the running binary.
TEST(FileAbuse, ReadsThatFailOrAreInterrupted) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot install seccomp filters";
  }
  TempDir dir;
  std::string big(3 * 8192 + 5, 'b');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = 'c';
  WriteFile(dir / "big", big);
  WriteFile(dir / "small", "small");
  const std::string big_path = fs::canonical(dir / "big").string();
  const std::string small_path = fs::canonical(dir / "small").string();
  const std::string both =
      Line("md5sum", big, "big") + Line("md5sum", "small", "small");
  const auto reads_of = [](const std::string& target) {
    return [target](const SystemCall& call) {
      return call.call == Call::kRead && call.target == target;
    };
  };
  const auto big_read = reads_of(big_path);
  const auto small_read = reads_of(small_path);
  const struct {
    std::string what;
    testing::FaultPlan plan;
    std::string out;
  } cases[] = {
      {"second read of big fails",
       [&](const SystemCall& call) {
         return big_read(call) && call.nth_on_target == 1 ? EIO : 0;
       },
       Line("md5sum", "small", "small")},
      {"last read of big fails",
       [&](const SystemCall& call) {
         return big_read(call) && call.nth_on_target == 4 ? EIO : 0;
       },
       Line("md5sum", "small", "small")},
      {"every first try interrupted",
       [&](const SystemCall& call) {
         return (big_read(call) || small_read(call)) &&
                        call.nth_on_target % 2 == 0
                    ? EINTR
                    : 0;
       },
       both},
  };
  for (const auto& c : cases) {
    const std::optional<testing::FaultRun> faulted = testing::RunWithFaults(
        testing::BinaryPath(), {"ninesum", "md5sum", "big", "small"},
        {.directory = dir.path()}, c.plan);
    if (!faulted) GTEST_SKIP() << "no seccomp notifications here";
    const RunResult* run = &faulted->result;
    EXPECT_EQ(run->out, c.out) << c.what;
    EXPECT_EQ(run->status, 0) << c.what;
  }
}

// Every buffer the kernel fills in bulk starts on a page boundary,
// whatever the allocator does: some processors copy into a destination a
// few bytes off the source's offset in its page at a fraction of their
// speed, which no test could time. A file (listed by a pattern) is read
// in requests of 8192 bytes into one block; standard input, redirected
// from the file or through a pipe, into its own buffer. One row of each
// library.
TEST(FileAbuse, BulkReadsStartOnAPageBoundary) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot install seccomp filters";
  }
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  TempDir dir;
  std::string content;
  for (size_t i = 0; i < 5 * 8192 + 100; ++i) {
    content += static_cast<char>('a' + i % 26);
  }
  WriteFile(dir / "data", content);
  const std::string data = fs::canonical(dir / "data").string();
  const std::string listed = fs::canonical(dir.path()).string();
  const struct {
    std::string mode;
    std::vector<std::string> arguments;
    RunOptions options;
  } modes[] = {
      {"a file", {"d*"}, {.directory = dir.path()}},
      {"standard input from the file",
       {},
       {.in_child = [&data] { dup2(open(data.c_str(), O_RDONLY), 0); }}},
      {"standard input through a pipe", {}, {.input = content}},
  };
  for (const std::string_view row : {"sha256sum", "sha3sum256"}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(row) + ", " + m.mode);
      std::vector<std::string> argv = {"ninesum", std::string(row)};
      argv.insert(argv.end(), m.arguments.begin(), m.arguments.end());
      const std::optional<testing::FaultRun> run =
          testing::RunWithFaults(testing::BinaryPath(), argv, m.options,
                                 [](const SystemCall&) { return 0; });
      if (!run) GTEST_SKIP() << "no seccomp notifications here";
      EXPECT_EQ(run->result.out, m.arguments.empty()
                                     ? StrHash(row, content) + "\n"
                                     : Line(row, content, "data"));
      EXPECT_EQ(run->result.status, 0);
      const bool from_file = !m.arguments.empty();
      int listings = 0, reads = 0;
      std::set<uint64_t> blocks;
      std::set<std::string> off_page;  // each buffer off a page boundary
      for (const SystemCall& call : run->calls) {
        const bool listing =
            call.call == Call::kGetdents && call.target == listed;
        const bool of_data =
            call.call == Call::kRead &&
            (from_file ? call.target == data : call.fd == STDIN_FILENO);
        if (!listing && !of_data) continue;
        ++(listing ? listings : reads);
        if (call.buffer % page != 0) {
          std::ostringstream text;
          text << testing::CallName(call.call) << " into 0x" << std::hex
               << call.buffer << " (0x" << call.buffer % page
               << " into its page)";
          off_page.insert(text.str());
        }
        if (of_data && from_file) {
          EXPECT_EQ(call.size, 8192u);
          blocks.insert(call.buffer);
        }
      }
      EXPECT_TRUE(off_page.empty()) << ::testing::PrintToString(off_page);
      // Six blocks, the last one short, and the read that finds the end.
      EXPECT_GE(reads, from_file ? 7 : 2);
      if (from_file) {
        EXPECT_GT(listings, 0);
        EXPECT_EQ(blocks.size(), 1u) << "one block per file";
      }
    }
  }
}

// Each digest gives back what it took: a context a library did not free,
// or a descriptor left open, would add up over a directory of 20,000
// files past an address space of 16 MiB (a run needs about 6) or past 32
// descriptors. Under AddressSanitizer no such limit can be set; there the
// leak check at exit sees a context that was not freed.
TEST(FileAbuse, MemoryAndDescriptorsStayFlatOverManyFiles) {
#ifdef NINESUM_SANITIZED
  constexpr int kFiles = 300;
#else
  constexpr int kFiles = 20000;
#endif
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user maps the guest's memory itself, past RLIMIT_AS";
  }
  TempDir dir;
  std::string expected_md5, expected_sha3;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    const std::string content = std::to_string(i);
    WriteFile(dir / name, content);
    expected_md5 += Line("md5sum", content, name);
    expected_sha3 += Line("sha3sum256", content, name);
  }
  RunOptions options{.timeout_ms = 120000};
#ifndef NINESUM_SANITIZED
  options.in_child = [] {
    const rlimit memory{16 << 20, 16 << 20};
    setrlimit(RLIMIT_AS, &memory);
    const rlimit descriptors{32, 32};
    setrlimit(RLIMIT_NOFILE, &descriptors);
  };
#endif
  // One row of each code: OpenSSL's and ninesum's own Keccak.
  const std::pair<const char*, const std::string*> rows[] = {
      {"md5sum", &expected_md5}, {"sha3sum256", &expected_sha3}};
  for (const auto& [row, expected] : rows) {
    const RunResult run = Digest(dir.path(), {"*"}, row, options);
    EXPECT_EQ(run.status, 0) << row << ": " << run.err;
    EXPECT_TRUE(run.out == *expected)
        << row << ": " << std::count(run.out.begin(), run.out.end(), '\n')
        << " lines of " << kFiles;
  }
}

}  // namespace
}  // namespace ninesum
