// When libgcrypt refuses a digest (a FIPS mode, a failed self-test, no
// memory), the program says so, with libgcrypt's reason, in an error line
// that begins with argv[0] and exits 1 with no digest line and without
// reading, for a file and for standard input alike; the rows
// that OpenSSL serves go on working. The refusal comes through the open
// seam, so the system's libgcrypt stays as it is.
#include "digest/gcrypt_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "cli/dispatch.h"
#include "digest/algorithms.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

// The code the seam refuses with; a plain function has nowhere else to
// keep it.
gcry_error_t refusal = 0;

gcry_error_t Refuse(gcry_md_hd_t*, int, unsigned) { return refusal; }

constexpr char kProgram[] = "./argv0";

// Runs the dispatch with `arguments` (a row's name first) in a child whose
// standard input is `input` and whose standard output goes to `out`, with
// libgcrypt refusing every digest with `code`. A child still reading an
// input that never ends is stopped by its alarm.
void RefusedRun(std::vector<std::string> arguments, const char* input,
                const std::string& out, gcry_error_t code) {
  refusal = code;
  gcrypt_open = Refuse;
  alarm(5);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = open(input, O_RDONLY);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || in < 0 ||
      dup2(in, STDIN_FILENO) < 0) {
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
  // The reason is libgcrypt's own text for the code it gave.
  const std::pair<gcry_error_t, std::string> refusals[] = {
      {gcry_error(GPG_ERR_NOT_OPERATIONAL), "Not operational"},
      {gcry_error_from_errno(ENOMEM), "Cannot allocate memory"},
  };
  for (const HashRow& row : HashNames) {
    const std::string name(row.name);
    const bool refused = std::string_view(row.ops->library) == "libgcrypt";
    // A file, then standard input. A refused row gets inputs that never
    // end: the refusal is known before the first read.
    for (const bool file_mode : {true, false}) {
      std::vector<std::string> arguments = {name};
      if (file_mode) arguments.push_back(refused ? "/dev/zero" : dir / "data");
      const char* input = refused ? "/dev/zero" : "/dev/null";
      if (!refused) {
        // OpenSSL's rows need nothing of libgcrypt.
        EXPECT_EXIT(RefusedRun(arguments, input, dir / "out",
                               refusals[0].first),
                    ::testing::ExitedWithCode(0), "^$")
            << name << file_mode;
        EXPECT_EQ(testing::ReadFile(dir / "out"),
                  file_mode ? StrHash(name, "abc") + "  " + dir / "data" + "\n"
                            : StrHash(name, "") + "\n")
            << name << file_mode;
        continue;
      }
      for (const auto& [code, reason] : refusals) {
        EXPECT_EXIT(RefusedRun(arguments, input, dir / "out", code),
                    ::testing::ExitedWithCode(1),
                    "^\\./argv0: [A-Z0-9-]+ digest unavailable: libgcrypt: " +
                        reason + "\n$")
            << name << file_mode << reason;
        EXPECT_EQ(testing::ReadFile(dir / "out"), "") << name << file_mode;
      }
    }
  }
}

}  // namespace
}  // namespace ninesum
