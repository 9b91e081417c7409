// Properties of lexical cleaning that every result must have.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = ninesum::CleanPath(path);

  if (cleaned.empty()) std::abort();
  if (ninesum::CleanPath(cleaned) != cleaned) std::abort();
  if (path.starts_with('/') != cleaned.starts_with('/')) std::abort();
  if (cleaned.find("//") != std::string::npos) std::abort();
  if (cleaned.size() > 1 && cleaned.ends_with('/')) std::abort();

  // No "." element (the bare result "." aside), and ".." only as a leading
  // run of a relative path: after the root, or after a name, it is gone.
  bool name_seen = cleaned.starts_with('/');
  std::string_view rest = cleaned;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (element.empty()) std::abort();
    if (element == "." && cleaned != ".") std::abort();
    if (element == ".." && name_seen) std::abort();
    if (element != "..") name_seen = true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Cleaning never invents a byte: the result is no longer than the input,
  // except that an empty input becomes ".".
  if (cleaned.size() > path.size() && !(cleaned == "." && path.empty())) {
    std::abort();
  }
  return 0;
}
