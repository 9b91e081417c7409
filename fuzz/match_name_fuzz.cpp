// MatchName and element validation on arbitrary elements and names, with
// properties any matcher of this language must have.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "digest/glob.h"

namespace {

// Every byte taken literally.
std::string Escaped(std::string_view text) {
  std::string element;
  for (const char c : text) {
    element += '\\';
    element += c;
  }
  return element;
}

size_t Characters(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    pos += ninesum::DecodeUtf8(text, pos).length;
  }
  return count;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

// The input is an element, a NUL byte and a name. Elements hold no "/"
// and names neither "/" nor NUL, so those bytes are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ninesum::ElementWellFormed;
  using ninesum::MatchName;
  std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  std::string element = input.substr(0, nul);
  std::string name = nul == std::string::npos ? "" : input.substr(nul + 1);
  std::erase(element, '/');
  std::erase(name, '/');
  std::erase(name, '\0');

  const bool well_formed = ElementWellFormed(element);
  const bool matches = MatchName(element, name);
  if (!well_formed) Check(!matches);
  if (element.empty()) Check(!matches);
  if (name.empty()) return 0;

  // A star in front never loses a match, nor one behind.
  if (well_formed && matches) {
    Check(MatchName("*" + element, name));
    Check(MatchName(element + "*", name));
  }
  const std::string literal = Escaped(name);
  Check(ElementWellFormed(literal));
  Check(MatchName(literal, name));
  Check(MatchName("*", name));
  Check(MatchName(std::string(Characters(name), '?'), name));
  Check(!MatchName(std::string(Characters(name) + 1, '?'), name));
  // The name's own halves, literal, as a prefix or a suffix.
  const std::string_view head =
      std::string_view(name).substr(0, name.size() / 2);
  const std::string_view tail = std::string_view(name).substr(name.size() / 2);
  Check(MatchName(Escaped(head) + "*", name));
  Check(MatchName("*" + Escaped(tail), name));
  Check(MatchName(Escaped(head) + "*" + Escaped(tail), name));
  // The literal element against the input's element text as a name.
  if (!element.empty() && element.find('\0') == std::string::npos) {
    Check(MatchName(literal, element) == (element == name));
  }
  return 0;
}
