/*
 * Wraps open, read, write and readlink so that callers see whole results. Interrupted calls are
 * repeated, and a non-blocking descriptor is waited on with poll instead of failing. The first
 * failed standard-output write is kept in a file-level errno, which OutputError reports at the end
 * of the run.
 */
#include "common/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

namespace ninesum {
namespace {

// Set only by WriteOut, and only while still 0, so a later failure never replaces the first errno.
int first_output_error = 0;

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor OpenPath(const char* path, int flags) {
  return Descriptor(RetryInterrupted([&] { return open(path, flags); }));
}

ReadBuffer::ReadBuffer(size_t size)
    // The page size comes with the process (the auxiliary vector), always a
    // power of two.
    : size_(size),
      alignment_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
      data_(static_cast<char*>(
          ::operator new(size, std::align_val_t{alignment_}))) {}

// The aligned delete must get the same alignment that the aligned new was given, which is why
// alignment_ is kept.
ReadBuffer::~ReadBuffer() {
  ::operator delete(data_, std::align_val_t{alignment_});
}

bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

ssize_t ReadSome(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLIN, 0};
      // An interrupted poll is retried as well; any other poll failure returns -1 with poll's
      // errno.
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return -1;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    // A short write leaves the rest of the bytes for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void WriteOut(std::string_view line) {
  if (!WriteAll(STDOUT_FILENO, line) && first_output_error == 0) {
    first_output_error = errno;
  }
}

int OutputError() { return first_output_error; }

std::optional<std::string> ReadLink(const char* path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // A result that fills the buffer may have been cut short.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    // Doubling the buffer: a 300-byte target fills all 256 bytes, so it is read again into 512 and
    // then returned whole.
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> ExecutablePath() {
  std::optional<std::string> path = ReadLink("/proc/self/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (path && path->ends_with(kDeleted)) {
    path->resize(path->size() - kDeleted.size());
  }
  return path;
}

}  // namespace ninesum
