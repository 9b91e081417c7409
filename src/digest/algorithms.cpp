// MD5, SHA-1 and SHA-2 go through libcrypto's direct functions: they are
// deprecated in OpenSSL 3, but they are the only path that avoids the
// provider start-up (several milliseconds a run). SHA-3 has no direct form,
// so it alone goes through EVP, set up on first use.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "digest/algorithms.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ninesum {
namespace {

enum Row : size_t {
  kMd5,
  kSha1,
  kSha256,
  kSha384,
  kSha512,
  kSha3_224,
  kSha3_256,
  kSha3_384,
  kSha3_512,
};

constexpr unsigned kMaxDigestSize = 64;

static_assert(sizeof(SHA512_CTX) <= 256 && alignof(SHA512_CTX) <= 16);

[[noreturn]] void DigestUnavailable() {
  // Only a broken libcrypto gets here; never print a digest we don't have.
  static constexpr char kMessage[] = "ninesum: SHA-3 digest unavailable\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

const EVP_MD* Sha3(size_t row) {
  static std::array<EVP_MD*, HashNames.size()> fetched{};
  if (fetched[row] == nullptr) {
    // The system's OpenSSL configuration must not change what a digest
    // command computes, and loading it costs start-up time.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG |
                            OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    static constexpr std::array<const char*, 4> kNames = {
        "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"};
    fetched[row] = EVP_MD_fetch(nullptr, kNames[row - kSha3_224], nullptr);
    if (fetched[row] == nullptr) DigestUnavailable();
  }
  return fetched[row];
}

size_t RowIndex(const HashRow& row) {
  return static_cast<size_t>(&row - HashNames.data());
}

}  // namespace

const HashRow* FindHashRow(std::string_view name) {
  for (const HashRow& row : HashNames) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string DigestText(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string StrHash(std::string_view name, std::string_view data) {
  const HashRow* row = FindHashRow(name);
  if (row == nullptr) std::abort();  // callers pass only names of the table
  // Not libcrypto's one-shot SHA256() and friends: in OpenSSL 3 those go
  // through EVP and its provider start-up.
  DigestState state(*row);
  state.Update(data.data(), data.size());
  return state.FinishText();
}

DigestState::DigestState(const HashRow& row) : row_index_(RowIndex(row)) {
  void* context = context_;
  switch (row_index_) {
    case kMd5: MD5_Init(new (context) MD5_CTX); break;
    case kSha1: SHA1_Init(new (context) SHA_CTX); break;
    case kSha256: SHA256_Init(new (context) SHA256_CTX); break;
    case kSha384: SHA384_Init(new (context) SHA512_CTX); break;
    case kSha512: SHA512_Init(new (context) SHA512_CTX); break;
    default: {
      EVP_MD_CTX* evp = EVP_MD_CTX_new();
      if (evp == nullptr ||
          EVP_DigestInit_ex(evp, Sha3(row_index_), nullptr) != 1) {
        DigestUnavailable();
      }
      evp_context_ = evp;
    }
  }
}

DigestState::DigestState(const DigestState& other)
    : row_index_(other.row_index_) {
  std::memcpy(context_, other.context_, sizeof context_);
  if (other.evp_context_ != nullptr) {
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    if (evp == nullptr ||
        EVP_MD_CTX_copy_ex(evp,
                           static_cast<const EVP_MD_CTX*>(other.evp_context_))
            != 1) {
      DigestUnavailable();
    }
    evp_context_ = evp;
  }
}

DigestState::~DigestState() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(evp_context_));
}

void DigestState::Update(const void* data, size_t size) {
  void* context = context_;
  switch (row_index_) {
    case kMd5: MD5_Update(static_cast<MD5_CTX*>(context), data, size); break;
    case kSha1: SHA1_Update(static_cast<SHA_CTX*>(context), data, size); break;
    case kSha256:
      SHA256_Update(static_cast<SHA256_CTX*>(context), data, size);
      break;
    case kSha384:
    case kSha512:
      // SHA-384 is the SHA-512 computation with its own initial values.
      SHA512_Update(static_cast<SHA512_CTX*>(context), data, size);
      break;
    default:
      if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(evp_context_), data,
                           size) != 1) {
        DigestUnavailable();
      }
  }
}

std::string DigestState::FinishText() {
  void* context = context_;
  std::array<unsigned char, kMaxDigestSize> out{};
  switch (row_index_) {
    case kMd5: MD5_Final(out.data(), static_cast<MD5_CTX*>(context)); break;
    case kSha1: SHA1_Final(out.data(), static_cast<SHA_CTX*>(context)); break;
    case kSha256:
      SHA256_Final(out.data(), static_cast<SHA256_CTX*>(context));
      break;
    case kSha384:
      SHA384_Final(out.data(), static_cast<SHA512_CTX*>(context));
      break;
    case kSha512:
      SHA512_Final(out.data(), static_cast<SHA512_CTX*>(context));
      break;
    default:
      if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(evp_context_),
                             out.data(), nullptr) != 1) {
        DigestUnavailable();
      }
  }
  return DigestText(out.data(), HashNames[row_index_].digest_size);
}

}  // namespace ninesum
