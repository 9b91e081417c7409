// SHA-3 through ninesum's own Keccak (keccak.h; algorithms.h says why no
// library). It cannot fail: the state is plain bytes kept in place.
#include <new>

#include "digest/digest_ops.h"
#include "digest/keccak.h"

namespace ninesum {
namespace {

template <size_t kDigestSize>
constexpr DigestOps kSha3 = {
    "ninesum",
    [](void* context) {
      new (context) Sha3(kDigestSize);
      return DigestError{};
    },
    [](void* to, const void* from) {
      new (to) Sha3(*static_cast<const Sha3*>(from));
      return DigestError{};
    },
    [](void* context, const void* data, size_t size) {
      static_cast<Sha3*>(context)->Update(
          static_cast<const unsigned char*>(data), size);
    },
    [](void* context, unsigned char* digest) {
      static_cast<Sha3*>(context)->Finish(digest);
      return DigestError{};
    },
    [](void*) {},
};

static_assert(sizeof(Sha3) <= kDigestContextSize &&
              alignof(Sha3) <= kDigestContextAlign);

}  // namespace

const DigestOps kSha3_224 = kSha3<28>;
const DigestOps kSha3_256 = kSha3<32>;
const DigestOps kSha3_384 = kSha3<48>;
const DigestOps kSha3_512 = kSha3<64>;

}  // namespace ninesum
