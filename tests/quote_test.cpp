#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace ninesum {
namespace {

using std::string_literals::operator""s;

// The seven controls with a letter escape keep it; every other control
// (their neighbours among them) is a hexadecimal escape. A round trip
// cannot tell \v from \x0b, so the letters are spelled out here.
TEST(QuoteValue, ControlEscapes) {
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"\a", R"("\a")"}, {"\b", R"("\b")"}, {"\f", R"("\f")"},
      {"\n", R"("\n")"}, {"\r", R"("\r")"}, {"\t", R"("\t")"},
      {"\v", R"("\v")"},
      {"a\vb", R"("a\vb")"},
      {"\0"s, R"("\x00")"},
      {"\x06\x0e\x1b\x1f\x7f", R"("\x06\x0e\x1b\x1f\x7f")"},
      {"\"\\", R"("\"\\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteValue(c.value), c.quoted)
        << ::testing::PrintToString(c.value);
  }
}

}  // namespace
}  // namespace ninesum
