#include "cli/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace ninesum {
namespace {

TEST(TrimWhiteSpace, BothEndsOnly) {
  const struct {
    std::string input;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"hello\n", "hello"},
      {"a b\r\n", "a b"},
      {"\n\n  a \t b  \n\n", "a \t b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                  // U+00A0
      {"\xe3\x80\x80x\xe2\x80\xa8", "x"},          // U+3000, U+2028
      {"\xc2\x85\xe1\x9a\x80x\xe2\x80\x8a", "x"},  // U+0085, U+1680, U+200A
      {"\xe2\x80\xafx\xe2\x81\x9f\xe2\x80\xa9", "x"},  // U+202F, U+205F, U+2029
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B
      {"\xa0x\xa0", "\xa0x\xa0"},  // lone bytes, not U+00A0
      {"\x85x\x85", "\x85x\x85"},
      {" \xc2 x \xc2", "\xc2 x \xc2"},  // cut-off sequences stop the trim
      {"x\xe3\x80", "x\xe3\x80"},
      {"\xc0\xa0x", "\xc0\xa0x"},         // overlong space
      {"\xc2\xc2\xa0", "\xc2"},           // a bad byte, then U+00A0
      {"\xe2\x80\xa8\xe2\x80\xa8", ""},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // NUL stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimWhiteSpace(c.input), c.trimmed)
        << ::testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace ninesum
