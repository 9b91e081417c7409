// Keccak-f[1600] and the SHA-3 sponge, from FIPS 202: the step mappings of
// its section 3.2, the sponge of section 4, the padding of section 6.1
// (the two bits 01 of SHA-3's domain, then pad10*1) and the byte order of
// its appendix B.1 (a lane's bytes little-endian).
#include "digest/keccak.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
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

uint64_t LoadWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The rounds below are written once for any type of lane that has the
// bitwise operators: a 64-bit word, or element 0 of a vector register.
// The compiler turns a ^ b ^ c and a ^ (~b & c) into one instruction where
// the processor has one (AVX-512's vpternlogq, BMI1's andn for the second).
using Vector = uint64_t __attribute__((vector_size(16)));

template <typename Lane>
[[gnu::always_inline]] inline Lane FromWord(uint64_t word) {
  if constexpr (std::is_same_v<Lane, uint64_t>) {
    return word;
  } else {
    return Lane{word, 0};
  }
}

[[gnu::always_inline]] inline uint64_t ToWord(uint64_t lane) { return lane; }
[[gnu::always_inline]] inline uint64_t ToWord(Vector lane) { return lane[0]; }

// The offsets are constants once the loops are unrolled.
template <typename Lane>
[[gnu::always_inline]] inline Lane Rotl(Lane lane, int bits) {
  return bits == 0 ? lane : (lane << bits) | (lane >> (64 - bits));
}

// One round from state `a` to state `e`.
template <typename Lane>
[[gnu::always_inline]] inline void Round(Lane (&a)[kKeccakLanes],
                                         Lane (&e)[kKeccakLanes],
                                         uint64_t constant) {
  Lane c[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  }
  Lane d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    d[x] = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
  // ρ, π and χ one row of the new state at a time, which keeps few values
  // alive at once: π takes lane (x, y) to (y, 2x + 3y), so row y gathers
  // lane (3y + x, x) for its place x.
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    Lane b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int from = (3 * y + x) % 5 + 5 * x;
      b[x] = Rotl(a[from], kRho[from]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      e[x + 5 * y] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
    }
  }
  e[0] ^= FromWord<Lane>(constant);  // ι
}

// The 24 rounds on a copy of the state that the compiler keeps in
// registers where it can: every index is a constant once the loops are
// unrolled, and two rounds a turn bring the state back to the same names.
template <typename Lane>
[[gnu::always_inline]] inline void Rounds(Lane (&a)[kKeccakLanes]) {
  Lane e[kKeccakLanes];
  for (int round = 0; round < kRounds; round += 2) {
    Round(a, e, kRoundConstants[round]);
    Round(e, a, kRoundConstants[round + 1]);
  }
}

template <typename Lane>
[[gnu::always_inline]] inline void Load(Lane (&a)[kKeccakLanes],
                                        const uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) a[i] = FromWord<Lane>(lanes[i]);
}

template <typename Lane>
[[gnu::always_inline]] inline void Store(const Lane (&a)[kKeccakLanes],
                                         uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) lanes[i] = ToWord(a[i]);
}

template <typename Lane>
[[gnu::always_inline]] inline void Permute(uint64_t* lanes) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  Rounds(a);
  Store(a, lanes);
}

template <typename Lane, size_t kRateLanes>
[[gnu::always_inline]] inline void AbsorbBlocks(uint64_t* lanes,
                                                const unsigned char* data,
                                                size_t blocks) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  for (; blocks > 0; --blocks, data += kRateLanes * 8) {
#pragma GCC unroll 18
    for (size_t i = 0; i < kRateLanes; ++i) {
      a[i] ^= FromWord<Lane>(LoadWord(data + 8 * i));
    }
    Rounds(a);
  }
  Store(a, lanes);
}

