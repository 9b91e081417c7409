#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
using testing::CopyBinary;
using testing::InstallReport;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

constexpr std::string_view kHelloSha256 =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n";

struct stat Status(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Every name of the table in `directory` is `executable` itself.
void ExpectLinked(const std::string& directory, const std::string& executable) {
  for (const HashRow& row : HashNames) {
    EXPECT_TRUE(SameFile(directory + "/" + std::string(row.name), executable))
        << directory << " " << row.name;
  }
}

// Every entry under `root`, symbolic links not followed.
std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string Replace(std::string text, std::string_view from,
                    const std::string& to) {
  if (const size_t at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A working directory W (`root`, with no symbolic link in its path) holding
// a copy of ninesum, since links need its file system, and what the
// installer is pointed at:
//   dir/  far/away/  far/dir/  a -> far/away  dirlink -> dir
//   file.txt  filelink -> file.txt  dangling -> missing
struct Tree : testing::BinaryCopy {
  Tree() {
    fs::create_directories(root + "/dir");
    fs::create_directories(root + "/far/away");
    fs::create_directories(root + "/far/dir");
    fs::create_directory_symlink("far/away", root + "/a");
    fs::create_directory_symlink("dir", root + "/dirlink");
    WriteFile(root + "/file.txt", "text\n");
    fs::create_symlink("file.txt", root + "/filelink");
    fs::create_symlink("missing", root + "/dangling");
  }

  // Runs `ninesum -install directory` in W, with no PWD unless `options`
  // brings an environment.
  RunResult Install(const std::string& directory,
                    RunOptions options = {}) const {
    if (options.directory.empty()) options.directory = root;
    if (!options.environment) options.environment.emplace();
    return RunProgram(exe, {"ninesum", "-install", directory}, options);
  }
};

TEST(InstallShortcut, SpellingsOfOneDirectoryLinkIntoIt) {
  struct Case {
    const char* argument;  // "%W" stands for the working directory
    const char* printed;   // the install directory, relative to it
  };
  const Case cases[] = {
      {"dir", "dir/"},
      {"dir/", "dir/"},
      {"dir//", "dir/"},
      {"./dir/.", "dir/"},
      {"%W//dir/", "dir/"},
      // Cleaned as text: through the link, ".." would be far/, which has a
      // dir/ of its own.
      {"a/../dir", "dir/"},
      // Named as the link, made in what it leads to.
      {"dirlink", "dirlink/"},
      {"dirlink/../dir", "dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const Tree tree;
    const RunResult result = tree.Install(Replace(c.argument, "%W", tree.root));
    EXPECT_EQ(result.out,
              InstallReport(tree.root + "/" + c.printed, tree.exe, true));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ExpectLinked(tree.root + "/dir", tree.exe);
    EXPECT_TRUE(fs::is_empty(tree.root + "/far/dir"));
  }

  // The format once more, spelled out.
  const Tree tree;
  EXPECT_TRUE(tree.Install("dir").out.starts_with(
      "为 " + tree.root + "/dir/md5sum\t<<===>>\t" + tree.root +
      "/ninesum 创建了硬链接\n为 " + tree.root + "/dir/sha1sum\t"));
}

TEST(InstallShortcut, NoDirectoryNoOutputNoLink) {
  const Tree tree;
  const std::vector<std::string> before = Listing(tree.root);
  for (const char* argument :
       {"file.txt", "filelink", "file.txt/", "dangling", "missing", "missing/",
        "%W/file.txt", "%W/missing"}) {
    SCOPED_TRACE(argument);
    const RunResult result = tree.Install(Replace(argument, "%W", tree.root));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(Listing(tree.root), before);
}

TEST(InstallShortcut, DotIsWrittenAsPwdWhenPwdNamesIt) {
  struct Case {
    std::optional<std::string> pwd;  // "%W" as above; nullopt: unset
    const char* printed;
  };
  const Case cases[] = {
      {"%W/dirlink", "dirlink/"},
      {"%W/dirlink/./", "dirlink/"},  // taken as it is, then cleaned
      {std::nullopt, "dir/"},
      {"", "dir/"},
      {"dirlink", "dir/"},     // relative
      // Relative, though naming the working directory: getcwd's path.
      {".", "dir/"},
      {"../dir", "dir/"},
      {"%W/far/dir", "dir/"},  // another directory
      {"%W/missing", "dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd.value_or("(unset)"));
    const Tree tree;
    RunOptions options{.directory = tree.root + "/dir"};
    options.environment.emplace();
    if (c.pwd) {
      options.environment->push_back("PWD=" + Replace(*c.pwd, "%W", tree.root));
    }
    const RunResult result = tree.Install(".", options);
    EXPECT_EQ(result.out,
              InstallReport(tree.root + "/" + c.printed, tree.exe, true));
    ExpectLinked(tree.root + "/dir", tree.exe);
  }
}

// PWD must name "." by device and inode both: the roots of two fresh
// tmpfs file systems have the same inode number, and with "." the one and
// PWD the other, "." is linked as getcwd names it. Each mounted in a
// private mount namespace of the run's own, the program copied onto the
// first.
TEST(InstallShortcut, PwdOnAnotherDeviceIsNotTaken) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "the emulator is not inside the namespace";
  }
  constexpr int kNotPermitted = 125;
  constexpr int kNotAlike = 124;
  const TempDir temp;
  const std::string root = fs::canonical(temp.path()).string();
  const std::string here = root + "/here", there = root + "/there";
  const std::string exe = here + "/ninesum";
  fs::create_directory(here);
  fs::create_directory(there);
  const std::string built = testing::BinaryPath();
  const auto mount_both = [&] {
    struct stat a {};
    struct stat b {};
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", here.c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount("tmpfs", there.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(kNotPermitted);
    }
    if (stat(here.c_str(), &a) != 0 || stat(there.c_str(), &b) != 0 ||
        a.st_ino != b.st_ino || a.st_dev == b.st_dev) {
      _exit(kNotAlike);
    }
    const int from = open(built.c_str(), O_RDONLY | O_CLOEXEC);
    const int to =
        open(exe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    for (ssize_t n = 1; n > 0;) {
      n = sendfile(to, from, nullptr, size_t{1} << 30);
      if (n < 0) _exit(kNotPermitted);
    }
    if (close(to) != 0 || chdir(here.c_str()) != 0) _exit(kNotPermitted);
  };
  const RunResult result = RunProgram(
      exe, {"ninesum", "-install", "."},
      {.environment = std::vector<std::string>{"PWD=" + there},
       .in_child = mount_both});
  if (result.status == kNotPermitted) GTEST_SKIP() << "cannot mount a tmpfs";
  if (result.status == kNotAlike) {
    GTEST_SKIP() << "two tmpfs roots of one inode number not to be had";
  }
  EXPECT_EQ(result.out, InstallReport(here + "/", exe, true));
  EXPECT_EQ(result.status, 0);
}

TEST(InstallShortcut, RemovedWorkingDirectoryStopsOnlyRelativeArguments) {
  struct Case {
    const char* argument;
    const char* pwd;  // nullptr: unset
    bool linked;
  };
  const Case cases[] = {
      {".", nullptr, false},
      {".", "%W/gone", false},  // PWD no longer names anything
      {"%W/dir", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + " " + (c.pwd ? c.pwd : "-"));
    const Tree tree;
    const std::string gone = tree.root + "/gone";
    fs::create_directory(gone);
    RunOptions options{.directory = gone,
                       .in_child = [&gone] { rmdir(gone.c_str()); }};
    options.environment.emplace();
    if (c.pwd) {
      options.environment->push_back("PWD=" + Replace(c.pwd, "%W", tree.root));
    }
    const RunResult result =
        tree.Install(Replace(c.argument, "%W", tree.root), options);
    EXPECT_EQ(
        result.out,
        c.linked ? InstallReport(tree.root + "/dir/", tree.exe, true) : "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST(InstallShortcut, InstallingTwiceKeepsTheFirstLinks) {
  const Tree tree;
  const std::string directory = tree.root + "/dir/";
  ASSERT_EQ(tree.Install("dir").out, InstallReport(directory, tree.exe, true));
  const ino_t inode = Status(tree.exe).st_ino;

  const RunResult again = tree.Install("dir");
  EXPECT_EQ(again.out, InstallReport(directory, tree.exe, false));
  EXPECT_TRUE(again.out.starts_with("为 " + directory + "md5sum\t<<===>>\t" +
                                    tree.exe + " 创建链接错误\n"));
  EXPECT_EQ(again.status, 0);
  ExpectLinked(tree.root + "/dir", tree.exe);
  EXPECT_EQ(Status(directory + "sha3sum512").st_ino, inode);
  EXPECT_EQ(Status(tree.exe).st_nlink, 1 + HashNames.size());
}

TEST(InstallShortcut, ATakenNameIsLeftAloneAndTheOthersAreMade) {
  struct Case {
    const char* kind;
    std::function<void(const std::string&)> make;   // at the taken path
    std::function<void(const std::string&)> check;  // it is unchanged
  };
  const Case cases[] = {
      {"file", [](const std::string& path) { WriteFile(path, "mine\n"); },
       [](const std::string& path) {
         EXPECT_EQ(testing::ReadFile(path), "mine\n");
         EXPECT_EQ(Status(path).st_nlink, 1u);
       }},
      // Following it would create its target.
      {"dangling symbolic link",
       [](const std::string& path) { fs::create_symlink("nowhere", path); },
       [](const std::string& path) {
         EXPECT_EQ(fs::read_symlink(path), "nowhere");
         EXPECT_FALSE(fs::exists(fs::path(path).parent_path() / "nowhere"));
       }},
      {"directory", [](const std::string& path) { fs::create_directory(path); },
       [](const std::string& path) { EXPECT_TRUE(fs::is_empty(path)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Tree tree;
    const std::string taken = tree.root + "/dir/sha256sum";
    c.make(taken);
    const RunResult result = tree.Install("dir");
    EXPECT_EQ(result.out,
              InstallReport(tree.root + "/dir/", tree.exe, true, "sha256sum"));
    c.check(taken);
    for (const HashRow& row : HashNames) {
      EXPECT_EQ(SameFile(tree.root + "/dir/" + std::string(row.name), tree.exe),
                row.name != "sha256sum")
          << row.name;
    }
  }
}

TEST(InstallShortcut, AnotherFileSystemFailsEveryName) {
  std::string shm = "/dev/shm/ninesum-test-XXXXXX";
  if (mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{shm};
  const Tree tree;
  if (Status(shm).st_dev == Status(tree.root).st_dev) {
    GTEST_SKIP() << "/dev/shm is on the file system of " << tree.root;
  }
  const RunResult result = tree.Install(shm);
  EXPECT_EQ(result.out, InstallReport(shm + "/", tree.exe, false));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_empty(shm));
}

TEST(InstallShortcut, DeletedExecutableIsNamedWithoutTheMark) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot run a program from a descriptor";
  }
  const Tree tree;
  // Started from an open descriptor and removed before it runs.
  std::vector<std::string> args = {"ninesum", "-install", tree.root + "/dir"};
  std::vector<char*> argv = {args[0].data(), args[1].data(), args[2].data(),
                             nullptr};
  char* no_environment[] = {nullptr};
  RunOptions options;
  options.in_child = [&] {
    const int fd = open(tree.exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && unlink(tree.exe.c_str()) == 0) {
      fexecve(fd, argv.data(), no_environment);
    }
    _exit(125);
  };
  const RunResult result = RunProgram(tree.exe, args, options);
  ASSERT_NE(result.status, 125) << "could not start a removed executable";
  EXPECT_FALSE(fs::exists(tree.exe));
  EXPECT_EQ(result.out, InstallReport(tree.root + "/dir/", tree.exe, false));
  EXPECT_TRUE(fs::is_empty(tree.root + "/dir"));
}

// An executable path of 256 bytes or more (a deep prefix) is read whole:
// the name is still recognised and the links still name the executable.
// So is a working directory as long, when "." is given without PWD.
TEST(InstallShortcut, LongPathsAreReadWhole) {
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  const std::string name = "/sha256sum";
  for (const size_t length : {255, 256, 257, 261, 512, 1500}) {
    // Components of at most 200 bytes, the last one at least "/d".
    std::string directory = root;
    for (size_t need = length - name.size() - root.size(); need > 0;) {
      size_t part = std::min<size_t>(need, 201);
      if (need - part == 1) --part;
      directory += '/';
      directory.append(part - 1, 'd');
      need -= part;
    }
    fs::create_directories(directory + "/links");
    const std::string executable = directory + name;
    ASSERT_EQ(executable.size(), length);
    CopyBinary(executable);

    RunResult run = RunProgram(executable, {"sha256sum"}, {.input = "hello"});
    EXPECT_EQ(run.out, kHelloSha256) << length;
    run =
        RunProgram(executable, {"sha256sum", "-install", directory + "/links"},
                   {.keep_input_open = true});
    EXPECT_EQ(run.out, InstallReport(directory + "/links/", executable, true))
        << length;
    for (const HashRow& row : HashNames) {
      EXPECT_EQ(Status(directory + "/links/" + std::string(row.name)).st_ino,
                Status(executable).st_ino)
          << length << " " << row.name;
    }

    // The working directory is `length` - 5 bytes long: 256 at 261.
    fs::create_directory(directory + "/here");
    run = RunProgram(executable, {"sha256sum", "-install", "."},
                     {.keep_input_open = true,
                      .directory = directory + "/here",
                      .environment = std::vector<std::string>()});
    EXPECT_EQ(run.out, InstallReport(directory + "/here/", executable, true))
        << length;
  }
}

// In a root directory of its own (a private mount namespace, /proc bound
// in), every spelling of "/" links as "/md5sum", "/sha1sum", ...
TEST(InstallShortcut, RootDirectoryIsNotDoubled) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "the emulator is not inside the private root";
  }
  constexpr int kNotPermitted = 125;
  for (const char* argument : {"/", "//", "/.", "/..", ".", "..", "./../"}) {
    SCOPED_TRACE(argument);
    const TempDir temp;
    const std::string root = fs::canonical(temp.path()).string();
    const std::string proc = root + "/proc";
    CopyBinary(root + "/ninesum");
    fs::create_directory(proc);
    // Private, so that the binding of /proc stays out of the test's view.
    const auto enter_root = [&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
              0 ||
          chroot(root.c_str()) != 0 || chdir("/") != 0) {
        _exit(kNotPermitted);
      }
    };
    const RunOptions options{.environment = std::vector<std::string>{},
                             .in_child = enter_root};
    const RunResult result =
        RunProgram("/ninesum", {"ninesum", "-install", argument}, options);
    // 127: the binary needs libraries that the bare root lacks (a
    // sanitizer build links dynamically).
    if (result.status == kNotPermitted || result.status == 127) {
      // The real root can still show the paths, as long as nothing can be
      // made there.
      if (access("/", W_OK) == 0) GTEST_SKIP() << "no private root; / writable";
      const RunResult real = RunProgram(
          root + "/ninesum", {"ninesum", "-install", argument},
          {.directory = "/", .environment = std::vector<std::string>{}});
      EXPECT_EQ(real.out, InstallReport("/", root + "/ninesum", false));
      continue;
    }
    EXPECT_EQ(result.out, InstallReport("/", "/ninesum", true));
    ExpectLinked(root, root + "/ninesum");
  }
}

TEST(InstallShortcut, LinksSelectTheirAlgorithm) {
  const Tree tree;
  ASSERT_EQ(tree.Install("dir").out,
            InstallReport(tree.root + "/dir/", tree.exe, true));
  for (const HashRow& row : HashNames) {
    SCOPED_TRACE(row.name);
    const RunResult result =
        RunProgram(tree.root + "/dir/" + std::string(row.name),
                   {std::string(row.name)}, {.input = "hello\n"});
    EXPECT_EQ(result.out, StrHash(row.name, "hello") + "\n");
    if (row.name == "sha256sum") {
      EXPECT_EQ(result.out, kHelloSha256);
    }
  }
}

TEST(InstallShortcut, DispatchRunsItOnlyForANonEmptyDirectory) {
  const Tree tree;
  // Arguments are ignored and standard input is never read: a read would
  // wait for input that never comes.
  RunResult result = RunProgram(
      tree.exe, {"ninesum", "-install", "dir", "sha256sum", "file.txt"},
      {.keep_input_open = true, .directory = tree.root, .timeout_ms = 10000});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, InstallReport(tree.root + "/dir/", tree.exe, true));

  // An empty directory is no -install at all.
  result = RunProgram(tree.exe, {"ninesum", "-install=", "sha256sum"},
                      {.input = "hello\n", .directory = tree.root});
  EXPECT_EQ(result.out, kHelloSha256);

  result = RunProgram(tree.exe, {"ninesum", "-author", "-install", "far/dir"},
                      {.directory = tree.root});
  EXPECT_TRUE(result.out.starts_with("welcome to our website "));
  EXPECT_TRUE(fs::is_empty(tree.root + "/far/dir"));
}

// `cmake --install` of the build tree that built these tests.
RunResult CmakeInstall(const std::string& prefix,
                       const std::string& destdir = "") {
  std::vector<std::string> environment = testing::EnvironmentWithout("DESTDIR");
  if (!destdir.empty()) environment.push_back("DESTDIR=" + destdir);
  return RunProgram(
      NINESUM_CMAKE_COMMAND,
      {"cmake", "--install", NINESUM_BUILD_DIR, "--prefix", prefix},
      {.environment = environment, .timeout_ms = 60000});
}

TEST(CmakeInstall, LinksTheNamesInLibexecAndAddsTheManPage) {
  const TempDir temp;
  const std::string prefix = fs::canonical(temp.path()).string();
  const RunResult result = CmakeInstall(prefix);
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  const std::string program = prefix + "/bin/ninesum";
  std::vector<std::string> bin;
  for (const auto& entry : fs::directory_iterator(prefix + "/bin")) {
    bin.push_back(entry.path().string());
  }
  EXPECT_EQ(bin, std::vector<std::string>{program});  // coreutils unshadowed
  for (const HashRow& row : HashNames) {
    SCOPED_TRACE(row.name);
    const std::string link =
        prefix + "/libexec/ninesum/" + std::string(row.name);
    EXPECT_TRUE(SameFile(link, program));
    EXPECT_EQ(RunProgram(link, {link}, {.input = "hello\n"}).out,
              StrHash(row.name, "hello") + "\n");
  }

  const std::string page = prefix + "/share/man/man1/ninesum.1";
  ASSERT_TRUE(fs::exists(page));
  if (access("/usr/bin/man", X_OK) == 0) {
    const RunResult man =
        RunProgram("/usr/bin/man", {"man", "-l", page},
                   {.environment = std::vector<std::string>{
                        "PATH=/usr/bin:/bin", "MANWIDTH=80", "LANG=C.UTF-8"}});
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    for (const HashRow& row : HashNames) {
      EXPECT_NE(man.out.find(row.name), std::string::npos) << row.name;
    }
    EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
  }
}

TEST(CmakeInstall, HonoursDestdirRenewsStaleLinksAndSparesOtherFiles) {
  const TempDir temp;
  const std::string base = fs::canonical(temp.path()).string();
  const std::string prefix = base + "/usr";
  const std::string stage = base + "/stage";
  const std::string program = stage + prefix + "/bin/ninesum";
  const std::string names = stage + prefix + "/libexec/ninesum";

  RunResult result = CmakeInstall(prefix, stage);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_FALSE(fs::exists(prefix));
  ExpectLinked(names, program);

  // A changed build replaces bin/ninesum with a new file; the links to the
  // old one must follow, and a file that is not ninesum must stay, which
  // fails the install: md5sum does not work.
  fs::last_write_time(program,
                      fs::last_write_time(program) - std::chrono::hours(24));
  const ino_t old_inode = Status(program).st_ino;
  fs::remove(names + "/md5sum");
  WriteFile(names + "/md5sum", "someone else's\n");
  result = CmakeInstall(prefix, stage);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  ASSERT_NE(Status(program).st_ino, old_inode);
  EXPECT_NE(result.err.find("ninesum/md5sum"), std::string::npos);
  EXPECT_NE(result.err.find("names that do not work: md5sum"),
            std::string::npos)
      << result.err;
  std::ifstream foreign(names + "/md5sum");
  std::string text;
  std::getline(foreign, text);
  EXPECT_EQ(text, "someone else's");
  for (const HashRow& row : HashNames) {
    if (row.name == "md5sum") continue;
    EXPECT_TRUE(SameFile(names + "/" + std::string(row.name), program))
        << row.name;
  }
}

}  // namespace
}  // namespace ninesum
