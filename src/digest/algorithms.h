// The digest algorithms: the table that names them, the one-shot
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
// A row's code is weighed by what every run pays for it, its own and every
// other row's, as much as by its speed: the start-up (instructions,
// relocations, files opened), the size it adds, and the bytes per second
// of a large file (figures: bench/RESULTS.md). MD5, SHA-1 and SHA-2 take
// libcrypto's direct functions, as fast as any library here and linked
// without EVP, whose provider start-up and loader cost more than any
// difference in speed. OpenSSL has SHA-3 only through EVP, and a library
// that has it beside (libgcrypt) brought its every algorithm into each
// run's start-up and size: the SHA-3 rows take ninesum's own Keccak
// (keccak.h), as fast as those libraries and paid for by these rows alone.
inline constexpr auto HashNames = std::to_array<HashRow>({
    {"md5sum", 16, &kOpenSslMd5},
    {"sha1sum", 20, &kOpenSslSha1},
    {"sha256sum", 32, &kOpenSslSha256},
    {"sha384sum", 48, &kOpenSslSha384},
    {"sha512sum", 64, &kOpenSslSha512},
    {"sha3sum224", 28, &kSha3_224},
    {"sha3sum256", 32, &kSha3_256},
    {"sha3sum384", 48, &kSha3_384},
    {"sha3sum512", 64, &kSha3_512},
});

// The room DigestState gives a finished digest.
inline constexpr size_t kMaxDigestSize = 64;

// What a new row must satisfy, checked as the table is compiled.
constexpr bool RowsAreSound() {
  for (size_t i = 0; i < HashNames.size(); ++i) {
    const HashRow& row = HashNames[i];
    if (row.name.empty()) return false;
    if (row.digest_size == 0 || row.digest_size > kMaxDigestSize) return false;
    for (size_t j = 0; j < i; ++j) {
      if (HashNames[j].name == row.name) return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(),
              "every row needs a name of its own and a digest size from 1 "
              "to kMaxDigestSize");

// The row whose name has exactly these bytes, or nullptr.
const HashRow* FindHashRow(std::string_view name);

// Lowercase hexadecimal, two characters per byte, high half first.
std::string DigestText(const unsigned char* bytes, size_t size);

// The digest text of `data` under the row called `name`; "" (never a
// digest text) when no row has that name or its library refuses.
std::string StrHash(std::string_view name, std::string_view data);

// A digest fed in pieces: the same result as StrHash for the same bytes,
// however they are split. A library that refuses to start, copy or finish
// leaves its reason in error(); the state then takes no more bytes and
// gives no text.
class DigestState {
 public:
  explicit DigestState(const HashRow& row);
  // An independent copy of the running state: both go on separately.
  DigestState(const DigestState& other);
  ~DigestState();
  DigestState& operator=(const DigestState&) = delete;

  void Update(const void* data, size_t size);
  // Finishes the digest once; the state is spent afterwards. "" when the
  // library refused at any point (see error()).
  std::string FinishText();

  const DigestError& error() const { return error_; }

 private:
  const HashRow* row_;
  bool started_;  // the context holds a state to release
  DigestError error_;
  alignas(kDigestContextAlign) unsigned char context_[kDigestContextSize];
};

}  // namespace ninesum
