#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"
#include "digest/algorithms.h"

namespace ninesum {
namespace {

constexpr size_t kBlockSize = 8192;

class OpenFile {
 public:
  explicit OpenFile(const char* path) {
    do {
      fd_ = open(path, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);  // the outcome is not examined
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void FileHash(std::string_view name, const std::string& path) {
  const HashRow* row = FindHashRow(name);
  if (row == nullptr) return;
  if (path.find('\0') != std::string::npos) return;  // no file has that name

  const OpenFile file(path.c_str());
  if (file.fd() < 0) return;
  struct stat status;
  if (fstat(file.fd(), &status) != 0 || S_ISDIR(status.st_mode)) return;

  alignas(64) unsigned char block[kBlockSize];
  DigestState state(*row);
  for (;;) {
    const ssize_t n = ReadSome(file.fd(), block, kBlockSize);
    if (n == 0) break;
    if (n < 0) return;  // no line: a digest of part of the file is wrong
    state.Update(block, static_cast<size_t>(n));
  }

  std::string line = state.FinishText();
  line.reserve(line.size() + 2 + path.size() + 1);
  line += "  ";
  line += path;
  line += '\n';
  WriteOut(line);
}

}  // namespace ninesum
