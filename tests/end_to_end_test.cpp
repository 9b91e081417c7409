// The binary end to end: the name it runs under, standard input, output
// that fails, the author block, and the file mode as a whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/io.h"
#include "digest/algorithms.h"
#include "install/author_config.h"
#include "run_binary.h"
#include "syscall_faults.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

using testing::kInputNeverEnds;
using testing::Line;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

class UnderEveryName : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopyBinary(dir_ / "ninesum");
    for (const HashRow& row : HashNames) {
      ASSERT_EQ(link((dir_ / "ninesum").c_str(),
                     (dir_ / std::string(row.name)).c_str()),
                0);
    }
  }
  TempDir dir_;
};

TEST_F(UnderEveryName, HardLinkSelectsItsAlgorithm) {
  for (const HashRow& row : HashNames) {
    const std::string name(row.name);
    const RunResult run =
        RunProgram(dir_ / name, {name}, {.input = "  hello\n"});
    EXPECT_EQ(run.out, StrHash(row.name, "hello") + "\n") << name;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // The known answer itself, so that the test does not only trust StrHash.
  EXPECT_EQ(RunProgram(dir_ / "sha256sum", {"x"}, {.input = "hello\n"}).out,
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
            "\n");
}

TEST_F(UnderEveryName, SymbolicLinkCountsUnderItsTargetsName) {
  ASSERT_EQ(symlink((dir_ / "ninesum").c_str(), (dir_ / "sha1sum.l").c_str()),
            0);
  ASSERT_EQ(symlink("ninesum", (dir_ / "link").c_str()), 0);
  ASSERT_EQ(rename((dir_ / "link").c_str(), (dir_ / "md5sum").c_str()), 0);
  // "md5sum" is now a symbolic link to "ninesum": no algorithm by name.
  const RunResult bare = RunProgram(dir_ / "md5sum", {"md5sum"},
                                    kInputNeverEnds);
  EXPECT_FALSE(bare.timed_out);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.status, 0);
  const RunResult named =
      RunProgram(dir_ / "md5sum", {"md5sum", "sha1sum"}, {.input = "abc"});
  EXPECT_EQ(named.out, StrHash("sha1sum", "abc") + "\n");
}

TEST(Dispatch, NameFromTheExecutableFile) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "tools.d").c_str(), 0755), 0);
  const struct {
    std::string file;
    std::string_view row;  // empty: no algorithm
  } cases[] = {
      {"md5sum.bin", "md5sum"},   {"sha512sum.", "sha512sum"},
      {"tools.d/md5sum", "md5sum"}, {"md5sum.tar.gz", ""},
      {"MD5SUM", ""},             {".md5sum", ""},
  };
  for (const auto& c : cases) {
    testing::CopyBinary(dir / c.file);
    // argv[0] plays no part: pass a misleading one.
    const RunResult run =
        RunProgram(dir / c.file, {"sha1sum"},
                   c.row.empty() ? kInputNeverEnds : RunOptions{.input = "x"});
    EXPECT_FALSE(run.timed_out) << c.file;
    EXPECT_EQ(run.out, c.row.empty() ? "" : StrHash(c.row, "x") + "\n")
        << c.file;
    EXPECT_EQ(run.status, 0) << c.file;
  }
}

