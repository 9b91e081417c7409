// File arguments as glob patterns, expanded by the program itself: the
// pattern language of one element, the expansion of one argument, and the
// pooled, sorted, duplicate-free path list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "digest/digest_ops.h"

namespace ninesum {

// The paths of an expansion, or what stopped it: a directory that could not
// be opened for want of a descriptor or of kernel memory, or a plain path
// that could not be examined for want of kernel memory (what: the directory
// or the path; reason: the system's text). The paths are then empty, since
// a part of them would pass for the whole. A directory or path missing or
// closed to us only contributes nothing, and stops nothing.
struct FileList {
  std::vector<std::string> paths;
  DigestError error;
};

// The nesting level at which ExpandPattern gives nothing at once.
inline constexpr int kMaxNesting = 10000;

// Whether one element (no "/" in it) is well formed: every "\" escapes a
// byte, every class is closed, has an item before its "]", no item or
// range end is an unescaped "-" or "]", and its characters are valid UTF-8.
bool ElementWellFormed(std::string_view element);

// Whether `name` matches the element, by run placement: a
// run (the stretch between two stars) is taken at the first position where
// it fits, and never moved again. A malformed element matches nothing.
// Cost: at most proportional to name length times element length.
bool MatchName(std::string_view element, std::string_view name);

// The paths that one argument names at the given nesting level (0 from
// GetFileList), in no particular order; possibly none. A plain path (no
// "*", "?", "[" or "\") is given as typed when lstat finds it; a pattern's
// matches are directory, "/", name, cleaned lexically.
FileList ExpandPattern(std::string_view argument, int level);

// Every argument expanded, pooled, sorted as unsigned bytes and freed of
// duplicates; the first argument whose expansion was stopped stops it all.
FileList GetFileList(const std::vector<std::string>& arguments);

}  // namespace ninesum
