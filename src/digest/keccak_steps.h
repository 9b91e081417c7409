// What the compiled forms of Keccak-f[1600] share (keccak.cpp, and
// keccak_avx512.cpp, which is compiled for AVX-512 alone): the constants of
// FIPS 202's step mappings, worked out as the code compiles, and the forms
// that keccak.cpp chooses among.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "digest/keccak.h"

namespace ninesum::keccak {

inline constexpr int kRounds = 24;

// ρ's offsets (Algorithm 2): lane (1, 0) first, each next lane where π
// takes the one before it, the offsets the triangular numbers.
consteval std::array<int, kKeccakLanes> RhoOffsets() {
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
consteval uint64_t RoundConstantBit(int t) {
  unsigned r = 1;
  for (int i = 0; i < t % 255; ++i) {
    r <<= 1;
    if ((r & 0x100) != 0) r ^= 0x171;  // bits 8, 6, 5, 4 and 0
  }
  return r & 1;
}

// ι's constants (Algorithm 6): bit 2^j - 1 of round i is rc(j + 7i).
consteval std::array<uint64_t, kRounds> RoundConstants() {
  std::array<uint64_t, kRounds> constants{};
  for (int round = 0; round < kRounds; ++round) {
    for (int j = 0; j <= 6; ++j) {
      constants[round] |= RoundConstantBit(j + 7 * round) << ((1 << j) - 1);
    }
  }
  return constants;
}

inline constexpr std::array<int, kKeccakLanes> kRho = RhoOffsets();
inline constexpr std::array<uint64_t, kRounds> kRoundConstants =
    RoundConstants();
static_assert(kRho[1] == 1 && kRho[24] == 14 && kRoundConstants[0] == 1 &&
              kRoundConstants[23] == 0x8000000080008008);

// π takes lane (x, y) to (y, 2x + 3y): row y of the new state gathers lane
// (3y + x, x) for its place x.
static constexpr int PiSource(int x, int y) { return (3 * y + x) % 5 + 5 * x; }

#if defined(__x86_64__)
// keccak_avx512.cpp: each lane in an AVX-512 register of its own.
void PermuteAvx512(uint64_t* lanes);
void AbsorbAvx512(uint64_t* lanes, const unsigned char* data, size_t blocks,
                  size_t rate);
#endif

}  // namespace ninesum::keccak
