// How a library computes one row's digest: a context kept in place inside
// DigestState, started, copied, fed, finished and released. Each row of
// HashNames points at the operations of the library that serves it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "common/io.h"

namespace ninesum {

// Room for the largest context kept in place (the SHA-3 sponge's 25 lanes
// and its count; OpenSSL's SHA512_CTX is smaller).
inline constexpr size_t kDigestContextSize = 256;
inline constexpr size_t kDigestContextAlign = 16;

// Why no digest could be made: a library's refusal or, from the file mode, a
// path that could not be opened for want of resources. Empty when there was
// none. The caller decides how to report it: a library never prints or ends
// the process.
struct DigestError {
  std::string what;    // e.g. the path that could not be opened
  std::string reason;  // e.g. "Too many open files"

  explicit operator bool() const { return !what.empty(); }
};

// After an open or an examination of `what` failed (errno set): the error
// that stops the run when descriptors or kernel memory ran out, since every
// later file would fail alike; else none, and `what` only adds nothing.
inline DigestError ShortOfResources(const std::string& what) {
  if (!OutOfResources(errno)) return {};
  return {what, std::strerror(errno)};
}

struct DigestOps {
  const char* library;  // "OpenSSL", or "ninesum" for its own code
  // Each of start, copy and finish may fail. A start or a copy that fails
  // leaves nothing in the context to release.
  DigestError (*start)(void* context);
  // `to` is raw room; afterwards it runs on independently of `from`.
  DigestError (*copy)(void* to, const void* from);
  void (*update)(void* context, const void* data, size_t size);
  // Writes the row's digest size in bytes to `digest`.
  DigestError (*finish)(void* context, unsigned char* digest);
  void (*release)(void* context);
};

// OpenSSL's direct functions, no EVP (openssl_ops.cpp).
extern const DigestOps kOpenSslMd5;
extern const DigestOps kOpenSslSha1;
extern const DigestOps kOpenSslSha256;
extern const DigestOps kOpenSslSha384;
extern const DigestOps kOpenSslSha512;

// SHA-3 of ninesum's own Keccak (sha3_ops.cpp, keccak.h).
extern const DigestOps kSha3_224;
extern const DigestOps kSha3_256;
extern const DigestOps kSha3_384;
extern const DigestOps kSha3_512;

}  // namespace ninesum
