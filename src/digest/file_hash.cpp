#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/io.h"

namespace ninesum {
namespace {

constexpr size_t kBlockSize = 8192;

}  // namespace

DigestError FileHash(const HashRow& row, const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};  // no file has it

  const Descriptor file =
      OpenPath(path.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  // A file closed to us is skipped in silence; a run that can open no file
  // at all must not pass for one that digested every file.
  if (file.get() < 0) return ShortOfResources(path);
  struct stat status;
  if (fstat(file.get(), &status) != 0) return ShortOfResources(path);
  if (S_ISDIR(status.st_mode)) return {};

  DigestState state(row);
  if (state.error()) return state.error();
  // In the frame, on a page boundary (see kPageSize): no allocation for
  // each file.
  alignas(kPageSize) unsigned char block[kBlockSize];
  for (;;) {
    const ssize_t n = ReadSome(file.get(), block, kBlockSize);
    if (n == 0) break;
    if (n < 0) return {};  // no line: a digest of part of the file is wrong
    state.Update(block, static_cast<size_t>(n));
  }

  std::string line = state.FinishText();
  if (state.error()) return state.error();
  line.reserve(line.size() + 2 + path.size() + 1);
  line += "  ";
  line += path;
  line += '\n';
  WriteOut(line);
  return {};
}

}  // namespace ninesum