// Under any other name the first argument names the algorithm; under a
// row's own name it is a pattern like the rest, even when it is another
// row's name (here a file called sha256sum, digested with MD5).
TEST(Dispatch, FirstArgumentNamesTheAlgorithm) {
  TempDir dir;
  const std::string md5sum = dir / "md5sum";
  testing::CopyBinary(md5sum);
  testing::WriteFile(dir / "sha256sum", "file");
  const std::string ninesum = testing::BinaryPath();
  const struct {
    std::string binary;
    std::vector<std::string> argv;
    std::string out;
  } cases[] = {
      {ninesum, {"ninesum", "sha512sum"}, StrHash("sha512sum", "data") + "\n"},
      {ninesum, {"ninesum", "sha3sum384"},
       StrHash("sha3sum384", "data") + "\n"},
      {ninesum, {"ninesum", "MD5SUM"}, ""},
      {ninesum, {"ninesum", "nothing", "sha1sum"}, ""},
      {ninesum, {"ninesum"}, ""},
      {ninesum, {"ninesum", "-author=false"}, ""},
      {ninesum, {"ninesum", "-install="}, ""},
      {ninesum, {"ninesum", "-install=", "md5sum"},
       StrHash("md5sum", "data") + "\n"},
      {ninesum, {"ninesum", "--", "md5sum"}, StrHash("md5sum", "data") + "\n"},
      {md5sum, {"md5sum", "sha256sum"}, Line("md5sum", "file", "sha256sum")},
  };
  for (const auto& c : cases) {
    RunOptions options = kInputNeverEnds;
    if (!c.out.empty()) options = {.input = "data"};
    options.directory = dir.path();
    const RunResult run = RunProgram(c.binary, c.argv, options);
    EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Dispatch, DeletedExecutableStillResolvesItsName) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user names the executable by its path, not by "
                    "the kernel's /proc/self/exe";
  }
  TempDir dir;
  const std::string path = dir / "sha256sum";
  testing::CopyBinary(path);
  RunOptions options{.input = "hello"};
  options.after_start = [&](int pid) {
    // Wait until the child runs the copy, then remove it.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 5000 && ReadLink(exe.c_str()) != path; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    unlink(path.c_str());
  };
  const RunResult run = RunProgram(path, {"sha256sum"}, options);
  EXPECT_EQ(run.out, StrHash("sha256sum", "hello") + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST(StandardInput, TrimmedThenDigested) {
  const struct {
    std::string input;
    std::string digested;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f ", ""},
      {"a b\r\n", "a b"},
      {"\xc2\xa0\xe3\x80\x80hello\xe2\x80\xa8", "hello"},
      {"\xa0hello", "\xa0hello"},
      {"\xe2\x80\x8bhello", "\xe2\x80\x8bhello"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(testing::BinaryPath(),
                                     {"ninesum", "md5sum"}, {.input = c.input});
    EXPECT_EQ(run.out, StrHash("md5sum", c.digested) + "\n")
        << ::testing::PrintToString(c.input);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(StandardInput, LargeInputThroughAPipe) {
  std::string input(5 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4093) input[i] = 'y';
  const RunResult run = RunProgram(testing::BinaryPath(),
                                   {"ninesum", "sha1sum"}, {.input = input});
  EXPECT_EQ(run.out, StrHash("sha1sum", input) + "\n");
}

TEST(StandardInput, RegularFileFromItsCurrentOffset) {
  TempDir dir;
  testing::WriteFile(dir / "in", "skipped|kept");
  RunOptions options;
  options.in_child = [&] {
    const int fd = open((dir / "in").c_str(), O_RDONLY);
    lseek(fd, 8, SEEK_SET);
    dup2(fd, STDIN_FILENO);
  };
  const RunResult run =
      RunProgram(testing::BinaryPath(), {"ninesum", "sha1sum"}, options);
  EXPECT_EQ(run.out, StrHash("sha1sum", "kept") + "\n");
}

TEST(StandardInput, NonBlockingInputIsWaitedOn) {
  RunOptions options{.input = "late"};
  options.in_child = [] {
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  };
  options.after_start = [](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  const RunResult run =
      RunProgram(testing::BinaryPath(), {"ninesum", "sha256sum"}, options);
  EXPECT_EQ(run.out, StrHash("sha256sum", "late") + "\n");
  EXPECT_EQ(run.status, 0);
}

// A digest of part of the input would be wrong: nothing is printed, the
// reason goes to standard error and the status is 1.
TEST(StandardInput, DirectoryPrintsNoDigest) {
  TempDir dir;
  const RunResult directory = RunProgram(
      testing::BinaryPath(), {"prog", "md5sum"},
      {.in_child = [&] {
        dup2(open(dir.path().c_str(), O_RDONLY), STDIN_FILENO);
      }});
  EXPECT_EQ(directory.out, "");
  EXPECT_EQ(directory.err, "prog: standard input: Is a directory\n");
  EXPECT_EQ(directory.status, 1);
}

// Through a pipe, after several pieces have been digested already.
TEST(StandardInput, ReadFailingPartWayPrintsNoDigest) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot install seccomp filters";
  }
  const std::string input(3 << 20, 'p');
  const struct {
    std::string what;
    int fault;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"fifth read fails", EIO, "",
       "prog: standard input: Input/output error\n", 1},
      {"fifth read interrupted", EINTR,
       StrHash("md5sum", input) + "\n", "", 0},
  };
  for (const auto& c : cases) {
    const std::optional<testing::FaultRun> faulted = testing::RunWithFaults(
        testing::BinaryPath(), {"prog", "md5sum"}, {.input = input},
        [&](const testing::SystemCall& call) {
          return call.call == testing::Call::kRead && call.fd == STDIN_FILENO &&
                         call.nth_on_target == 4
                     ? c.fault
                     : 0;
        });
    if (!faulted) GTEST_SKIP() << "no seccomp notifications here";
    const RunResult* run = &faulted->result;
    EXPECT_EQ(run->out, c.out) << c.what;
    EXPECT_EQ(run->err, c.err) << c.what;
    EXPECT_EQ(run->status, c.status) << c.what;
  }
}

// Standard input becomes a pipe from a process that writes `head`, `size`
// bytes of `fill` and then `tail`, and the address space is limited to 64 MiB: far
// less than the input, so the input is digested as it streams.
std::function<void()> StreamUnderMemoryLimit(std::string head, size_t size,
                                             char fill, std::string tail) {
  return [=] {
    int fds[2];
    if (pipe(fds) != 0) _exit(125);
    if (fork() == 0) {
      close(fds[0]);
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
      static char block[1 << 16];
      std::memset(block, fill, sizeof block);
      if (!WriteAll(fds[1], head)) _exit(1);
      for (size_t left = size; left > 0;) {
        const ssize_t n = write(fds[1], block, std::min(left, sizeof block));
        if (n <= 0) _exit(1);
        left -= static_cast<size_t>(n);
      }
      if (!WriteAll(fds[1], tail)) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    const rlimit limit{64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
}

TEST(StandardInput, ConstantMemoryWhateverTheSize) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user maps the guest's memory itself, past RLIMIT_AS";
  }
#ifdef NINESUM_SANITIZED
  // AddressSanitizer reserves terabytes of address space at start-up, so
  // under an RLIMIT_AS limit the binary cannot even start.
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#endif
  constexpr size_t kMiB = size_t{1} << 20;
  TempDir dir;
  const std::string sparse = dir / "sparse";
  testing::WriteFile(sparse, "");
  ASSERT_EQ(truncate(sparse.c_str(), 256 << 20), 0);
  const struct {
    std::string what;
    std::string row;
    std::function<void()> in_child;
    std::string out;
  } cases[] = {
      // From coreutils: head -c 1G /dev/zero | sha256sum
      {"1 GiB of zeros through a pipe", "sha256sum",
       StreamUnderMemoryLimit("", 1024 * kMiB, '\0', ""),
       "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14\n"},
      // head -c 256M /dev/zero | md5sum
      {"256 MiB file of zeros redirected", "md5sum",
       [&] {
         dup2(open(sparse.c_str(), O_RDONLY), STDIN_FILENO);
         const rlimit limit{64 << 20, 64 << 20};
         setrlimit(RLIMIT_AS, &limit);
       },
       "1f5039e50bd66b290c56684d8550c6c2\n"},
      {"300 MiB of spaces, then x", "sha256sum",
       StreamUnderMemoryLimit("", 300 * kMiB, ' ', "x"),
       StrHash("sha256sum", "x") + "\n"},
      {"300 MiB of spaces alone", "sha256sum",
       StreamUnderMemoryLimit("", 300 * kMiB, ' ', ""),
       StrHash("sha256sum", "") + "\n"},
      {"x, then 300 MiB of line ends", "sha3sum256",
       StreamUnderMemoryLimit("x", 300 * kMiB, '\n', ""),
       StrHash("sha3sum256", "x") + "\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(testing::BinaryPath(), {"prog", c.row},
                                     {.in_child = c.in_child});
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(run.status, 0) << c.what;
  }
}

// Error lines begin with argv[0] as the caller passed it, also when the
// name comes from the executable file and there is no argument at all.
TEST(StandardInput, ErrorLinesBeginWithTheCommandAsTyped) {
  TempDir dir;
  testing::CopyBinary(dir / "sha256sum");
  for (const std::string& typed :
       {std::string("./sha256sum"), dir / "sha256sum", std::string("other")}) {
    RunOptions options{.directory = dir.path()};
    options.in_child = [] {
      dup2(open("/", O_RDONLY | O_DIRECTORY), STDIN_FILENO);
    };
    const RunResult run = RunProgram(dir / "sha256sum", {typed}, options);
    EXPECT_EQ(run.out, "") << typed;
    EXPECT_EQ(run.err, typed + ": standard input: Is a directory\n");
    EXPECT_EQ(run.status, 1) << typed;
  }
}

// Lost output is not success: every line is still attempted, then the
// reason is reported and the status is 1.
TEST(Output, FailedWritesAreReported) {
  const struct {
    std::string what;
    std::vector<std::string> argv;
    std::function<void()> in_child;
    std::string err;
  } cases[] = {
      {"digest to a full disk", {"prog", "md5sum"},
       [] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); },
       "prog: standard output: No space left on device\n"},
      {"author block to a full disk", {"prog", "-author"},
       [] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); },
       "prog: standard output: No space left on device\n"},
      {"digest to a closed output", {"prog", "md5sum"},
       [] { close(STDOUT_FILENO); },
       "prog: standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(testing::BinaryPath(), c.argv,
                                     {.input = "x", .in_child = c.in_child});
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
  }
}

