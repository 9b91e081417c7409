// The exit statuses of the program, given once. Only main and the dispatch
// choose one.
#pragma once

namespace ninesum {

inline constexpr int kExitSuccess = 0;
// Something asked for could not be done: a read or write of a standard
// stream failed, a digest library refused, memory ran out, or no descriptor
// (or kernel memory) was left to open or examine a file or directory.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // an option error

}  // namespace ninesum
