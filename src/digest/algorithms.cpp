/*
 * Finds a row by its exact name, turns digest bytes into hex text, and wraps a row's DigestOps in
 * DigestState, which starts the context when built, can copy it, feeds it, finishes it, and
 * releases it only when a start or copy succeeded.
 */
#include "digest/algorithms.h"

#include <array>

namespace ninesum {

const HashRow* FindHashRow(std::string_view name) {
  for (const HashRow& row : HashNames) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string DigestText(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    // Byte 0xA5 gives "a5": the high four bits are written first.
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string StrHash(std::string_view name, std::string_view data) {
  const HashRow* row = FindHashRow(name);
  if (row == nullptr) return "";
  // The streaming state: libcrypto's one-shot SHA256() and friends go
  // through EVP in OpenSSL 3.
  DigestState state(*row);
  state.Update(data.data(), data.size());
  return state.FinishText();
}

DigestState::DigestState(const HashRow& row) : row_(&row) {
  error_ = row_->ops->start(context_);
  started_ = !error_;
}

DigestState::DigestState(const DigestState& other)
    : row_(other.row_), started_(false), error_(other.error_) {
  if (error_) return;  // nothing to copy
  error_ = row_->ops->copy(context_, other.context_);
  // started_ follows the copy's outcome, so a failed copy is never released; a source that had
  // already failed passes on only its error and never starts.
  started_ = !error_;
}

DigestState::~DigestState() {
  if (started_) row_->ops->release(context_);
}

void DigestState::Update(const void* data, size_t size) {
  if (!error_) row_->ops->update(context_, data, size);
}

std::string DigestState::FinishText() {
  if (error_) return "";
  std::array<unsigned char, kMaxDigestSize> digest{};
  error_ = row_->ops->finish(context_, digest.data());
  if (error_) return "";
  return DigestText(digest.data(), row_->digest_size);
}

}  // namespace ninesum
