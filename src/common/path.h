// Lexical path cleaning: works on the text alone, never on the file system.
#pragma once

#include <string>
#include <string_view>

namespace ninesum {

// Runs of "/" become one, "." elements go, ".." takes the element before it
// (unless that is ".." too; right after the root it just goes), a trailing
// "/" goes unless the result is "/", and an empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace ninesum
