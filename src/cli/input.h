// Reading all of standard input into memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace ninesum {

// Bytes held in an anonymous mapping that grows with mremap, so growing
// never needs room for two copies.
class InputBuffer {
 public:
  InputBuffer() = default;
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  // Reads `fd` to its end. Returns 0, or the errno of the failed read or
  // allocation; on failure the bytes held must not be used.
  int ReadAll(int fd);

  std::string_view bytes() const { return {data_, size_}; }

 private:
  bool Reserve(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace ninesum
