// UTF-8 decoding of one character, and the two character properties the
// program needs: White_Space and "printable" (letter, mark, number,
// punctuation, symbol).
#pragma once

#include <cstddef>
#include <string_view>

namespace ninesum {

struct DecodedChar {
  char32_t code_point;  // U+FFFD when !valid
  size_t length;        // bytes taken: 1 when !valid
  bool valid;
};

// Decodes the character that starts at `text[pos]` (pos < text.size()).
// Overlong forms, surrogates, values past U+10FFFF and cut-off sequences
// are invalid; an invalid start byte is taken as a character by itself.
DecodedChar DecodeUtf8(std::string_view text, size_t pos);

// The Unicode White_Space property. Constant, so that faster forms of it
// can be checked against it as they are compiled.
constexpr bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// General category L, M, N, P or S (from the generated table).
bool IsPrintable(char32_t code_point);

}  // namespace ninesum
