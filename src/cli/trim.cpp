#include "cli/trim.h"

#include <algorithm>

#include "common/utf8.h"

namespace ninesum {
namespace {

// The length of the white-space character that ends `text`, or 0. Every
// white-space character starts with a byte that no valid sequence can hold
// after its first byte, so matching a complete encoding at the end agrees
// with decoding from the front.
size_t TrailingWhiteSpace(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const DecodedChar c = DecodeUtf8(text, text.size() - length);
    if (c.valid && c.length == length) {
      return IsWhiteSpace(c.code_point) ? length : 0;
    }
  }
  return 0;
}

// The length of the start of a valid character, cut off by the end of
// `text`, that more bytes could still complete; 0 when `text` ends on a
// character boundary. The lowest and the highest continuation byte between
// them meet every lead byte's bounds on the byte after it.
size_t UnfinishedTail(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    for (const std::string_view filler : {"\x80\x80\x80", "\xbf\xbf\xbf"}) {
      std::string completed(tail);
      completed += filler;
      const DecodedChar c = DecodeUtf8(completed, 0);
      if (c.valid && c.length > length) return length;
    }
  }
  return 0;
}

// An ASCII byte is always a character of its own, so a run of ASCII white
// space needs no decoding; the common case, and the one of long runs.
constexpr bool IsAsciiWhiteSpace(char byte) {
  return (byte >= '\t' && byte <= '\r') || byte == ' ';
}

// It must agree with White_Space on every byte: below 0x80 as the
// character itself, and on no byte from 0x80 on, which is never a whole
// character alone.
constexpr bool AsciiWhiteSpaceAgrees() {
  for (int byte = 0; byte < 0x100; ++byte) {
    const bool white = byte < 0x80 && IsWhiteSpace(static_cast<char32_t>(byte));
    if (IsAsciiWhiteSpace(static_cast<char>(byte)) != white) return false;
  }
  return true;
}
static_assert(AsciiWhiteSpaceAgrees());

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedChar c = DecodeUtf8(text, 0);
    if (!c.valid || !IsWhiteSpace(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (const size_t length = TrailingWhiteSpace(text)) {
    text.remove_suffix(length);
  }
  return text;
}

// Decoded from the front, the input is a run of units: a valid character,
// or a single byte that starts none (invalid, overlong, a surrogate, a lone
// continuation byte, a sequence cut off). TrimWhiteSpace keeps the input
// from the first unit that is not white space to the end of the last one.
// The streaming form finds the same units piece by piece:
//  - How long a unit is depends on at most the three bytes after its first.
//    Only the end of a piece can hold the start of a character that is
//    still valid but not complete (UnfinishedTail); those one to three
//    bytes wait for the next piece. If the input ends there, each of them
//    is a unit of its own, never white space.
//  - Every other unit of a piece is then settled, whatever follows.
//    Leading white space is decoded and dropped from the front. A complete
//    white-space encoding at the end of a piece is a unit (its first byte
//    is never a continuation byte), so stripping them from the back, as
//    TrimWhiteSpace does, finds where the piece's last non-white unit ends.
//  - White space after the last non-white unit is held back until a
//    non-white unit follows (then it is inner white space and fed) or the
//    input ends (then it is dropped).
void TrimmedDigest::Update(std::string_view piece) {
  if (!unfinished_.empty()) {
    // The cut-off character needs at most three more bytes.
    std::string joined = unfinished_;
    joined += piece.substr(0, std::min<size_t>(3, piece.size()));
    if (UnfinishedTail(joined) == joined.size()) {
      unfinished_ = std::move(joined);
      return;
    }
    // Completed, or else its bytes are each a unit by itself.
    const DecodedChar c = DecodeUtf8(joined, 0);
    const size_t length = c.valid ? c.length : unfinished_.size();
    Consume(std::string_view(joined).substr(0, length));
    piece.remove_prefix(length - unfinished_.size());
    unfinished_.clear();
  }
  const size_t tail = UnfinishedTail(piece);
  Consume(piece.substr(0, piece.size() - tail));
  unfinished_ = piece.substr(piece.size() - tail);
}

std::string TrimmedDigest::FinishText() {
  Consume(unfinished_);  // a cut-off sequence at the very end stays
  unfinished_.clear();
  return before_run_ ? before_run_->FinishText() : state_.FinishText();
}

// `units` begins and ends on unit boundaries.
void TrimmedDigest::Consume(std::string_view units) {
  if (!started_) {
    while (!units.empty()) {
      if (IsAsciiWhiteSpace(units.front())) {
        units.remove_prefix(1);
        continue;
      }
      const DecodedChar c = DecodeUtf8(units, 0);
      if (!c.valid || !IsWhiteSpace(c.code_point)) break;
      units.remove_prefix(c.length);
    }
    if (units.empty()) return;
  }
  size_t end = units.size();
  for (;;) {
    while (end > 0 && IsAsciiWhiteSpace(units[end - 1])) --end;
    const size_t length = TrailingWhiteSpace(units.substr(0, end));
    if (length == 0) break;
    end -= length;
  }
  if (end > 0) Keep(units.substr(0, end));
  Hold(units.substr(end));
}

// `text` ends with a non-white unit, so the white space held before it is
// inner white space.
void TrimmedDigest::Keep(std::string_view text) {
  if (before_run_) {
    before_run_.reset();  // the run was fed already
  } else {
    state_.Update(held_.data(), held_.size());
  }
  held_.clear();
  state_.Update(text.data(), text.size());
  started_ = true;
}

void TrimmedDigest::Hold(std::string_view white) {
  if (white.empty()) return;
  if (!before_run_ && held_.size() + white.size() <= kHoldLimit) {
    held_ += white;
    return;
  }
  if (!before_run_) {
    // Too long to hold: should the input end inside the run, the digest is
    // the state from before it.
    before_run_.emplace(state_);
    state_.Update(held_.data(), held_.size());
    held_.clear();
  }
  state_.Update(white.data(), white.size());
}

}  // namespace ninesum
