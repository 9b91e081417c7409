// Keccak-f[1600] with each lane in an AVX-512 register of its own (element
// 0 of one of the 32), so that the state stays in the registers, and θ's
// sums and χ take one vpternlogq a lane. This file alone is
// compiled for AVX-512F and VL, and keccak.cpp calls it only where the
// processor and the system have both; nothing here is inline outside it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "digest/keccak_steps.h"

namespace ninesum::keccak {
namespace {

using Lane = __m128i;

// The truth tables of vpternlogq over (a, b, c) = (0xF0, 0xCC, 0xAA).
[[gnu::always_inline]] inline Lane Xor3(Lane a, Lane b, Lane c) {
  return _mm_ternarylogic_epi64(a, b, c, 0x96);  // a ^ b ^ c
}
[[gnu::always_inline]] inline Lane Chi(Lane a, Lane b, Lane c) {
  return _mm_ternarylogic_epi64(a, b, c, 0xD2);  // a ^ (~b & c)
}

template <int kBits>
[[gnu::always_inline]] inline Lane Rotl(Lane lane) {
  if constexpr (kBits == 0) {
    return lane;
  } else {
    return _mm_rol_epi64(lane, kBits);
  }
}

// Row y of the new state: ρ and π gather its lanes, χ combines them.
template <int kY, int... kX>
[[gnu::always_inline]] inline void Row(
    const Lane (&a)[kKeccakLanes], Lane (&e)[kKeccakLanes],
    std::integer_sequence<int, kX...> /*places*/) {
  const Lane b[5] = {Rotl<kRho[PiSource(kX, kY)]>(a[PiSource(kX, kY)])...};
  ((e[kX + 5 * kY] = Chi(b[kX], b[(kX + 1) % 5], b[(kX + 2) % 5])), ...);
}

// θ is added in place first, so that its sums are dead before the rows
// are built and the registers suffice. (Folding each lane's two additions
// of θ into one vpternlogq was slower: it keeps ten sums alive, not five.)
template <int... kY>
[[gnu::always_inline]] inline void Round(
    Lane (&a)[kKeccakLanes], Lane (&e)[kKeccakLanes], Lane constant,
    std::integer_sequence<int, kY...> /*rows*/) {
  Lane c[5];
  Lane d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    c[x] = Xor3(Xor3(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);
  }
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    d[x] = _mm_xor_si128(c[(x + 4) % 5], Rotl<1>(c[(x + 1) % 5]));
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; ++i) a[i] = _mm_xor_si128(a[i], d[i % 5]);
  (Row<kY>(a, e, std::make_integer_sequence<int, 5>{}), ...);
  e[0] = _mm_xor_si128(e[0], constant);  // ι
}

[[gnu::always_inline]] inline Lane Constant(int round) {
  return _mm_cvtsi64_si128(static_cast<long long>(kRoundConstants[round]));
}

[[gnu::always_inline]] inline void Rounds(Lane (&a)[kKeccakLanes]) {
  constexpr auto kFive = std::make_integer_sequence<int, 5>{};
  Lane e[kKeccakLanes];
  for (int round = 0; round < kRounds; round += 2) {
    Round(a, e, Constant(round), kFive);
    Round(e, a, Constant(round + 1), kFive);
  }
}

[[gnu::always_inline]] inline void Load(Lane (&a)[kKeccakLanes],
                                        const uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) {
    a[i] = _mm_loadl_epi64(reinterpret_cast<const Lane*>(lanes + i));
  }
}

[[gnu::always_inline]] inline void Store(const Lane (&a)[kKeccakLanes],
                                         uint64_t* lanes) {
#pragma GCC unroll 25
  for (size_t i = 0; i < kKeccakLanes; ++i) {
    _mm_storel_epi64(reinterpret_cast<Lane*>(lanes + i), a[i]);
  }
}

// x86 is little-endian: a block's lanes load as they are.
template <size_t kRateLanes>
[[gnu::always_inline]] inline void AbsorbBlocks(uint64_t* lanes,
                                                const unsigned char* data,
                                                size_t blocks) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  for (; blocks > 0; --blocks, data += kRateLanes * 8) {
#pragma GCC unroll 18
    for (size_t i = 0; i < kRateLanes; ++i) {
      a[i] = _mm_xor_si128(
          a[i], _mm_loadl_epi64(reinterpret_cast<const Lane*>(data + 8 * i)));
    }
    Rounds(a);
  }
  Store(a, lanes);
}

}  // namespace

void PermuteAvx512(uint64_t* lanes) {
  Lane a[kKeccakLanes];
  Load(a, lanes);
  Rounds(a);
  Store(a, lanes);
}

void AbsorbAvx512(uint64_t* lanes, const unsigned char* data, size_t blocks,
                  size_t rate) {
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

}  // namespace ninesum::keccak
