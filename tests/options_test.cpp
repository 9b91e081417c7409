/*
 * Checks ParseCommandLine against a table of argument lists, each run as its own parameterized
 * test. Every row must give a kOptions outcome whose author flag, install path and leftover
 * arguments equal the row's expectations. The rows fix the parser's rules: a later flag overrides
 * an earlier one, -install takes the next word even when it looks like a flag, and options stop at
 * "--", "-", an empty word or the first plain word.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ninesum {
namespace {

using Kind = ParseOutcome::Kind;
using Strings = std::vector<std::string>;

// One table row: the words after the program name, then the author flag, install path and leftover
// arguments expected back.
struct ParseCase {
  Strings args;  // without the program name
  bool author;
  std::string install;
  Strings arguments;
};

// GoogleTest calls this to show a failing row, so only its input words appear and not the struct's
// raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class ParseAccepted : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccepted, LeavesTheValues) {
  const ParseCase& c = GetParam();
  // The views point into c.args, which the test parameter keeps alive for the whole test.
  const std::vector<std::string_view> args(c.args.begin(), c.args.end());
  const ParseOutcome outcome = ParseCommandLine(args);
  // ASSERT ends the test on any other outcome kind, so a rejected parse never reaches the field
  // checks; the parser's error text is printed with the failure.
  ASSERT_EQ(outcome.kind, Kind::kOptions) << outcome.error;
  EXPECT_EQ(outcome.options.AuthorFlag, c.author);
  EXPECT_EQ(outcome.options.InstallPath, c.install);
  EXPECT_EQ(outcome.options.Arguments, c.arguments);
}

// Two rows traced: {"-author", "true"} leaves "true" as an argument, because a boolean takes a
// value only after "=". {"--", "--", "x"} drops the first "--" and keeps the second as an
// argument.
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

}  // namespace
}  // namespace ninesum
