// When libgcrypt refuses a digest (a FIPS mode, a failed self-test), the
// program says so and exits 1 with no digest line; the rows that OpenSSL
// serves go on working. The refusal comes through the open seam, so the
// system's libgcrypt stays as it is.
#include "digest/gcrypt_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "digest/algorithms.h"
#include "digest/file_hash.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

gcry_error_t Refuse(gcry_md_hd_t*, int, unsigned) {
  return gcry_error(GPG_ERR_NOT_OPERATIONAL);
}

// Runs FileHash under `row` for `file` in a child whose standard output
// goes to `out`, with libgcrypt refusing every digest.
void RefusedFileHash(std::string_view row, const std::string& file,
                     const std::string& out) {
  gcrypt_open = Refuse;
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
  FileHash(row, file);
  _exit(0);
}

TEST(GcryptOpsDeathTest, RefusedDigestExitsWithoutALine) {
  // Forked, not re-run: the child must see this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  const testing::TempDir dir;
  testing::WriteFile(dir / "data", "abc");
  for (const HashRow& row : HashNames) {
    if (std::string_view(row.ops->library) == "libgcrypt") {
      EXPECT_EXIT(RefusedFileHash(row.name, dir / "data", dir / "out"),
                  ::testing::ExitedWithCode(1),
                  "^ninesum: [A-Z0-9-]+ digest unavailable: libgcrypt: .+\n$")
          << row.name;
      EXPECT_EQ(testing::ReadFile(dir / "out"), "") << row.name;
    } else {
      // OpenSSL's rows need nothing of libgcrypt.
      EXPECT_EXIT(RefusedFileHash(row.name, dir / "data", dir / "out"),
                  ::testing::ExitedWithCode(0), "^$")
          << row.name;
      EXPECT_EQ(testing::ReadFile(dir / "out"),
                StrHash(row.name, "abc") + "  " + dir / "data" + "\n")
          << row.name;
    }
  }
}

}  // namespace
}  // namespace ninesum
