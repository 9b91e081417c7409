// File arguments as glob patterns, expanded by the program itself: the
// pattern language of one element, the expansion of one argument, and the
// pooled, sorted, duplicate-free path list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ninesum {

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
std::vector<std::string> ExpandPattern(std::string_view argument, int level);

// Every argument expanded, pooled, sorted as unsigned bytes and freed of
// duplicates.
std::vector<std::string> GetFileList(const std::vector<std::string>& arguments);

}  // namespace ninesum
