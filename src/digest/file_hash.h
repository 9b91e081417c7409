// The streaming digest of one file and its output line.
#pragma once

#include <string>

#include "digest/algorithms.h"

namespace ninesum {

// Reads the file at `path` front to back in requests of 8192 bytes, feeds
// the digest of `row` and writes "%x  %s\n" in one write. Prints nothing
// for a path that cannot be opened, a directory, or a file whose reading
// fails at any point (a digest of only the bytes before the failure would
// be a wrong digest shown as right). Returns what would fail every later
// file alike, with no line printed, so that the caller stops there: the
// library's refusal, or an open or a status of the open file that failed
// for want of a descriptor or of kernel memory (what: the path; reason: the
// system's text).
DigestError FileHash(const HashRow& row, const std::string& path);

}  // namespace ninesum
