// What a digest opens of the machine it runs on: the files it is given
// and nothing else, on every row, for standard input and for a file. A
// library that reads a setting of its own (a FIPS switch, a list of
// processor features) would make the digest depend on the host.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "digest/algorithms.h"
#include "run_binary.h"
#include "syscall_faults.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

using testing::Call;
using testing::FaultRun;

TEST(OpenedFiles, OnlyThoseNamed) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "a", "a");
  for (const HashRow& row : HashNames) {
    for (const bool file_mode : {false, true}) {
      std::vector<std::string> argv = {"ninesum", std::string(row.name)};
      std::vector<std::string> expected;
      if (file_mode) {
        argv.push_back(dir / "a");
        expected.push_back(dir / "a");
      }
      const std::optional<FaultRun> run =
          testing::RunWithFaults(testing::BinaryPath(), argv, {.input = "a"},
                                 [](const testing::SystemCall&) { return 0; });
      if (!run) GTEST_SKIP() << "no seccomp notifications here";
      std::vector<std::string> opened;
      for (const testing::SystemCall& call : run->calls) {
        if (call.call == Call::kOpen) opened.push_back(call.target);
      }
      EXPECT_EQ(opened, expected) << row.name << " " << file_mode;
      EXPECT_EQ(
          run->result.out,
          StrHash(row.name, "a") + (file_mode ? "  " + dir / "a" + "\n" : "\n"))
          << row.name << " " << file_mode;
      EXPECT_EQ(run->result.status, 0) << row.name << " " << file_mode;
    }
  }
}

}  // namespace
}  // namespace ninesum
