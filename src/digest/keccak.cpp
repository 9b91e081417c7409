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
#include <immintrin.h>
#endif

#include "digest/keccak_steps.h"

namespace ninesum {
namespace {

using keccak::kRho;
using keccak::kRoundConstants;
using keccak::kRounds;

uint64_t LoadWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

using Lane = uint64_t;

// One round from state `a` to state `e`.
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
    d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    // ρ, π and χ one row of the new state at a time, which keeps few
    // values alive at once.
    Lane b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int from = keccak::PiSource(x, y);
      b[x] = std::rotl(a[from], kRho[from]);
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
[[gnu::always_inline]] inline void Rounds(Lane (&a)[kKeccakLanes]) {
  Lane e[kKeccakLanes];
  for (int round = 0; round < kRounds; round += 2) {
    Round(a, e, kRoundConstants[round]);
    Round(e, a, kRoundConstants[round + 1]);
  }
}

[[gnu::always_inline]] inline void Load(Lane (&a)[kKeccakLanes],
                                        const uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) a[i] = lanes[i];
}

[[gnu::always_inline]] inline void Store(const Lane (&a)[kKeccakLanes],
                                         uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) lanes[i] = a[i];
}

[[gnu::always_inline]] inline void Permute(uint64_t* lanes) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  Rounds(a);
  Store(a, lanes);
}

template <size_t kRateLanes>
[[gnu::always_inline]] inline void AbsorbBlocks(uint64_t* lanes,
                                                const unsigned char* data,
                                                size_t blocks) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  for (; blocks > 0; --blocks, data += kRateLanes * 8) {
#pragma GCC unroll 18
    for (size_t i = 0; i < kRateLanes; ++i) {
      a[i] ^= LoadWord(data + 8 * i);
    }
    Rounds(a);
  }
  Store(a, lanes);
}

// One copy of the rounds for each rate, so that a block's lanes are added
// with the state in registers. Each form spells this switch out in code
// compiled for its own processor (keccak_avx512.cpp has its own): a shared
// helper would be compiled once, for the plainest of them.
[[gnu::always_inline]] inline void Absorb(uint64_t* lanes,
                                          const unsigned char* data,
                                          size_t blocks, size_t rate) {
  switch (rate) {
    case 144:
      return AbsorbBlocks<18>(lanes, data, blocks);
    case 136:
      return AbsorbBlocks<17>(lanes, data, blocks);
    case 104:
      return AbsorbBlocks<13>(lanes, data, blocks);
    default:
      return AbsorbBlocks<9>(lanes, data, blocks);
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
[[gnu::target("bmi,bmi2")]] void PermuteBmi(uint64_t* lanes) { Permute(lanes); }
[[gnu::target("bmi,bmi2")]] void AbsorbBmi(uint64_t* lanes,
                                           const unsigned char* data,
                                           size_t blocks, size_t rate) {
  Absorb(lanes, data, blocks, rate);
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
    available.Add({"avx512", keccak::PermuteAvx512, keccak::AbsorbAvx512});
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
