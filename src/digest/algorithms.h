// The nine digest algorithms: the table that names them, the one-shot
// digest of bytes in memory, and the streaming state that files are fed to.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "digest/digest_ops.h"

namespace ninesum {

struct HashRow {
  std::string_view name;  // the command name, e.g. "sha3sum256"
  size_t digest_size;     // in bytes; the digest text is twice as long
  const DigestOps* ops;   // the library that computes it (digest_ops.h)
};

// In this order the installer makes its links and a name lookup tries them.
//
// Each row goes to the library that digests it fastest here, through its
// streaming API, fed 8192 bytes at a time (bench/libraries.cpp, seconds per
// GiB, minimum of interleaved rounds, AMD EPYC with SHA extensions):
//   SHA-256  libgcrypt 0.00, OpenSSL 0.00
//   SHA3-*   libgcrypt 0.00 0.00 0.00 0.00, OpenSSL 0.00 0.00 0.00 0.00
//   MD5, SHA-1, SHA-384, SHA-512: OpenSSL ahead or within noise, so kept.
inline constexpr std::array<HashRow, 9> HashNames = {{
    {"md5sum", 16, &kOpenSslMd5},
    {"sha1sum", 20, &kOpenSslSha1},
    {"sha256sum", 32, &kGcryptSha256},
    {"sha384sum", 48, &kOpenSslSha384},
    {"sha512sum", 64, &kOpenSslSha512},
    {"sha3sum224", 28, &kGcryptSha3_224},
    {"sha3sum256", 32, &kGcryptSha3_256},
    {"sha3sum384", 48, &kGcryptSha3_384},
    {"sha3sum512", 64, &kGcryptSha3_512},
}};

// The row whose name has exactly these bytes, or nullptr.
const HashRow* FindHashRow(std::string_view name);

// Lowercase hexadecimal, two characters per byte, high half first.
std::string DigestText(const unsigned char* bytes, size_t size);

// The digest text of `data` under the row called `name`, which must be a
// name of HashNames.
std::string StrHash(std::string_view name, std::string_view data);

// A digest fed in pieces: the same result as StrHash for the same bytes,
// however they are split.
class DigestState {
 public:
  explicit DigestState(const HashRow& row);
  // An independent copy of the running state: both go on separately.
  DigestState(const DigestState& other);
  ~DigestState();
  DigestState& operator=(const DigestState&) = delete;

  void Update(const void* data, size_t size);
  // Finishes the digest once; the state is spent afterwards.
  std::string FinishText();

 private:
  const HashRow* row_;
  alignas(kDigestContextAlign) unsigned char context_[kDigestContextSize];
};

}  // namespace ninesum