// One copy of the rounds for each rate, so that a block's lanes are added
// with the state in registers.
template <typename Lane>
[[gnu::always_inline]] inline void Absorb(uint64_t* lanes,
                                          const unsigned char* data,
                                          size_t blocks, size_t rate) {
  switch (rate) {
    case 144: return AbsorbBlocks<Lane, 18>(lanes, data, blocks);
    case 136: return AbsorbBlocks<Lane, 17>(lanes, data, blocks);
    case 104: return AbsorbBlocks<Lane, 13>(lanes, data, blocks);
    default: return AbsorbBlocks<Lane, 9>(lanes, data, blocks);
  }
}

void PermutePortable(uint64_t* lanes) { Permute<uint64_t>(lanes); }
void AbsorbPortable(uint64_t* lanes, const unsigned char* data, size_t blocks,
                    size_t rate) {
  Absorb<uint64_t>(lanes, data, blocks, rate);
}

#if defined(__x86_64__)
// The same code where the processor has BMI1's andn (χ's ~b & c in one
// instruction) and BMI2's rorx (a rotation into another register).
[[gnu::target("bmi,bmi2")]] void PermuteBmi(uint64_t* lanes) {
  Permute<uint64_t>(lanes);
}
[[gnu::target("bmi,bmi2")]] void AbsorbBmi(uint64_t* lanes,
                                           const unsigned char* data,
                                           size_t blocks, size_t rate) {
  Absorb<uint64_t>(lanes, data, blocks, rate);
}

// Each lane in a register of its own among AVX-512's 32: the state never
// leaves the registers, and χ and θ's sums take one instruction a lane.
[[gnu::target("avx512f,avx512vl")]] void PermuteAvx512(uint64_t* lanes) {
  Permute<Vector>(lanes);
}
[[gnu::target("avx512f,avx512vl")]] void AbsorbAvx512(uint64_t* lanes,
                                                      const unsigned char* data,
                                                      size_t blocks,
                                                      size_t rate) {
  Absorb<Vector>(lanes, data, blocks, rate);
}

struct Cpuid {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
};

Cpuid Leaf(unsigned leaf) {
  Cpuid cpuid;
  if (__get_cpuid_count(leaf, 0, &cpuid.eax, &cpuid.ebx, &cpuid.ecx,
                        &cpuid.edx) == 0) {
    return Cpuid{};
  }
  return cpuid;
}

// Leaf 7's EBX: bit 3 BMI1, bit 8 BMI2.
bool HasBmi(const Cpuid& leaf7) {
  return (leaf7.ebx & (1U << 3)) != 0 && (leaf7.ebx & (1U << 8)) != 0;
}

[[gnu::target("xsave")]] uint64_t EnabledState() { return _xgetbv(0); }

// Leaf 7's EBX: bit 16 AVX512F, bit 31 AVX512VL; and the system must save
// the registers: OSXSAVE (leaf 1's ECX bit 27), then XCR0's SSE, AVX,
// opmask and upper ZMM states (bits 1, 2, 5, 6, 7).
bool HasAvx512(const Cpuid& leaf7) {
  if ((leaf7.ebx & (1U << 16)) == 0 || (leaf7.ebx & (1U << 31)) == 0) {
    return false;
  }
  if ((Leaf(1).ecx & (1U << 27)) == 0) return false;
  return (EnabledState() & 0xE6) == 0xE6;
}
#endif

constexpr KeccakCode kPortable = {"portable", PermutePortable, AbsorbPortable};

struct Codes {
  std::array<KeccakCode, 3> codes;
  size_t count = 0;
  void Add(const KeccakCode& code) { codes[count++] = code; }
};

// Asked on the first SHA-3 digest of a run, so that the other rows pay
// nothing for it.
Codes Available() {
  Codes available;
#if defined(__x86_64__)
  const Cpuid leaf7 = Leaf(7);
  if (HasAvx512(leaf7)) {
    available.Add({"avx512", PermuteAvx512, AbsorbAvx512});
  }
  if (HasBmi(leaf7)) available.Add({"bmi", PermuteBmi, AbsorbBmi});
#endif
  available.Add(kPortable);
  return available;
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
