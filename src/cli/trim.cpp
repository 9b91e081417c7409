#include "cli/trim.h"

#include "common/utf8.h"

namespace ninesum {
namespace {

// The length of the white-space character that ends `text`, or 0. Every
// white-space character starts with a byte that no valid sequence can hold
// after its first byte, so matching a complete encoding at the end agrees
// with decoding from the front.
size_t TrailingWhiteSpace(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const DecodedChar c = DecodeUtf8(text, text.size() - length);
    if (c.valid && c.length == length) {
      return IsWhiteSpace(c.code_point) ? length : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedChar c = DecodeUtf8(text, 0);
    if (!c.valid || !IsWhiteSpace(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (const size_t length = TrailingWhiteSpace(text)) {
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace ninesum
