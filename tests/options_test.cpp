#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace ninesum {
namespace {

using Kind = ParseOutcome::Kind;
using Strings = std::vector<std::string>;

struct ParseCase {
  Strings args;  // without the program name
  bool author;
  std::string install;
  Strings arguments;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class ParseAccepted : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccepted, LeavesTheValues) {
  const ParseCase& c = GetParam();
  const std::vector<std::string_view> args(c.args.begin(), c.args.end());
  const ParseOutcome outcome = ParseCommandLine(args);
  ASSERT_EQ(outcome.kind, Kind::kOptions) << outcome.error;
  EXPECT_EQ(outcome.options.AuthorFlag, c.author);
  EXPECT_EQ(outcome.options.InstallPath, c.install);
  EXPECT_EQ(outcome.options.Arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ParseAccepted,
    ::testing::Values(
        ParseCase{{}, false, "", {}},
        ParseCase{{"-author"}, true, "", {}},
        ParseCase{{"--author"}, true, "", {}},
        ParseCase{{"-author=true"}, true, "", {}},
        ParseCase{{"-author=1"}, true, "", {}},
        ParseCase{{"-author=T"}, true, "", {}},
        ParseCase{{"-author=t"}, true, "", {}},
        ParseCase{{"-author=TRUE"}, true, "", {}},
        ParseCase{{"-author=True"}, true, "", {}},
        ParseCase{{"-author=False"}, false, "", {}},
        ParseCase{{"-author=0"}, false, "", {}},
        ParseCase{{"-author", "-author=f"}, false, "", {}},
        ParseCase{{"-author", "-author=F"}, false, "", {}},
        ParseCase{{"-author", "-author=FALSE"}, false, "", {}},
        ParseCase{{"-author", "true"}, true, "", {"true"}},
        ParseCase{{"-author=true", "-author=false"}, false, "", {}},
        ParseCase{{"-install", "dir"}, false, "dir", {}},
        ParseCase{{"-install=dir"}, false, "dir", {}},
        ParseCase{{"--install", "dir"}, false, "dir", {}},
        ParseCase{{"-install", "-author"}, false, "-author", {}},
        ParseCase{{"-install", "-h"}, false, "-h", {}},
        ParseCase{{"-install", "--"}, false, "--", {}},
        ParseCase{{"-install", ""}, false, "", {}},
        ParseCase{{"-install="}, false, "", {}},
        ParseCase{{"-install=a=b"}, false, "a=b", {}},
        ParseCase{{"-install", "a", "-install", "b"}, false, "b", {}},
        ParseCase{{"--", "-author"}, false, "", {"-author"}},
        ParseCase{{"--", "--", "x"}, false, "", {"--", "x"}},
        ParseCase{{"-", "-author"}, false, "", {"-", "-author"}},
        ParseCase{{"", "-author"}, false, "", {"", "-author"}},
        ParseCase{{"file", "-author"}, false, "", {"file", "-author"}},
        ParseCase{{"-author", "-install", "d", "sha1sum", "x"},
                  true,
                  "d",
                  {"sha1sum", "x"}}));

// The listing that follows the header, the same after an error and after
// a help request.
const std::string kListing = "  -author\n    \t\n  -install string\n    \t\n";

struct CommandLineCase {
  Strings argv;  // with the program name
  std::string err;
  int status;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.argv);
}

class CommandLineRejected : public ::testing::TestWithParam<CommandLineCase> {
};

TEST_P(CommandLineRejected, WritesMessageAndUsage) {
  const CommandLineCase& c = GetParam();
  const testing::RunResult run =
      testing::RunProgram(testing::BinaryPath(), c.argv);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n" + kListing;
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
        Rejects({"ninesum", "-author=a\tb\"c\\d\xff\x1b"
                            "\xc2\xa0\xe4\xb8\xad\xf0\x9f\x98\x80"
                            "\xf3\xa0\x80\x81"},
                "invalid boolean value \"a\\tb\\\"c\\\\d\\xff\\x1b\\u00a0"
                "\xe4\xb8\xad\xf0\x9f\x98\x80\\U000e0001\" for -author: "
                "parse error"),
        // \u up to U+FFFF, \U past it: U+FFFF and the unassigned U+1000C
        // are not printable; U+10000 is a letter.
        Rejects({"ninesum", "-author=\xef\xbf\xbf\xf0\x90\x80\x8c"
                            "\xf0\x90\x80\x80"},
                "invalid boolean value \"\\uffff\\U0001000c"
                "\xf0\x90\x80\x80\" for -author: parse error"),
        Rejects({"ninesum", "-author=\x7f\xed\xa0\x80\xc0\xaf"},
                "invalid boolean value \"\\x7f\\xed\\xa0\\x80\\xc0\\xaf\" for "
                "-author: parse error"),
        Rejects({"", "-x"}, "flag provided but not defined: -x")));

TEST(Options, EmptyArgumentVectorParsesAsNoOptions) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "qemu-user cannot start a program with argc == 0";
  }
  // A parent may exec with argc == 0; then there is nothing to parse, and
  // with no algorithm named the run ends quietly.
  const testing::RunResult run = testing::RunProgram(
      testing::BinaryPath(), {}, {.keep_input_open = true, .timeout_ms = 5000});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace ninesum
