// Keccak-f[1600] and the SHA-3 sponge, from FIPS 202: the step mappings of
// its section 3.2, the sponge of section 4, the padding of section 6.1
// (the two bits 01 of SHA-3's domain, then pad10*1) and the byte order of
// its appendix B.1 (a lane's bytes little-endian).
#include "digest/keccak.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace ninesum {
namespace {

constexpr int kRounds = 24;

// ρ's offsets (Algorithm 2): lane (1, 0) first, each next lane where π
// takes the one before it, the offsets the triangular numbers.
constexpr std::array<int, kKeccakLanes> RhoOffsets() {
  std::array<int, kKeccakLanes> offsets{};
  int x = 1;
  int y = 0;
  for (int t = 0; t < 24; ++t) {
    offsets[x + 5 * y] = (t + 1) * (t + 2) / 2 % 64;
    const int next_y = (2 * x + 3 * y) % 5;
    x = y;
    y = next_y;
  }
  return offsets;
}

// rc(t) (Algorithm 5): the bit that the LFSR of x^8 + x^6 + x^5 + x^4 + 1
// gives after t steps, R[0] being bit 0.
constexpr uint64_t RoundConstantBit(int t) {
  unsigned r = 1;
  for (int i = 0; i < t % 255; ++i) {
    r <<= 1;
    if ((r & 0x100) != 0) r ^= 0x171;  // bits 8, 6, 5, 4 and 0
  }
  return r & 1;
}

// ι's constants (Algorithm 6): bit 2^j - 1 of round i is rc(j + 7i).
constexpr std::array<uint64_t, kRounds> RoundConstants() {
  std::array<uint64_t, kRounds> constants{};
  for (int round = 0; round < kRounds; ++round) {
    for (int j = 0; j <= 6; ++j) {
      constants[round] |= RoundConstantBit(j + 7 * round) << ((1 << j) - 1);
    }
  }
  return constants;
}

constexpr std::array<int, kKeccakLanes> kRho = RhoOffsets();
constexpr std::array<uint64_t, kRounds> kRoundConstants = RoundConstants();
static_assert(kRho[1] == 1 && kRho[24] == 14 &&
              kRoundConstants[0] == 1 && kRoundConstants[23] == 0x8000000080008008);

uint64_t LoadLane(const unsigned char* bytes) {
  uint64_t lane;
  std::memcpy(&lane, bytes, sizeof lane);
  if constexpr (std::endian::native == std::endian::big) {
    lane = __builtin_bswap64(lane);
  }
  return lane;
}

// One round from state `a` to state `e`.
[[gnu::always_inline]] inline void Round(const uint64_t (&a)[kKeccakLanes],
                                         uint64_t (&e)[kKeccakLanes],
                                         uint64_t constant) {
  uint64_t c[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  }
  uint64_t d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
  }
  // θ, ρ, π and χ one row of the new state at a time, which keeps few
  // values alive at once: π takes lane (x, y) to (y, 2x + 3y), so row y
  // gathers lane (3y + x, x) for its place x.
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    uint64_t b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int from = (3 * y + x) % 5 + 5 * x;
      b[x] = std::rotl(a[from] ^ d[(3 * y + x) % 5], kRho[from]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      e[x + 5 * y] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
    }
  }
  e[0] ^= constant;  // ι
}

// The 24 rounds on a copy of the state that the compiler keeps in
// registers where it can: every index is a constant once the loops are
// unrolled, and two rounds a turn bring the state back to the same names.
[[gnu::always_inline]] inline void Rounds(uint64_t (&a)[kKeccakLanes]) {
  uint64_t e[kKeccakLanes];
  for (int round = 0; round < kRounds; round += 2) {
    Round(a, e, kRoundConstants[round]);
    Round(e, a, kRoundConstants[round + 1]);
  }
}

[[gnu::always_inline]] inline void Permute(uint64_t* lanes) {
  uint64_t a[kKeccakLanes];
  std::memcpy(a, lanes, sizeof a);
  Rounds(a);
  std::memcpy(lanes, a, sizeof a);
}

