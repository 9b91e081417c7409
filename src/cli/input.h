// Reading standard input as it streams.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace ninesum {

// Reads `fd` to its end in large requests into one reused buffer, handing
// each piece to `consume` as it arrives. Returns 0 at the end, or the errno
// of the read that failed; the pieces before it have been handed on, so
// the caller must discard what it made of them.
int ReadPieces(int fd, const std::function<void(std::string_view)>& consume);

}  // namespace ninesum
