// The streaming digest of one file and its output line.
#pragma once

#include <string>
#include <string_view>

namespace ninesum {

// Reads the file at `path` front to back in requests of 8192 bytes, feeds
// the digest named `name` (a row of HashNames) and writes "%x  %s\n" in one
// write. Prints nothing for a path that cannot be opened, a directory, or a
// file whose reading fails at any point (a digest of only the bytes before
// the failure would be a wrong digest shown as right).
void FileHash(std::string_view name, const std::string& path);

}  // namespace ninesum
