// MD5, SHA-1 and SHA-2 through libcrypto's direct functions, which OpenSSL
// 3 deprecates; algorithms.h says why not EVP. They cannot fail on a valid
// context.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

#include "digest/digest_ops.h"

namespace ninesum {
namespace {

// The contexts are plain C structs: copying the bytes copies the state.
template <typename Context, auto Init, auto Update, auto Final>
constexpr DigestOps kDirect = {
    "OpenSSL",
    [](void* context) {
      Init(new (context) Context);
      return DigestError{};
    },
    [](void* to, const void* from) {
      std::memcpy(to, from, sizeof(Context));
      return DigestError{};
    },
    [](void* context, const void* data, size_t size) {
      Update(static_cast<Context*>(context), data, size);
    },
    [](void* context, unsigned char* digest) {
      Final(digest, static_cast<Context*>(context));
      return DigestError{};
    },
    [](void*) {},
};

static_assert(sizeof(SHA512_CTX) <= kDigestContextSize &&
              alignof(SHA512_CTX) <= kDigestContextAlign);

}  // namespace

const DigestOps kOpenSslMd5 = kDirect<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>;
const DigestOps kOpenSslSha1 =
    kDirect<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>;
const DigestOps kOpenSslSha256 =
    kDirect<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>;
// SHA-384 is the SHA-512 computation with its own initial values and a
// shorter output.
const DigestOps kOpenSslSha384 =
    kDirect<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>;
const DigestOps kOpenSslSha512 =
    kDirect<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>;

}  // namespace ninesum
