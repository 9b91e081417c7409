#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"

namespace ninesum {
namespace {

constexpr size_t kRequestSize = size_t{128} << 10;
constexpr size_t kWidenPipeAfter = size_t{2} << 20;

}  // namespace

int ReadPieces(int fd, const std::function<void(std::string_view)>& consume) {
  struct stat status {};
  bool widen_pipe = fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
  const ReadBuffer buffer(kRequestSize);
  size_t total = 0;
  for (;;) {
    const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (n == 0) return 0;
    consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<size_t>(n);
    if (widen_pipe && total >= kWidenPipeAfter) {
      // A large input through a pipe: a wider pipe takes fewer switches
      // between writer and reader. Only a hint.
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);
      widen_pipe = false;
    }
  }
}

}  // namespace ninesum
