// The streaming digest, fed the data in random pieces, must equal the
// one-shot digest of the whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "digest/algorithms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The first bytes of the input pick a row index from 0 to HashNames.size() - 1.
  const ninesum::HashRow& row =
      ninesum::HashNames[input.ConsumeIntegralInRange<size_t>(
          0, ninesum::HashNames.size() - 1)];
  ninesum::DigestState state(row);
  std::string whole;
  while (input.remaining_bytes() > 0) {
    // Each piece is at most 4096 bytes long and may be empty. The loop runs until the input is
    // used up.
    const std::string piece = input.ConsumeRandomLengthString(1 << 12);
    state.Update(piece.data(), piece.size());
    whole += piece;
  }
  const std::string streamed = state.FinishText();
  if (streamed != ninesum::StrHash(row.name, whole)) std::abort();
  // The hex text has two digits per digest byte: a 32-byte digest gives 64 lowercase digits.
  if (streamed.size() != 2 * row.digest_size ||
      streamed.find_first_not_of("0123456789abcdef") != std::string::npos) {
    std::abort();
  }
  return 0;
}
