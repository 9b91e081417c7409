// Every compiled form of the permutation that this processor runs gives
// the portable form's state, from any state and any blocks, at every rate.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "digest/keccak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Rates in bytes.
  constexpr size_t kRates[] = {144, 136, 104, 72};
  const size_t rate = input.PickValueInArray(kRates);
  uint64_t start[ninesum::kKeccakLanes];
  for (uint64_t& lane : start) lane = input.ConsumeIntegral<uint64_t>();
  const std::vector<unsigned char> blocks =
      input.ConsumeBytes<unsigned char>(input.remaining_bytes() / rate * rate);
  const size_t count = blocks.size() / rate;

  const std::span<const ninesum::KeccakCode> codes = ninesum::KeccakCodes();
  // The last entry serves as the reference. It absorbs one block per call, after the same opening
  // permutation.
  const ninesum::KeccakCode& portable = codes.back();
  uint64_t expected[ninesum::kKeccakLanes];
  std::memcpy(expected, start, sizeof start);
  portable.permute(expected);
  for (size_t block = 0; block < count; ++block) {
    portable.absorb(expected, blocks.data() + block * rate, 1, rate);
  }
  // Every code, the portable one included, absorbs all the blocks in a single call and must reach
  // the reference state.
  for (const ninesum::KeccakCode& code : codes) {
    uint64_t lanes[ninesum::kKeccakLanes];
    std::memcpy(lanes, start, sizeof start);
    code.permute(lanes);
    code.absorb(lanes, blocks.data(), count, rate);
    if (std::memcmp(lanes, expected, sizeof lanes) != 0) std::abort();
  }
  return 0;
}
