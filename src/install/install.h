// The installer: the command names of HashNames as hard links to the
// running executable.
#pragma once

#include <string_view>

namespace ninesum {

// Links every name of HashNames in `directory` (absolute, or relative to the
// working directory) to the running executable and prints one line per name
// saying whether the link was made. Existing entries are never touched.
// Prints nothing at all when the executable, the working directory or the
// directory itself cannot be found.
void InstallShortcut(std::string_view directory);

}  // namespace ninesum
