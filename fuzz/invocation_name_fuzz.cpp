// The invocation name is the base name less its last extension: put back
// the extension and the rest of the path around it, and the input returns.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string name = ninesum::InvocationName(path);

  const size_t last = path.find_last_not_of('/');
  if (path.empty()) {
    if (!name.empty()) std::abort();  // base name "."
    return 0;
  }
  if (last == std::string_view::npos) {
    if (name != "/") std::abort();
    return 0;
  }
  // Without its trailing slashes the path ends in the base name: the name,
  // then an extension that is "." and bytes without "." or "/", or nothing.
  const std::string_view stem = path.substr(0, last + 1);
  const size_t slash = stem.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? stem : stem.substr(slash + 1);
  if (!base.starts_with(name)) std::abort();
  const std::string_view extension = base.substr(name.size());
  if (extension.empty()) {
    if (base.find('.') != std::string_view::npos) std::abort();
  } else if (extension[0] != '.' ||
             extension.find('.', 1) != std::string_view::npos) {
    std::abort();
  }
  if (name.find('/') != std::string::npos) std::abort();
  return 0;
}
