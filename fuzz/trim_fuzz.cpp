// The trim against a plain model: decode the whole text from the front and
// keep everything from the first to the last character that is not white.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/trim.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ninesum::DecodedChar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = ninesum::TrimWhiteSpace(text);

  // A sub-span of the input, not a copy.
  if (trimmed.data() < text.data() ||
      trimmed.data() + trimmed.size() > text.data() + text.size()) {
    std::abort();
  }
  if (!trimmed.empty() && ninesum::TrimWhiteSpace(trimmed) != trimmed) {
    std::abort();
  }

  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = ninesum::DecodeUtf8(text, pos);
    if (!c.valid || !ninesum::IsWhiteSpace(c.code_point)) {
      if (begin == text.size()) begin = pos;
      end = pos + c.length;
    }
    pos += c.length;
  }
  const std::string_view expected =
      begin < end ? text.substr(begin, end - begin) : std::string_view();
  if (trimmed.size() != expected.size()) std::abort();
  if (!expected.empty() && trimmed.data() != expected.data()) std::abort();
  return 0;
}
