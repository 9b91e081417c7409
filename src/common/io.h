// System calls wrapped once: EINTR retried, an owned descriptor, a buffer
// for bulk reads, whole writes, links of any length, and the memory of a
// failed standard-output write.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ninesum {

// Calls `call` (a system call that returns -1 with errno set on failure)
// again for as long as a signal interrupts it; returns its last result.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// A descriptor closed when it goes out of scope, on every way out; the
// outcome of the close is not examined.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // -1 when the open failed.
  int get() const { return fd_; }

 private:
  int fd_;
};

// open(2) with EINTR retried; get() is -1, with errno set, on failure.
Descriptor OpenPath(const char* path, int flags);

// Whether an open failed for want of what every open needs, not for a
// reason of the file's own: no descriptor left to the process (EMFILE) or
// to the system (ENFILE), or no kernel memory (ENOMEM). Then the run, not
// the file, cannot go on.
bool OutOfResources(int error);

// Every buffer that the kernel fills in bulk starts on a page boundary:
// some processors copy from the page cache at a fraction of their speed
// into a destination a few bytes off the source's offset in its page.
// One in a frame is aligned to kPageSize, the page of every machine
// ninesum is built for (packaging/machines) and a part of any larger one.
inline constexpr size_t kPageSize = 4096;

// A buffer for bulk reads on the page boundary of the running system,
// whatever the allocator does. Throws std::bad_alloc.
class ReadBuffer {
 public:
  explicit ReadBuffer(size_t size);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t alignment_;
  char* data_;
};

// read(2) with EINTR retried; a descriptor in non-blocking mode is waited on
// instead of reporting EAGAIN. Returns the byte count, 0 at end, -1 with
// errno set on failure.
ssize_t ReadSome(int fd, void* buffer, size_t size);

// Writes all of `bytes` (a pipe or a signal may split one write); returns
// false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes);

// Writes one formed line to standard output. A failure is not reported here
// but remembered, so that the run can end with an error status.
void WriteOut(std::string_view line);

// errno of the first failed WriteOut, or 0 when every write succeeded.
int OutputError();

// The whole target of a symbolic link, whatever its length.
std::optional<std::string> ReadLink(const char* path);

// The running executable as /proc/self/exe names it, with the " (deleted)"
// mark of a removed or replaced file cut off; nullopt when unreadable.
std::optional<std::string> ExecutablePath();

}  // namespace ninesum