TEST(Output, ReaderGoneEndsByBrokenPipe) {
  // With SIGPIPE at its default the process ends by the signal.
  RunOptions options{.input = "x",
                     .in_child = testing::StdoutToPipeWithoutReader};
  RunResult run =
      RunProgram(testing::BinaryPath(), {"prog", "md5sum"}, options);
  EXPECT_EQ(run.status, 128 + SIGPIPE);
  EXPECT_EQ(run.err, "");
  // Ignored, the failed write is reported like any other.
  const auto close_reader = options.in_child;
  options.in_child = [close_reader] {
    signal(SIGPIPE, SIG_IGN);
    close_reader();
  };
  run = RunProgram(testing::BinaryPath(), {"prog", "md5sum"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "prog: standard output: Broken pipe\n");
}

TEST(Author, BlockComesFirstAndIsTheSameUnderEveryName) {
  const std::string block =
      "welcome to our website " NINESUM_AUTHOR_WEBSITE
      "\n"
      "----------------------------------------\n"
      "腾讯扣扣：" NINESUM_AUTHOR_QQ
      "\n"
      "电子邮箱：" NINESUM_AUTHOR_EMAIL
      "\n"
      "----------------------------------------\n";
  TempDir dir;
  testing::CopyBinary(dir / "sha3sum512");
  testing::CopyBinary(dir / "md5sum");
  const struct {
    std::string binary;
    std::vector<std::string> argv;
  } cases[] = {
      {testing::BinaryPath(), {"ninesum", "-author"}},
      {dir / "md5sum", {"md5sum", "-author=1", "-install", dir.path(), "x"}},
      {dir / "sha3sum512", {"sha3sum512", "--author", "sha1sum"}},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(c.binary, c.argv, kInputNeverEnds);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, block) << c.binary;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // No link was made by the -install beside -author.
  EXPECT_NE(access((dir / "sha1sum").c_str(), F_OK), 0);
}

// The dispatch's file mode: expansion, order, and no read of stdin.
TEST(Expansion, ThroughTheBinary) {
  // Each file holds its own name; c.txt is a directory.
  const TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "B.txt"}) {
    testing::WriteFile(dir / name, name);
  }
  ASSERT_EQ(mkdir((dir / "c.txt").c_str(), 0755), 0);
  const testing::RunResult run = testing::RunProgram(
      testing::BinaryPath(), {"ninesum", "md5sum", "b.txt", "[a-c].txt"},
      {.keep_input_open = true, .directory = dir.path(), .timeout_ms = 5000});
  EXPECT_EQ(run.out, StrHash("md5sum", "a.txt") + "  a.txt\n" +
                         StrHash("md5sum", "b.txt") + "  b.txt\n");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace ninesum
