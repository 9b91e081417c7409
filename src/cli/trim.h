// The trim of standard input before its digest is taken.
#pragma once

#include <string_view>

namespace ninesum {

// Drops Unicode White_Space characters (each only in its valid UTF-8 form)
// from both ends. Invalid UTF-8 counts as one non-white character per byte,
// so a lone 0xA0 or 0x85 stays.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace ninesum
