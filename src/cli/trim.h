// The trim of standard input before its digest is taken: over bytes held
// whole, and the same rule applied as the bytes arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "digest/algorithms.h"

namespace ninesum {

// Drops Unicode White_Space characters (each only in its valid UTF-8 form)
// from both ends. Invalid UTF-8 counts as one non-white character per byte,
// so a lone 0xA0 or 0x85 stays. The plain statement of the rule: the
// streaming TrimmedDigest below is tested and fuzzed against it.
std::string_view TrimWhiteSpace(std::string_view text);

// The digest of TrimWhiteSpace(input) taken while the input streams in:
// fed the input in pieces of any size, it gives StrHash of the trimmed
// whole, and its memory stays bounded whatever the input.
class TrimmedDigest {
 public:
  // White space that may turn out to be trailing is held back up to this
  // many bytes; past it the run is fed on and a copy of the state from
  // before the run is kept instead.
  static constexpr size_t kHoldLimit = size_t{64} << 10;

  explicit TrimmedDigest(const HashRow& row) : state_(row) {}

  void Update(std::string_view piece);
  // The digest text; the object is spent afterwards. "" when the library
  // refused (see error()).
  std::string FinishText();

  // The library's refusal, from the start on or after FinishText.
  const DigestError& error() const {
    return before_run_ ? before_run_->error() : state_.error();
  }

 private:
  void Consume(std::string_view units);
  void Keep(std::string_view text);
  void Hold(std::string_view white);

  DigestState state_;
  std::optional<DigestState> before_run_;  // once the held run is too long
  std::string held_;        // white space after the last non-white character
  std::string unfinished_;  // a character cut off by the end of a piece
  bool started_ = false;    // a non-white character has been fed
};

}  // namespace ninesum
