// ninesum's own Keccak: each compiled form of the permutation that this
// processor runs against the portable one and against a known digest, and
// the sponge fed in every split around its block boundaries. The known answers
// of every SHA-3 row are in algorithms_test.cpp.
#include "digest/keccak.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digest/algorithms.h"  // DigestText

namespace ninesum {
namespace {

constexpr size_t kDigestSizes[] = {28, 32, 48, 64};

size_t RateOf(size_t digest_size) { return 200 - 2 * digest_size; }

std::string RandomBytes(size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string OneShot(size_t digest_size, const std::string& message) {
  Sha3 sha3(digest_size);
  sha3.Update(Bytes(message), message.size());
  unsigned char digest[64];
  sha3.Finish(digest);
  return DigestText(digest, digest_size);
}

// Each form alone makes SHA3-256 of the empty message: the padding by
// hand, one permutation, the first 32 bytes of the lanes.
TEST(Keccak, EachCodeGivesTheKnownDigest) {
  for (const KeccakCode& code : KeccakCodes()) {
    uint64_t lanes[kKeccakLanes] = {};
    lanes[0] = 0x06;
    lanes[136 / 8 - 1] = uint64_t{0x80} << 56;
    code.permute(lanes);
    unsigned char digest[32];
    for (size_t i = 0; i < sizeof digest; ++i) {
      digest[i] = static_cast<unsigned char>(lanes[i / 8] >> (8 * (i % 8)));
    }
    EXPECT_EQ(
        DigestText(digest, sizeof digest),
        "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a")
        << code.name;
  }
}

// On random states and blocks every form gives the portable one's lanes,
// whether the blocks come in one call or one by one, at every rate, from
// an address that is no multiple of 8.
TEST(Keccak, EveryCodeAgreesWithThePortableOne) {
  const std::span<const KeccakCode> codes = KeccakCodes();
  const KeccakCode& portable = codes.back();
  ASSERT_STREQ(portable.name, "portable");
  std::mt19937_64 random(202);
  for (const size_t digest_size : kDigestSizes) {
    const size_t rate = RateOf(digest_size);
    for (int trial = 0; trial < 20; ++trial) {
      uint64_t start[kKeccakLanes];
      for (uint64_t& lane : start) lane = random();
      const std::string blocks = RandomBytes(1 + 3 * rate, random);
      const unsigned char* data = Bytes(blocks) + 1;

      uint64_t expected[kKeccakLanes];
      std::memcpy(expected, start, sizeof start);
      for (int block = 0; block < 3; ++block) {
        portable.absorb(expected, data + block * rate, 1, rate);
      }
      uint64_t permuted[kKeccakLanes];
      std::memcpy(permuted, start, sizeof start);
      portable.permute(permuted);

      for (const KeccakCode& code : codes) {
        uint64_t lanes[kKeccakLanes];
        std::memcpy(lanes, start, sizeof start);
        code.absorb(lanes, data, 3, rate);
        EXPECT_EQ(std::memcmp(lanes, expected, sizeof lanes), 0)
            << code.name << " rate " << rate;
        std::memcpy(lanes, start, sizeof start);
        code.permute(lanes);
        EXPECT_EQ(std::memcmp(lanes, permuted, sizeof lanes), 0)
            << code.name << " rate " << rate;
      }
    }
  }
}

// Every split of messages that end around one, two and three blocks, in
// two pieces and in three (with an empty one among them), and byte by
// byte, gives the digest of the message fed at once.
TEST(Sha3, AnySplitGivesTheOneShotDigest) {
  std::mt19937_64 random(1600);
  for (const size_t digest_size : kDigestSizes) {
    const size_t rate = RateOf(digest_size);
    for (const size_t size :
         {size_t{0}, size_t{1}, rate - 1, rate, rate + 1, 2 * rate - 1,
          2 * rate, 2 * rate + 1, 3 * rate + 7}) {
      const std::string message = RandomBytes(size, random);
      const std::string expected = OneShot(digest_size, message);
      const unsigned char* data = Bytes(message);
      for (size_t first = 0; first <= size; ++first) {
        // The second cut: every one for the messages up to two blocks,
        // a few for the longer ones.
        for (size_t second = first; second <= size;
             second += size > 2 * rate + 1 ? 17 : 1) {
          Sha3 sha3(digest_size);
          sha3.Update(data, first);
          sha3.Update(data + first, second - first);
          sha3.Update(data + second, size - second);
          unsigned char digest[64];
          sha3.Finish(digest);
          ASSERT_EQ(DigestText(digest, digest_size), expected)
              << digest_size << ": " << size << " bytes cut at " << first
              << " and " << second;
        }
      }
      Sha3 bytewise(digest_size);
      for (size_t i = 0; i < size; ++i) bytewise.Update(data + i, 1);
      unsigned char digest[64];
      bytewise.Finish(digest);
      EXPECT_EQ(DigestText(digest, digest_size), expected)
          << digest_size << ": " << size << " bytes one by one";
    }
  }
}

}  // namespace
}  // namespace ninesum
