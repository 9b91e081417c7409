#include "digest/algorithms.h"

#include <array>
#include <cstdlib>

namespace ninesum {
namespace {

constexpr size_t kMaxDigestSize = 64;

}  // namespace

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
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string StrHash(std::string_view name, std::string_view data) {
  const HashRow* row = FindHashRow(name);
  if (row == nullptr) std::abort();  // callers pass only names of the table
  // The streaming state, not libcrypto's one-shot SHA256() and friends:
  // in OpenSSL 3 those go through EVP and its provider start-up.
  DigestState state(*row);
  state.Update(data.data(), data.size());
  return state.FinishText();
}

DigestState::DigestState(const HashRow& row) : row_(&row) {
  row_->ops->start(context_);
}

DigestState::DigestState(const DigestState& other) : row_(other.row_) {
  row_->ops->copy(context_, other.context_);
}

DigestState::~DigestState() { row_->ops->release(context_); }

void DigestState::Update(const void* data, size_t size) {
  row_->ops->update(context_, data, size);
}

std::string DigestState::FinishText() {
  std::array<unsigned char, kMaxDigestSize> digest{};
  row_->ops->finish(context_, digest.data());
  return DigestText(digest.data(), row_->digest_size);
}

}  // namespace ninesum