template <size_t kRateLanes>
[[gnu::always_inline]] inline void AbsorbBlocks(uint64_t* lanes,
                                                const unsigned char* data,
                                                size_t blocks) {
  uint64_t a[kKeccakLanes];
  std::memcpy(a, lanes, sizeof a);
  for (; blocks > 0; --blocks, data += kRateLanes * 8) {
#pragma GCC unroll 18
    for (size_t i = 0; i < kRateLanes; ++i) a[i] ^= LoadLane(data + 8 * i);
    Rounds(a);
  }
  std::memcpy(lanes, a, sizeof a);
}

// One copy of the rounds for each rate, so that a block's lanes are added
// with the state in registers.
[[gnu::always_inline]] inline void Absorb(uint64_t* lanes,
                                          const unsigned char* data,
                                          size_t blocks, size_t rate) {
  switch (rate) {
    case 144: return AbsorbBlocks<18>(lanes, data, blocks);
    case 136: return AbsorbBlocks<17>(lanes, data, blocks);
    case 104: return AbsorbBlocks<13>(lanes, data, blocks);
    default: return AbsorbBlocks<9>(lanes, data, blocks);
  }
}

void PermutePortable(uint64_t* lanes) { Permute(lanes); }
void AbsorbPortable(uint64_t* lanes, const unsigned char* data, size_t blocks,
                    size_t rate) {
  Absorb(lanes, data, blocks, rate);
}

#if defined(__x86_64__)
// The same code where the processor has BMI1's andn (χ's ~b & c in one
// instruction) and BMI2's rorx (a rotation into another register).
[[gnu::target("bmi,bmi2")]] void PermuteBmi(uint64_t* lanes) {
  Permute(lanes);
}
[[gnu::target("bmi,bmi2")]] void AbsorbBmi(uint64_t* lanes,
                                           const unsigned char* data,
                                           size_t blocks, size_t rate) {
  Absorb(lanes, data, blocks, rate);
}

// CPUID leaf 7: EBX bit 3 is BMI1, bit 8 BMI2. Asked on the first SHA-3
// digest of a run, so that the other rows pay nothing for it.
bool HasBmi() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
         (ebx & (1U << 3)) != 0 && (ebx & (1U << 8)) != 0;
}
#endif

constexpr KeccakCode kPortable = {"portable", PermutePortable, AbsorbPortable};

struct Codes {
  std::array<KeccakCode, 2> codes;
  size_t count;
};

Codes Available() {
#if defined(__x86_64__)
  if (HasBmi()) return {{{{"bmi", PermuteBmi, AbsorbBmi}, kPortable}}, 2};
#endif
  return {{{kPortable}}, 1};
}

const KeccakCode& Chosen() {
  static const KeccakCode chosen = KeccakCodes().front();
  return chosen;
}

void XorByte(uint64_t* lanes, size_t at, unsigned char byte) {
  lanes[at / 8] ^= static_cast<uint64_t>(byte) << (8 * (at % 8));
}

}  // namespace

std::span<const KeccakCode> KeccakCodes() {
  static const Codes available = Available();
  return {available.codes.data(), available.count};
}

Sha3::Sha3(size_t digest_size)
    : rate_(static_cast<uint32_t>(200 - 2 * digest_size)) {}

void Sha3::Update(const unsigned char* data, size_t size) {
  // The rest of a block that an earlier update began.
  if (absorbed_ != 0) {
    while (size > 0 && absorbed_ < rate_) {
      XorByte(lanes_, absorbed_++, *data++);
      --size;
    }
    if (absorbed_ < rate_) return;
    Chosen().permute(lanes_);
    absorbed_ = 0;
  }
  const size_t blocks = size / rate_;
  if (blocks > 0) {
    Chosen().absorb(lanes_, data, blocks, rate_);
    data += blocks * rate_;
    size -= blocks * rate_;
  }
  while (size > 0) {
    XorByte(lanes_, absorbed_++, *data++);
    --size;
  }
}

void Sha3::Finish(unsigned char* digest) {
  XorByte(lanes_, absorbed_, 0x06);
  XorByte(lanes_, rate_ - 1, 0x80);
  Chosen().permute(lanes_);
  const size_t digest_size = (200 - rate_) / 2;
  for (size_t i = 0; i < digest_size; ++i) {
    digest[i] = static_cast<unsigned char>(lanes_[i / 8] >> (8 * (i % 8)));
  }
}

}  // namespace ninesum
