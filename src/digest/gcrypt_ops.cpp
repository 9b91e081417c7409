// SHA-3 through libgcrypt's streaming API (algorithms.h says why this
// library). The context holds only the library's handle.
#include "digest/gcrypt_ops.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/io.h"
#include "digest/digest_ops.h"

namespace ninesum {

GcryptOpen gcrypt_open = gcry_md_open;

namespace {

// A digest we do not have is never printed, not even a partial one: the
// refusal goes up to the caller instead.
DigestError Unavailable(int algorithm, gcry_error_t error) {
  DigestError refusal;
  refusal.what = gcry_md_algo_name(algorithm);
  refusal.what += " digest unavailable";
  refusal.reason = "libgcrypt: ";
  refusal.reason += gcry_strerror(error);
  return refusal;
}

// The documented set-up, done once and only when a row needs libgcrypt,
// so that the OpenSSL rows pay nothing for it. Secure memory is for keys;
// a digest of public bytes has none. 0 when the library is ready.
gcry_error_t SetUpOnce() {
  static const gcry_error_t outcome = []() -> gcry_error_t {
    // The library's start-up opens files of its own and aborts the process
    // when one cannot be opened for want of a descriptor: make sure of one
    // first. One thread, so the slot freed here is the one it takes.
    if (OpenPath("/dev/null", O_RDONLY | O_CLOEXEC).get() < 0 &&
        OutOfResources(errno)) {
      return gcry_error_from_errno(errno);
    }
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      return gcry_error(GPG_ERR_NOT_OPERATIONAL);
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return 0;
  }();
  return outcome;
}

gcry_md_hd_t Handle(const void* context) {
  return *static_cast<const gcry_md_hd_t*>(context);
}

template <int kAlgorithm>
constexpr DigestOps kGcrypt = {
    "libgcrypt",
    [](void* context) {
      gcry_md_hd_t* handle = new (context) gcry_md_hd_t(nullptr);
      if (const gcry_error_t error = SetUpOnce()) {
        return Unavailable(kAlgorithm, error);
      }
      if (const gcry_error_t error = gcrypt_open(handle, kAlgorithm, 0)) {
        return Unavailable(kAlgorithm, error);
      }
      return DigestError{};
    },
    [](void* to, const void* from) {
      gcry_md_hd_t* handle = new (to) gcry_md_hd_t(nullptr);
      if (const gcry_error_t error = gcry_md_copy(handle, Handle(from))) {
        return Unavailable(kAlgorithm, error);
      }
      return DigestError{};
    },
    [](void* context, const void* data, size_t size) {
      gcry_md_write(Handle(context), data, size);
    },
    [](void* context, unsigned char* digest) {
      const unsigned char* result = gcry_md_read(Handle(context), kAlgorithm);
      if (result == nullptr) {
        return Unavailable(kAlgorithm, gcry_error(GPG_ERR_DIGEST_ALGO));
      }
      std::memcpy(digest, result, gcry_md_get_algo_dlen(kAlgorithm));
      return DigestError{};
    },
    [](void* context) { gcry_md_close(Handle(context)); },
};

static_assert(sizeof(gcry_md_hd_t) <= kDigestContextSize);

}  // namespace

const DigestOps kGcryptSha3_224 = kGcrypt<GCRY_MD_SHA3_224>;
const DigestOps kGcryptSha3_256 = kGcrypt<GCRY_MD_SHA3_256>;
const DigestOps kGcryptSha3_384 = kGcrypt<GCRY_MD_SHA3_384>;
const DigestOps kGcryptSha3_512 = kGcrypt<GCRY_MD_SHA3_512>;

}  // namespace ninesum
