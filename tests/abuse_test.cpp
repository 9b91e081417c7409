// The binary under hostile conditions: outputs that fail or go away, reads
// that fail, huge and malformed arguments, directories it may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/algorithms.h"
#include "install_report.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

namespace fs = std::filesystem;
using testing::InstallReport;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> AllNames() {
  std::vector<std::string> names;
  for (const HashRow& row : HashNames) names.emplace_back(row.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A copy of the binary and an empty directory "dir" to install into.
struct InstallTree : testing::BinaryCopy {
  std::string dir = root + "/dir";

  InstallTree() { fs::create_directory(dir); }
};

// Each link is made just before its own line is written, so output that
// fails loses lines but never links; a reader that goes away stops the run
// by SIGPIPE unless that is ignored.
TEST(InstallAbuse, FailingOutputKeepsTheLinksMade) {
  const struct {
    std::string what;
    std::function<void()> in_child;
    std::vector<std::string> linked;  // what "dir" holds afterwards
    int status;
    std::string err;
  } cases[] = {
      {"closed output", [] { close(STDOUT_FILENO); }, AllNames(), 1,
       "ninesum: standard output: Bad file descriptor\n"},
      {"reader gone",
       testing::StdoutToPipeWithoutReader,
       {"md5sum"},
       128 + SIGPIPE,
       ""},
      {"reader gone, SIGPIPE ignored",
       [] {
         signal(SIGPIPE, SIG_IGN);
         testing::StdoutToPipeWithoutReader();
       },
       AllNames(), 1, "ninesum: standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    const InstallTree tree;
    const RunResult run = RunProgram(
        tree.exe, {"ninesum", "-install", tree.dir}, {.in_child = c.in_child});
    EXPECT_EQ(Entries(tree.dir), c.linked) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// Root writes anywhere, so the run drops to an unprivileged user that owns
// the executable (hard links to another user's file are refused apart from
// the permission asked about here).
TEST(InstallAbuse, NonWritableDirectoryFailsEveryName) {
  const InstallTree tree;
  const std::string open_dir = tree.root + "/open";
  fs::create_directory(open_dir);
  fs::permissions(tree.dir, fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read |
                                fs::perms::others_exec);
  const uid_t user = geteuid() == 0 ? testing::kNobody : geteuid();
  const gid_t group = geteuid() == 0 ? testing::kNobody : getegid();
  if (geteuid() == 0) {
    fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec |
                                   fs::perms::others_read |
                                   fs::perms::others_exec);
    for (const std::string& path : {tree.exe, tree.dir, open_dir}) {
      ASSERT_EQ(chown(path.c_str(), user, group), 0) << path;
    }
  }
  const RunOptions options{.in_child = testing::DropRootPrivileges};
  const RunResult denied =
      RunProgram(tree.exe, {"ninesum", "-install", tree.dir}, options);
  ASSERT_NE(denied.status, testing::kCouldNotDrop)
      << "could not drop privileges";
  EXPECT_EQ(denied.out, InstallReport(tree.dir + "/", tree.exe, false));
  EXPECT_EQ(denied.status, 0);
  EXPECT_TRUE(fs::is_empty(tree.dir));
  // The same user may link into a directory it can write.
  const RunResult allowed =
      RunProgram(tree.exe, {"ninesum", "-install", open_dir}, options);
  EXPECT_EQ(allowed.out, InstallReport(open_dir + "/", tree.exe, true));
}

// The directory text is cleaned before the file system sees it, so 100 KiB
// of "x/../" is no obstacle, while a real path that long is refused
// quietly.
TEST(InstallAbuse, HundredKibDirectoryArguments) {
  const InstallTree tree;
  std::string detour;
  while (detour.size() < 100 * 1024) detour += "no-such/../";
  const RunResult cleaned = RunProgram(
      tree.exe, {"ninesum", "-install", tree.root + "/" + detour + "dir"});
  EXPECT_EQ(cleaned.out, InstallReport(tree.dir + "/", tree.exe, true));
  EXPECT_EQ(cleaned.status, 0);

  const RunResult too_long = RunProgram(
      tree.exe,
      {"ninesum", "-install", tree.root + "/" + std::string(100 * 1024, 'd')});
  EXPECT_EQ(too_long.out, "");
  EXPECT_EQ(too_long.err, "");
  EXPECT_EQ(too_long.status, 0);
}

// Names are bytes: whatever is not UTF-8 is printed, matched or rejected
// byte for byte, never re-encoded.
TEST(ArgumentAbuse, InvalidUtf8InEveryKindOfArgument) {
  const std::string bad = "\xff\xc0\x80\xed\xa0\x80\xe2\x82";
  const InstallTree tree;
  const std::string bad_dir = tree.root + "/" + bad;
  fs::create_directory(bad_dir);
  const struct {
    std::string what;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"program name", {bad, "-h"}, "", testing::Usage(bad), 0},
      {"option name",
       {"ninesum", "-" + bad},
       "",
       "flag provided but not defined: -" + bad + "\n" +
           testing::Usage("ninesum"),
       2},
      {"boolean value",
       {"ninesum", "-author=" + bad},
       "",
       "invalid boolean value \"\\xff\\xc0\\x80\\xed\\xa0\\x80\\xe2\\x82\" "
       "for -author: parse error\n" +
           testing::Usage("ninesum"),
       2},
      {"install directory",
       {"ninesum", "-install", bad_dir},
       InstallReport(bad_dir + "/", tree.exe, true),
       "",
       0},
      {"algorithm name", {"ninesum", "md5sum" + bad}, "", "", 0},
      {"algorithm name, cut",
       {"ninesum", bad.substr(0, 1) + "md5sum"},
       "",
       "",
       0},
  };
  for (const auto& c : cases) {
    const RunResult run =
        RunProgram(tree.exe, c.argv, testing::kInputNeverEnds);
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

TEST(ArgumentAbuse, HundredKibArguments) {
  const std::string big(100 * 1024, 'v');
  const struct {
    std::string what;
    std::vector<std::string> argv;
    std::string err;
    int status;
  } cases[] = {
      {"program name", {big, "-help"}, testing::Usage(big), 0},
      {"option name",
       {"ninesum", "--" + big},
       "flag provided but not defined: -" + big + "\n" +
           testing::Usage("ninesum"),
       2},
      {"boolean value",
       {"ninesum", "-author=" + big},
       "invalid boolean value \"" + big + "\" for -author: parse error\n" +
           testing::Usage("ninesum"),
       2},
      {"no algorithm", {"ninesum", big, big}, "", 0},
  };
  for (const auto& c : cases) {
    const RunResult run =
        RunProgram(testing::BinaryPath(), c.argv, testing::kInputNeverEnds);
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

// Started from a descriptor whose file is gone before the first
// instruction runs, the name still comes from the path without its
// " (deleted)" mark: whether the file was removed or replaced.
TEST(ExecutableAbuse, RemovedOrReplacedBeforeItStarts) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot run a program from a descriptor";
  }
  for (const bool replace : {false, true}) {
    const TempDir dir;
    const std::string path = dir / "sha256sum";
    testing::CopyBinary(path);
    testing::WriteFile(dir / "other", "not a program");
    const std::vector<std::string> args = {"whatever"};
    RunOptions options{.input = "hello\n"};
    options.in_child = [&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const int gone = replace ? rename((dir / "other").c_str(), path.c_str())
                               : unlink(path.c_str());
      if (fd >= 0 && gone == 0) {
        char* argv[] = {const_cast<char*>(args[0].c_str()), nullptr};
        fexecve(fd, argv, environ);
      }
      _exit(125);
    };
    const RunResult run = RunProgram(path, args, options);
    EXPECT_EQ(run.out, StrHash("sha256sum", "hello") + "\n") << replace;
    EXPECT_EQ(run.status, 0) << replace;
  }
}

// /proc/PID/mem fails with EIO where nothing can be read: at offset 0 at
// once, and part way through when the read starts on a readable page that
// a page past the end of its file follows. Either way no digest of the
// bytes read so far.
TEST(InputAbuse, ReadFailingAtOnceOrPartWay) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const TempDir dir;
  testing::WriteFile(dir / "pages", std::string(2 * page, 'm'));
  const int file = open((dir / "pages").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  void* pages = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, file, 0);
  ASSERT_NE(pages, MAP_FAILED);
  close(file);
  ASSERT_EQ(truncate((dir / "pages").c_str(), static_cast<off_t>(page)), 0);
  const auto mapped = static_cast<off_t>(reinterpret_cast<uintptr_t>(pages));

  const int mem = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(mem, 0);
  for (const off_t start : {off_t{0}, mapped}) {
    ASSERT_EQ(lseek(mem, start, SEEK_SET), start);
    RunOptions options;
    options.in_child = [mem] { dup2(mem, STDIN_FILENO); };
    const RunResult run =
        RunProgram(testing::BinaryPath(), {"prog", "sha1sum"}, options);
    EXPECT_EQ(run.out, "") << start;
    EXPECT_EQ(run.err, "prog: standard input: Input/output error\n") << start;
    EXPECT_EQ(run.status, 1) << start;
  }
  // The second run did get the readable page before the failure.
  EXPECT_EQ(lseek(mem, 0, SEEK_CUR), mapped + static_cast<off_t>(page));
  close(mem);
  munmap(pages, 2 * page);
}

}  // namespace
}  // namespace ninesum
