// The nine digest algorithms: the table that names them, the one-shot
// digest of bytes in memory, and the streaming state that files are fed to.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ninesum {

struct HashRow {
  std::string_view name;  // the command name, e.g. "sha3sum256"
  size_t digest_size;     // in bytes; the digest text is twice as long
};

// In this order the installer makes its links and a name lookup tries them.
inline constexpr std::array<HashRow, 9> HashNames = {{
    {"md5sum", 16},
    {"sha1sum", 20},
    {"sha256sum", 32},
    {"sha384sum", 48},
    {"sha512sum", 64},
    {"sha3sum224", 28},
    {"sha3sum256", 32},
    {"sha3sum384", 48},
    {"sha3sum512", 64},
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
  ~DigestState();
  // An independent copy of the running state.
  DigestState(const DigestState& other);
  DigestState& operator=(const DigestState&) = delete;

  void Update(const void* data, size_t size);
  // Finishes the digest once; the state is spent afterwards.
  std::string FinishText();

 private:
  size_t row_index_;
  // Room for the largest direct context (SHA512_CTX); the SHA-3 rows keep
  // an EVP context instead.
  alignas(16) unsigned char context_[256];
  void* evp_context_ = nullptr;
};

}  // namespace ninesum
