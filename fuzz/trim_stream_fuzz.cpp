// The streaming trim, fed the input in random pieces, must give the digest
// of the whole input trimmed at once.
//
// The first byte picks the row; the rest is the input, where four byte
// values that never occur in UTF-8 stand for what random bytes rarely
// make (the others are taken literally):
//   F8 k    white-space character k
//   F9 k    the first bytes of white-space character k, by k's high bits
//   FA      a read boundary
//   FB k n  a run of white-space character k, 60 to 68 KiB long by n,
//           across the length that is held back
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/trim.h"
#include "digest/algorithms.h"

namespace {

constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
    "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
    // close to white space but not it: U+200B, U+180E, U+3001
    "\xe2\x80\x8b", "\xe1\xa0\x8e", "\xe3\x80\x81"};
constexpr size_t kKinds = sizeof kWhiteSpace / sizeof kWhiteSpace[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ninesum::HashRow& row =
      ninesum::HashNames[data[0] % ninesum::HashNames.size()];
  std::string input;
  std::vector<size_t> cuts;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t byte = data[i];
    const auto next = [&] { return i + 1 < size ? data[++i] : uint8_t{0}; };
    if (byte == 0xF8) {
      input += kWhiteSpace[next() % kKinds];
    } else if (byte == 0xF9) {
      const uint8_t k = next();
      const std::string_view white = kWhiteSpace[k % kKinds];
      input += white.substr(0, 1 + (k >> 5) % white.size());
    } else if (byte == 0xFA) {
      cuts.push_back(input.size());
    } else if (byte == 0xFB) {
      const std::string_view white = kWhiteSpace[next() % kKinds];
      const size_t until = input.size() + ninesum::TrimmedDigest::kHoldLimit -
                           4096 + size_t{next()} * 32;
      while (input.size() < until) input += white;
    } else {
      input += static_cast<char>(byte);
    }
  }

  ninesum::TrimmedDigest digest(row);
  size_t start = 0;
  cuts.push_back(input.size());
  for (const size_t cut : cuts) {
    // A buffer of exactly the piece's size, as each read has its own: a
    // look past either end is then the sanitizer's to see.
    const size_t length = cut - start;
    const auto piece = std::make_unique<char[]>(length);
    input.copy(piece.get(), length, start);
    digest.Update(std::string_view(piece.get(), length));
    start = cut;
  }
  if (digest.FinishText() !=
      ninesum::StrHash(row.name, ninesum::TrimWhiteSpace(input))) {
    std::abort();
  }
  return 0;
}
