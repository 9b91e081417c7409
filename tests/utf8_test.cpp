/*
 * Checks DecodeUtf8 against a table of byte strings, each with its expected decoding at offset 0.
 * Checks IsPrintable against a set of characters that must count as printable and a set that must
 * not.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ninesum {
namespace {

// The first field is the input, and the other three are what decoding its first character must
// yield.
struct DecodeCase {
  std::string bytes;
  char32_t code_point;
  size_t length;
  bool valid;
};

TEST(DecodeUtf8, ValidAndInvalidForms) {
  // Valid rows sit at the edges of each length and of the surrogate gap. Every malformed row
  // expects U+FFFD with length 1, so a bad sequence consumes only its lead byte. For example,
  // "\xe3\x80" "A" gives length 1, and the next decode starts at 0x80.
  const DecodeCase cases[] = {
      {"A", 'A', 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // stray continuation
      {"\xc0\xaf", 0xFFFD, 1, false},          // overlong
      {"\xc1\xbf", 0xFFFD, 1, false},          // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},      // overlong
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xff", 0xFFFD, 1, false},
      // Every continuation byte is 0x80 to 0xBF, not only the second.
      {"\xe2\x80\xc0", 0xFFFD, 1, false},
      {"\xf0\x90\xc0\x80", 0xFFFD, 1, false},
      {"\xf0\x90\x80\xc0", 0xFFFD, 1, false},
      {"\xe3\x80", 0xFFFD, 1, false},          // cut off
      {"\xe3\x80" "A", 0xFFFD, 1, false},      // interrupted
  };
  for (const DecodeCase& c : cases) {
    const DecodedChar d = DecodeUtf8(c.bytes, 0);
    // Each field is checked on its own, and the escaped input is printed, so a failure shows which
    // part differed for which bytes.
    EXPECT_EQ(d.code_point, c.code_point) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(IsPrintable, LettersMarksNumbersPunctuationSymbolsOnly) {
  // Combining marks, fullwidth forms and characters beyond U+FFFF are included, along with ASCII.
  for (char32_t c : {U'a', U'Z', U'0', U'!', U'~', U'\u00e9', U'\u0301',
                     U'\u4e2d', U'\uff1a', U'\U0001F600', U'\U00020000'}) {
    EXPECT_TRUE(IsPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Controls, separators, format characters, private use, unassigned.
  for (char32_t c : {U'\0', U' ', U'\x7f', U'\u0085', U'\u00a0', U'\u00ad',
                     U'\u200b', U'\u2028', U'\ue000', U'\U000E0001',
                     U'\U0010FFFF', char32_t{0x0378}}) {
    // On failure, std::hex prints the code point in hexadecimal.
    EXPECT_FALSE(IsPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace ninesum
