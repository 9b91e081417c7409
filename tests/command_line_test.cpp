// The command line as the binary answers it: a help request or a rejected
// option writes the message and the usage text to standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

using testing::Usage;
using Strings = std::vector<std::string>;

struct CommandLineCase {
  Strings argv;  // with the program name
  std::string err;
  int status;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.argv);
}

class CommandLineRejected : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineRejected, WritesMessageAndUsage) {
  const CommandLineCase& c = GetParam();
  const testing::RunResult run =
      testing::RunProgram(testing::BinaryPath(), c.argv);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

CommandLineCase Rejects(Strings argv, const std::string& message) {
  return {argv, message + "\n" + Usage(argv[0]), 2};
}

CommandLineCase Helps(Strings argv) { return {argv, Usage(argv[0]), 0}; }

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRejected,
    ::testing::Values(
        Helps({"ninesum", "-h"}), Helps({"ninesum", "-help"}),
        Helps({"ninesum", "--help"}), Helps({"ninesum", "-help=x"}),
        Helps({"ninesum", "-h="}), Helps({"./sha256sum", "-h", "-x"}),
        Helps({"", "-h"}),
        Rejects({"ninesum", "-hx"}, "flag provided but not defined: -hx"),
        Rejects({"ninesum", "-Help"}, "flag provided but not defined: -Help"),
        Rejects({"ninesum", "-Author"},
                "flag provided but not defined: -Author"),
        // Names match whole: neither a longer name nor an abbreviation.
        Rejects({"ninesum", "-authorship"},
                "flag provided but not defined: -authorship"),
        Rejects({"ninesum", "-author_=1"},
                "flag provided but not defined: -author_"),
        Rejects({"ninesum", "-installx", "d"},
                "flag provided but not defined: -installx"),
        Rejects({"ninesum", "-auth"}, "flag provided but not defined: -auth"),
        Rejects({"./sha256sum", "-x", "-h"},
                "flag provided but not defined: -x"),
        Rejects({"ninesum", "--x=1"}, "flag provided but not defined: -x"),
        Rejects({"ninesum", "---x"}, "bad flag syntax: ---x"),
        Rejects({"ninesum", "---"}, "bad flag syntax: ---"),
        Rejects({"ninesum", "-=x"}, "bad flag syntax: -=x"),
        Rejects({"ninesum", "--=x"}, "bad flag syntax: --=x"),
        Rejects({"ninesum", "-="}, "bad flag syntax: -="),
        Rejects({"ninesum", "-install"}, "flag needs an argument: -install"),
        Rejects({"ninesum", "-author", "-install"},
                "flag needs an argument: -install"),
        Rejects({"ninesum", "-author=yes"},
                "invalid boolean value \"yes\" for -author: parse error"),
        Rejects({"ninesum", "-author="},
                "invalid boolean value \"\" for -author: parse error"),
        Rejects({"ninesum", "-author= true"},
                "invalid boolean value \" true\" for -author: parse error"),
        Rejects({"ninesum", "-author=tRUE"},
                "invalid boolean value \"tRUE\" for -author: parse error"),
        // The quoted form: a tab, a quote, a backslash, 0xFF, a control
        // character, U+00A0 (not printable), printable Chinese, U+1F600
        // (printable), U+E0001 (a format character above U+FFFF).
        Rejects({"ninesum",
                 "-author=a\tb\"c\\d\xff\x1b"
                 "\xc2\xa0\xe4\xb8\xad\xf0\x9f\x98\x80"
                 "\xf3\xa0\x80\x81"},
                "invalid boolean value \"a\\tb\\\"c\\\\d\\xff\\x1b\\u00a0"
                "\xe4\xb8\xad\xf0\x9f\x98\x80\\U000e0001\" for -author: "
                "parse error"),
        // \u up to U+FFFF, \U past it: U+FFFF and the unassigned U+1000C
        // are not printable; U+10000 is a letter.
        Rejects({"ninesum",
                 "-author=\xef\xbf\xbf\xf0\x90\x80\x8c"
                 "\xf0\x90\x80\x80"},
                "invalid boolean value \"\\uffff\\U0001000c"
                "\xf0\x90\x80\x80\" for -author: parse error"),
        Rejects({"ninesum", "-author=\x7f\xed\xa0\x80\xc0\xaf"},
                "invalid boolean value \"\\x7f\\xed\\xa0\\x80\\xc0\\xaf\" for "
                "-author: parse error"),
        Rejects({"", "-x"}, "flag provided but not defined: -x")));

// A failed write of the message or the usage text changes neither the rest
// nor the status; a reader gone ends the run by SIGPIPE at the first write,
// unless that is ignored.
TEST(Options, FailedWritesToStandardErrorKeepTheStatus) {
  const std::function<void()> readerless = [] {
    testing::ToPipeWithoutReader(STDERR_FILENO);
  };
  const struct {
    std::string what;
    std::function<void()> in_child;
    int rejected, helped;  // the statuses after "-x" and after "-h"
  } cases[] = {
      {"closed", [] { close(STDERR_FILENO); }, 2, 0},
      {"reader gone", readerless, 128 + SIGPIPE, 128 + SIGPIPE},
      {"reader gone, SIGPIPE ignored",
       [readerless] {
         signal(SIGPIPE, SIG_IGN);
         readerless();
       },
       2, 0},
  };
  for (const auto& c : cases) {
    for (const auto& [option, status] :
         {std::pair{"-x", c.rejected}, std::pair{"-h", c.helped}}) {
      const testing::RunResult run = testing::RunProgram(
          testing::BinaryPath(), {"ninesum", option, "md5sum"},
          {.in_child = c.in_child});
      EXPECT_EQ(run.out, "") << c.what << ", " << option;
      EXPECT_EQ(run.status, status) << c.what << ", " << option;
    }
  }
}

TEST(Options, EmptyArgumentVectorParsesAsNoOptions) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot start a program with argc == 0";
  }
  // A parent may exec with argc == 0; then there is nothing to parse, and
  // with no algorithm named the run ends quietly.
  const testing::RunResult run =
      testing::RunProgram(testing::BinaryPath(), {}, testing::kInputNeverEnds);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace ninesum
