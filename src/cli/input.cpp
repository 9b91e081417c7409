#include "cli/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"

namespace ninesum {
namespace {

constexpr size_t kFirstCapacity = size_t{1} << 16;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

InputBuffer::~InputBuffer() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

bool InputBuffer::Reserve(size_t capacity) {
  const size_t page = capacity < kHugePage
                          ? static_cast<size_t>(sysconf(_SC_PAGESIZE))
                          : kHugePage;
  capacity = (capacity + page - 1) / page * page;
  if (capacity <= capacity_) return true;
  void* grown =
      data_ == nullptr
          ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
          : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  // Every fault on a fresh page costs far more than the copy into it;
  // huge pages take 512 times fewer. Only a hint: without them it still works.
  if (capacity >= kHugePage) madvise(data_, capacity_, MADV_HUGEPAGE);
  return true;
}

int InputBuffer::ReadAll(int fd) {
  // A regular file tells its size: take it all in one mapping, plus room
  // for the read that finds the end.
  size_t expected = kFirstCapacity;
  struct stat status {};
  const bool have_status = fstat(fd, &status) == 0;
  bool widen_pipe = have_status && S_ISFIFO(status.st_mode);
  if (have_status && S_ISREG(status.st_mode)) {
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset >= 0 && status.st_size > offset) {
      expected = static_cast<size_t>(status.st_size - offset) + 1;
    }
  }
  if (!Reserve(expected)) return ENOMEM;

  for (;;) {
    if (size_ == capacity_ && !Reserve(capacity_ * 2)) return ENOMEM;
    const ssize_t n = ReadSome(fd, data_ + size_, capacity_ - size_);
    if (n < 0) return errno;
    if (n == 0) return 0;
    size_ += static_cast<size_t>(n);
    if (widen_pipe && size_ >= kHugePage) {
      // A large input through a pipe: a wider pipe takes 16 times fewer
      // reads and switches between writer and reader. Only a hint.
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);
      widen_pipe = false;
    }
  }
}

}  // namespace ninesum
