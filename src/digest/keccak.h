// SHA-3 of ninesum's own: the Keccak-f[1600] permutation and the sponge of
// FIPS 202 over it, for SHA3-224, SHA3-256, SHA3-384 and SHA3-512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ninesum {

inline constexpr size_t kKeccakLanes = 25;  // lane (x, y) at x + 5y

// One compiled form of the permutation. Both entries run the 24 rounds on
// `lanes`; absorb first adds each of `blocks` blocks of `rate` bytes
// (144, 136, 104 or 72) into the state, read as little-endian lanes.
struct KeccakCode {
  const char* name;  // "portable", "bmi"
  void (*permute)(uint64_t* lanes);
  void (*absorb)(uint64_t* lanes, const unsigned char* data, size_t blocks,
                 size_t rate);
};

// The forms this build has that this processor runs, the one every Sha3
// uses first. The choice is made once.
std::span<const KeccakCode> KeccakCodes();

// One fixed-length SHA-3 function being fed. Plain bytes: a copy of the
// object runs on independently.
class Sha3 {
 public:
  // digest_size is 28, 32, 48 or 64 bytes.
  explicit Sha3(size_t digest_size);

  void Update(const unsigned char* data, size_t size);
  // Writes the digest; the object is spent afterwards.
  void Finish(unsigned char* digest);

 private:
  uint64_t lanes_[kKeccakLanes] = {};
  uint32_t rate_;          // bytes of a block: 200 minus twice the digest
  uint32_t absorbed_ = 0;  // bytes of the current block taken in, < rate_
};

}  // namespace ninesum
