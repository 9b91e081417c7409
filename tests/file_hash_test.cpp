// FileHash through the built binary: one line "%x  %s" per readable
// non-directory, nothing for anything else, exit status 0 throughout.
#include "digest/file_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest/algorithms.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

using testing::Digest;
using testing::Line;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

TEST(FileHash, SizesAroundTheBlockForEveryRow) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"s8191", Bytes(8191, 1)},
      {"s8192", Bytes(8192, 2)},
      {"s8193", Bytes(8193, 3)},
      {"s3m", Bytes((3 << 20) + 17, 4)},
  };
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    WriteFile(dir / name, content);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const HashRow& row : HashNames) {
    std::string expected;
    for (const std::string& name : names) {
      for (const auto& [file, content] : files) {
        if (file == name) expected += Line(row.name, content, name);
      }
    }
    const RunResult run = Digest(dir.path(), {"*"}, row.name);
    EXPECT_EQ(run.out, expected) << row.name;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // One known answer, so that the test does not only trust StrHash.
  EXPECT_EQ(Digest(dir.path(), {"empty"}).out,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            "  empty\n");
}

TEST(FileHash, NamedPipeIsReadToItsEnd) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string content = Bytes(100000, 5);
  RunOptions options;
  options.after_start = [&](int) {
    const int fd = testing::OpenFifoWriter(dir / "pipe");
    if (fd < 0) return;
    // Pieces of odd sizes: the reads deliver less than a block at times.
    for (size_t at = 0; at < content.size(); at += 777) {
      const std::string piece = content.substr(at, 777);
      if (write(fd, piece.data(), piece.size()) < 0) break;
    }
    close(fd);
  };
  const RunResult run = Digest(dir.path(), {"pipe"}, "sha1sum", options);
  EXPECT_EQ(run.out, Line("sha1sum", content, "pipe"));
  EXPECT_EQ(run.status, 0);
}

TEST(FileHash, NoLineForDirectoriesAndWhatCannotBeOpened) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("d", (dir / "dl").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  WriteFile(dir / "z", "z");
  const RunResult run = Digest(dir.path(), {"*", "d/", "dl/", "dangling"});
  EXPECT_EQ(run.out, Line("sha256sum", "a", "a") + Line("sha256sum", "z", "z"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.timed_out);
}

TEST(FileHash, FileGoneBeforeItsTurnIsSkipped) {
  // The list holds "a.fifo", "b" and "c"; the program waits on the FIFO
  // while "b" is removed, then finds "b" missing and goes on with "c".
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "a.fifo").c_str(), 0600), 0);
  WriteFile(dir / "b", "b");
  WriteFile(dir / "c", "c");
  RunOptions options;
  options.after_start = [&](int) {
    const int fd = testing::OpenFifoWriter(dir / "a.fifo");
    unlink((dir / "b").c_str());
    if (fd >= 0) {
      if (write(fd, "fifo", 4) != 4) std::abort();
      close(fd);
    }
  };
  const RunResult run = Digest(dir.path(), {"*"}, "md5sum", options);
  EXPECT_EQ(run.out,
            Line("md5sum", "fifo", "a.fifo") + Line("md5sum", "c", "c"));
  EXPECT_EQ(run.status, 0);
}

TEST(FileHash, UnreadableFileIsSkipped) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
  // Root reads every file: run as an unprivileged user, from a copy of the
  // binary that this user may run.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  testing::CopyBinary(dir / "sha256sum");
  ASSERT_EQ(chmod((dir / "sha256sum").c_str(), 0755), 0);
  RunOptions options{.keep_input_open = true, .directory = dir.path()};
  options.in_child = testing::DropRootPrivileges;
  const RunResult run =
      RunProgram(dir / "sha256sum", {"sha256sum", "[ab]"}, options);
  EXPECT_EQ(run.out, Line("sha256sum", "b", "b"));
  EXPECT_EQ(run.status, 0);
}

TEST(FileHash, PathsPrintedByteForByte) {
  TempDir dir;
  const std::vector<std::string> names = {"a b", "back\\slash", "line\nfeed",
                                          "tab\tand \xff"};
  for (const std::string& name : names) WriteFile(dir / name, name);
  WriteFile(dir / "p", "p");
  std::string expected;
  for (const std::string& name : names) {
    expected += Line("sha256sum", name, name);
  }
  // As the list carries it: "./p" from a plain argument keeps its "./".
  expected = Line("sha256sum", "p", "./p") + expected;
  EXPECT_EQ(Digest(dir.path(), {"[^p]*", "./p"}).out, expected);
}

TEST(FileHash, ReadFailureGivesNoLine) {
  // /proc/self/mem opens, is a regular file, and its first read (at
  // address 0) fails with EIO: no line, no message, the next path goes on.
  struct stat status;
  ASSERT_EQ(stat("/proc/self/mem", &status), 0);
  ASSERT_TRUE(S_ISREG(status.st_mode));
  TempDir dir;
  WriteFile(dir / "z", "z");
  const RunResult run = Digest(dir.path(), {"/proc/self/mem", "z"});
  EXPECT_EQ(run.out, Line("sha256sum", "z", "z"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(FileHash, NoMatchPrintsNothingAndLeavesStandardInputAlone) {
  TempDir dir;
  const RunResult run =
      Digest(dir.path(), {"nothing*", "missing"}, "sha256sum", {.timeout_ms = 5000});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
}

// Past 4 GiB, sparse: compared with OpenSSL's own command on the same file.
// On a 32-bit machine without 64-bit file offsets the file could not even
// be made, and the binary would skip it as unreadable (EOVERFLOW).
TEST(FileHash, SparseFileLargerThanFourGiB) {
  TempDir dir;
  const std::string path = dir / "sparse";
  WriteFile(path, "head");
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 8193;
  const auto size = static_cast<off_t>(kSize);
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(status.st_size), kSize);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
  close(fd);

  const RunResult run =
      Digest(dir.path(), {"sparse"}, "sha256sum", {.timeout_ms = 120000});
  ASSERT_FALSE(run.timed_out);

  FILE* openssl =
      popen(("openssl dgst -sha256 -r '" + path + "'").c_str(), "r");
  ASSERT_NE(openssl, nullptr);
  char buffer[256] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, openssl);
  ASSERT_EQ(pclose(openssl), 0);
  const std::string reference(buffer, n);  // "hex *path\n"
  ASSERT_GE(reference.size(), 64u);
  EXPECT_EQ(run.out, reference.substr(0, 64) + "  sparse\n");
}

}  // namespace
}  // namespace ninesum
