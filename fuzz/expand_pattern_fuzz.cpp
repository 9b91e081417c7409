// ExpandPattern and GetFileList over a small fixed tree. Arguments are
// kept inside the tree (no leading "/", no ".." element) so that a run
// never wanders over the whole file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "digest/glob.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// Creates a directory or an empty file. Errors are ignored, and the file descriptor is closed at
// once.
void Make(const std::string& path, bool directory) {
  if (directory) {
    mkdir(path.c_str(), 0755);
  } else {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
}

// Rejects absolute arguments and any element that is exactly "..". "a/../b" fails at its second
// element, while "a..b" passes. For the last element, slash is npos, so substr takes the rest of
// the argument.
bool InsideTheTree(std::string_view argument) {
  if (argument.starts_with('/')) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = argument.find('/', start);
    if (argument.substr(start, slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// lstat does not follow links, so the dangling symlink counts as existing.
bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Any of these bytes makes an argument a pattern instead of a plain path.
bool HasSpecialByte(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

// mkdtemp rewrites the XXXXXX in place, so this has to be a writable array.
char tree_root[] = "/tmp/ninesum-expand-fuzz-XXXXXX";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Runs once, before any input. chdir makes every relative argument resolve inside the new tree.
  if (mkdtemp(tree_root) == nullptr || chdir(tree_root) != 0) std::abort();
  // The error_code overload keeps a failed removal at exit from throwing.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(tree_root, ignored);
  });
  // The names cover brackets, a space, a leading dot, invalid UTF-8 and nested repeats of one
  // name.
  for (const char* directory :
       {"sub", "sub/deeper", ".d", "a[1]", "x y", "\xff\xfe", "e", "e/e"}) {
    Make(directory, true);
  }
  for (const char* file :
       {"a.txt", "b.txt", "B.txt", ".h.txt", "a1.txt", "a[1].txt", "a\\b", "ab",
        "-", "sub/x.txt", "sub/deeper/y", ".d/x.txt", "x y/z",
        "\xff\xfe/\xe4\xb8\xad.txt", "e/e/e", "\xc3\xa9", "a\xff"}) {
    Make(file, false);
  }
  // One link points to a directory, one points to nothing, and one aliases a file.
  symlink("sub", "link");
  symlink("missing", "dangling");
  symlink("a.txt", "e/alias");
  return 0;
}

// NUL bytes separate the arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Takes at most 8 pieces. A piece outside the tree is skipped, but still consumed.
  while (!input.empty() && arguments.size() < 8) {
    const size_t end = input.find('\0');
    if (InsideTheTree(input.substr(0, end))) {
      arguments.emplace_back(input.substr(0, end));
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  std::vector<std::string> pooled;
  for (const std::string& argument : arguments) {
    const std::vector<std::string> paths =
        ninesum::ExpandPattern(argument, 0).paths;
    if (!HasSpecialByte(argument)) {
      // A plain path comes back as typed exactly when it exists.
      Check(paths.size() == (Exists(argument) ? 1u : 0u));
      if (!paths.empty()) Check(paths[0] == argument);
    } else {
      const std::string last = argument.substr(argument.rfind('/') + 1);
      for (const std::string& path : paths) {
        Check(Exists(path));
        Check(ninesum::CleanPath(path) == path);
        const std::string base = path.substr(path.rfind('/') + 1);
        Check(base != "." && base != "..");
        Check(ninesum::MatchName(last, base));
      }
    }
    pooled.insert(pooled.end(), paths.begin(), paths.end());
  }

  // The list is the pooled paths, sorted as unsigned bytes, each once.
  std::sort(pooled.begin(), pooled.end());
  pooled.erase(std::unique(pooled.begin(), pooled.end()), pooled.end());
  // Sorting and unique make pooled the set of all expansions, which GetFileList must reproduce
  // exactly.
  Check(ninesum::GetFileList(arguments).paths == pooled);
  return 0;
}
