// Which mode runs, and with which algorithm.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "digest/algorithms.h"

namespace ninesum {

// The base name of an executable path without its last extension:
// ".../md5sum.bin" gives "md5sum", "" gives "." and so "".
std::string InvocationName(std::string_view executable_path);

// InvocationName of the running executable; "" when it cannot be read.
std::string GetFileName();

// The row named by the invocation name or, failing that, by the first
// argument, which is then consumed; nullptr when neither names one.
const HashRow* ResolveAlgorithm(std::vector<std::string>& arguments);

// Runs the author block, the installer, the file digests or the digest of
// standard input, and returns the exit status. `program` (argv[0]) begins
// any error line.
int Dispatch(Options options, std::string_view program);

}  // namespace ninesum
