/*
 * Cleans a path on its text alone: splits it at each slash, keeps a stack of elements that ".."
 * pops, then joins the stack with single slashes behind one leading "/" when the input had one.
 */
#include "common/path.h"

#include <vector>

namespace ninesum {

std::string CleanPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view()
                                           : path.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels only a real element; on a relative path it stays, so "../a/../.." keeps
      // "../..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    kept.push_back(element);
  }

  std::string cleaned(absolute ? 1 : 0, '/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  return cleaned.empty() ? std::string(".") : cleaned;
}

}  // namespace ninesum
