// The quoted form must be unambiguous: undoing its escapes gives back the
// value byte for byte, and nothing unprintable is left raw inside it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/quote.h"
#include "common/utf8.h"

namespace {

// Encodes a code point in 1 to 4 bytes. For example, U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 |
// 0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Accepts lowercase hex digits only. The callers below always pass 2, 4 or 8 digits.
std::optional<unsigned> Hex(std::string_view digits) {
  unsigned value = 0;
  for (const char d : digits) {
    if (d >= '0' && d <= '9') {
      value = value * 16 + static_cast<unsigned>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      value = value * 16 + static_cast<unsigned>(d - 'a' + 10);
    } else {
      return std::nullopt;  // uppercase digits are wrong too
    }
  }
  return value;
}

// Reverses the quoting and rejects any form that could not come from it. It rejects missing outer
// quotes, and any raw quote, control byte or DEL inside them.
std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
    return std::nullopt;
  }
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < quoted.size();) {
    const unsigned char c = static_cast<unsigned char>(quoted[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      out += quoted[i++];
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == quoted.size()) return std::nullopt;
    const char kind = quoted[i++];
    const std::string_view letters = "abfnrtv";
    const std::string_view controls = "\a\b\f\n\r\t\v";
    if (kind == '"' || kind == '\\') {
      out += kind;
    } else if (letters.find(kind) != std::string_view::npos) {
      out += controls[letters.find(kind)];
    } else {
      const size_t digits = kind == 'x'   ? 2
                            : kind == 'u' ? 4
                            : kind == 'U' ? 8
                                          : 0;
      // The full digit count must follow the escape letter, so "\x4" at the end is rejected.
      if (digits == 0 || quoted.size() - i < digits) return std::nullopt;
      const std::optional<unsigned> value = Hex(quoted.substr(i, digits));
      if (!value) return std::nullopt;
      i += digits;
      if (kind == 'x') {
        out += static_cast<char>(*value);
      } else {
        AppendUtf8(out, *value);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string quoted = ninesum::QuoteValue(value);
  // Invalid UTF-8 is always escaped, so the quoted form is valid UTF-8.
  for (size_t pos = 0; pos < quoted.size();) {
    const ninesum::DecodedChar c = ninesum::DecodeUtf8(quoted, pos);
    if (!c.valid) std::abort();
    pos += c.length;
  }
  // A rejected form (nullopt) never equals the value, so it also aborts.
  if (Unquote(quoted) != value) std::abort();
  return 0;
}
