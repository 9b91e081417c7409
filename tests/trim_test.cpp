#include "cli/trim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/algorithms.h"

namespace ninesum {
namespace {

using std::string_literals::operator""s;

TEST(TrimWhiteSpace, BothEndsOnly) {
  const struct {
    std::string input;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"hello\n", "hello"},
      {"a b\r\n", "a b"},
      {"\n\n  a \t b  \n\n", "a \t b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                  // U+00A0
      {"\xe3\x80\x80x\xe2\x80\xa8", "x"},          // U+3000, U+2028
      {"\xc2\x85\xe1\x9a\x80x\xe2\x80\x8a", "x"},  // U+0085, U+1680, U+200A
      {"\xe2\x80\xafx\xe2\x81\x9f\xe2\x80\xa9", "x"},  // U+202F, U+205F, U+2029
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B
      {"\xa0x\xa0", "\xa0x\xa0"},  // lone bytes, not U+00A0
      {"\x85x\x85", "\x85x\x85"},
      {" \xc2 x \xc2", "\xc2 x \xc2"},  // cut-off sequences stop the trim
      {"x\xe3\x80", "x\xe3\x80"},
      {"\xc0\xa0x", "\xc0\xa0x"},         // overlong space
      {"\xc2\xc2\xa0", "\xc2"},           // a bad byte, then U+00A0
      {"\xe2\x80\xa8\xe2\x80\xa8", ""},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // NUL stays
      // C0 controls outside \t to \r, and DEL, are not White_Space (0x1C
      // to 0x1F are separators to some trims, not to Unicode's).
      {"\x01\x08x\x0e\x1f", "\x01\x08x\x0e\x1f"},
      {"\x1c\x1d \x1e\x1f", "\x1c\x1d \x1e\x1f"},
      {" \x7f ", "\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimWhiteSpace(c.input), c.trimmed)
        << ::testing::PrintToString(c.input);
  }
}

// Inputs whose trim depends on characters that a read may split: white
// space of every length at both ends, and what is not white space although
// it looks close (cut-off, invalid or overlong sequences, lone continuation
// bytes, characters that share a white-space character's first bytes).
const std::vector<std::string> kStreamCases = {
    "",
    " ",
    " \t\n\v\f\r",
    "hello\n",
    "a b\r\n",
    "\xc2\x85\xc2\xa0x y\xe1\x9a\x80\xe2\x80\xa8\xe3\x80\x80",
    "\xe3\x80\x80\xe2\x80\xa8\xc2\x85\xc2\xa0",  // all white space
    "\xe3\x80\x80x\xe3\x80\x80",
    "\xe2\x80\x8bx\xe2\x80\x8b",  // U+200B is not white space
    "\xe3\x80\x81x\xe3\x80\x81",  // nor U+3001
    "\xa0x\x85",                  // lone continuation bytes
    "\x80\x80 x \xbf\xbf",
    "\xc2 x \xc2",  // cut off at both ends
    "\xe3\x80 x \xe3\x80",
    "\xf0\x9f\x98 x \xf0\x9f\x98",
    " \xe3\x80",
    "\xe3\x80 ",
    " \xf0\x9f\x98\x80 ",  // a complete four-byte character
    "\xc0\xa0x\xe0\x80\xa0",      // overlong spaces
    "\xed\xa0\x80x\xf4\x90\x80\x80",  // a surrogate, a value past U+10FFFF
    "\xe3\xe3\x80\x80\xe3",  // a bad lead byte before white space
    "\xe3\x80\xe3\x80\x80 ",
    "\xc2\xc2\xa0",
    "x\xc2\xa0\xc2\xa0y\xc2\xa0",
    "\xff \xfe",
    std::string("\0 \0", 3),
    // Cut off and never completed: each byte held back is a unit, and the
    // next piece goes on after all of them.
    "a\xe2\x80" "b",
    "a\xf0\x9f\x98" "b",
    "\xe2\x80" "b",
    " \xf0\x9f" "b ",
    // C0 controls and DEL at both ends are not white space.
    "\x08x",
    "\0\x01\x02\x03\x04\x05\x06\x07\x08 x \x0e\x10\x1b\x1c\x1f\x7f"s,
};

// Each piece is copied into an allocation of exactly its size, as each read
// lands in a buffer of its own: a look outside the piece then finds bytes
// that are not the input's (and AddressSanitizer reports it), where a view
// into one string would find the neighbouring input bytes.
std::string Streamed(const HashRow& row,
                     const std::vector<std::string_view>& pieces) {
  TrimmedDigest digest(row);
  for (const std::string_view piece : pieces) {
    const auto buffer = std::make_unique<char[]>(piece.size());
    std::copy(piece.begin(), piece.end(), buffer.get());
    digest.Update(std::string_view(buffer.get(), piece.size()));
  }
  return digest.FinishText();
}

// Pieces cut at random, empty ones among them, none longer than `longest`.
std::vector<std::string_view> RandomPieces(std::string_view input,
                                           size_t longest,
                                           std::mt19937& random) {
  std::vector<std::string_view> pieces;
  while (!input.empty()) {
    const size_t size = std::min(
        input.size(), std::uniform_int_distribution<size_t>(0, longest)(random));
    pieces.push_back(input.substr(0, size));
    input.remove_prefix(size);
  }
  return pieces;
}

TEST(TrimmedDigest, EveryOneOrTwoSplitPoints) {
  const HashRow& row = *FindHashRow("md5sum");
  for (const std::string& input : kStreamCases) {
    const std::string expected = StrHash(row.name, TrimWhiteSpace(input));
    const std::string_view in = input;
    for (size_t i = 0; i <= in.size(); ++i) {
      for (size_t j = i; j <= in.size(); ++j) {
        EXPECT_EQ(Streamed(row, {in.substr(0, i), in.substr(i, j - i),
                                 in.substr(j)}),
                  expected)
            << ::testing::PrintToString(input) << " split at " << i << ", "
            << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(Streamed(row, bytes), expected)
        << ::testing::PrintToString(input) << " byte by byte";
  }
}

// Runs of white space past the hold-back limit: in the middle the run is
// digested, at the end it is not, and the two can follow each other.
TEST(TrimmedDigest, LongRunsAtRandomReadSizesUnderEveryRow) {
  const size_t limit = TrimmedDigest::kHoldLimit;
  std::string mixed;  // ASCII and multi-byte white space, past the limit
  while (mixed.size() <= limit + 7) mixed += " \xe3\x80\x80\t\xc2\xa0\n";
  const std::string spaces(limit + 1, ' ');
  std::vector<std::string> inputs = kStreamCases;
  for (const std::string& run :
       {spaces, mixed, std::string(limit, ' '), std::string(3 * limit, '\n')}) {
    inputs.push_back("x" + run + "y");
    inputs.push_back("x" + run);
    inputs.push_back(run + "x");
    inputs.push_back(run);
    inputs.push_back("x" + run + "\xe3\x80");
    inputs.push_back("x" + run + "y" + run + "z" + run);
  }
  std::mt19937 random(9);
  for (const HashRow& row : HashNames) {
    for (const std::string& input : inputs) {
      const std::string expected = StrHash(row.name, TrimWhiteSpace(input));
      for (const size_t longest : {size_t{61}, 3 * limit / 2}) {
        const auto pieces = RandomPieces(input, longest, random);
        EXPECT_EQ(Streamed(row, pieces), expected)
            << row.name << ", " << input.size() << " bytes from "
            << ::testing::PrintToString(input.substr(0, 8))
            << ", pieces up to " << longest;
      }
      EXPECT_EQ(Streamed(row, {input}), expected) << row.name;
    }
  }
}

}  // namespace
}  // namespace ninesum
