/*
 * Builds the quoted form of a rejected option value by walking it one decoded UTF-8 unit at a
 * time. For each unit it chooses, in a fixed order, between keeping the bytes as they are and
 * writing a backslash escape, with snprintf forming the numeric escapes.
 */
#include "cli/quote.h"

#include <cstdio>

#include "common/utf8.h"

namespace ninesum {
namespace {

// snprintf returns the length of the text it formed; the widest format, \U with eight hex digits,
// is ten characters and fits the 16-byte buffer.
void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<size_t>(n));
}

// A result of '\0' means there is no letter escape, so other control characters fall through to
// the \x form.
char ControlLetter(char32_t c) {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return '\0';
  }
}

}  // namespace

std::string QuoteValue(std::string_view value) {
  std::string out = "\"";
  for (size_t pos = 0; pos < value.size();) {
    const DecodedChar c = DecodeUtf8(value, pos);
    const unsigned code = c.code_point;
    if (!c.valid) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned char>(value[pos]));
    } else if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == ' ' || IsPrintable(code)) {
      out.append(value.substr(pos, c.length));
    } else if (ControlLetter(code) != '\0') {
      out += '\\';
      out += ControlLetter(code);
    } else if (code < 0x20 || code == 0x7F) {
      AppendEscape(out, "\\x%02x", code);
    } else if (code <= 0xFFFF) {
      AppendEscape(out, "\\u%04x", code);
    } else {
      AppendEscape(out, "\\U%08x", code);
    }
    pos += c.length;
  }
  out += '"';
  return out;
}

}  // namespace ninesum
