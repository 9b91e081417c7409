// When libgcrypt refuses a digest (a FIPS mode, a failed self-test), the
// program says so in an error line that begins with argv[0] and exits 1
// with no digest line, for a file and for standard input alike; the rows
// that OpenSSL serves go on working. The refusal comes through the open
// seam, so the system's libgcrypt stays as it is.
#include "digest/gcrypt_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/dispatch.h"
#include "digest/algorithms.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

gcry_error_t Refuse(gcry_md_hd_t*, int, unsigned) {
  return gcry_error(GPG_ERR_NOT_OPERATIONAL);
}

constexpr char kProgram[] = "./argv0";

// Runs the dispatch with `arguments` (a row's name first) in a child whose
// standard input is empty and whose standard output goes to `out`, with
// libgcrypt refusing every digest.
void RefusedRun(std::vector<std::string> arguments, const std::string& out) {
  gcrypt_open = Refuse;
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int empty = open("/dev/null", O_RDONLY);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || empty < 0 ||
      dup2(empty, STDIN_FILENO) < 0) {
    _exit(3);
  }
  Options options;
  options.Arguments = std::move(arguments);
  _exit(Dispatch(std::move(options), kProgram));
}

TEST(GcryptOpsDeathTest, RefusedDigestExitsWithoutALine) {
  // Forked, not re-run: the child must see this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  const testing::TempDir dir;
  testing::WriteFile(dir / "data", "abc");
  for (const HashRow& row : HashNames) {
    const std::string name(row.name);
    // A file, then standard input (empty here).
    for (const bool file_mode : {true, false}) {
      std::vector<std::string> arguments = {name};
      if (file_mode) arguments.push_back(dir / "data");
      const std::string expected =
          file_mode ? StrHash(name, "abc") + "  " + dir / "data" + "\n"
                    : StrHash(name, "") + "\n";
      if (std::string_view(row.ops->library) == "libgcrypt") {
        EXPECT_EXIT(RefusedRun(arguments, dir / "out"),
                    ::testing::ExitedWithCode(1),
                    "^\\./argv0: [A-Z0-9-]+ digest unavailable: libgcrypt: "
                    ".+\n$")
            << name << file_mode;
        EXPECT_EQ(testing::ReadFile(dir / "out"), "") << name << file_mode;
      } else {
        // OpenSSL's rows need nothing of libgcrypt.
        EXPECT_EXIT(RefusedRun(arguments, dir / "out"),
                    ::testing::ExitedWithCode(0), "^$")
            << name << file_mode;
        EXPECT_EQ(testing::ReadFile(dir / "out"), expected) << name << file_mode;
      }
    }
  }
}

}  // namespace
}  // namespace ninesum
