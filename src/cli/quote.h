// The double-quoted form in which an option message shows a rejected value.
#pragma once

#include <string>
#include <string_view>

namespace ninesum {

// Printable characters and the space stay as they are; quotes and
// backslashes get a backslash; everything else becomes an escape
// (\n, \x1b, \u00a0, \U000e0001, and \xff for each byte of invalid UTF-8).
std::string QuoteValue(std::string_view value);

}  // namespace ninesum
