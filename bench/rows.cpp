// Prints the library that computes the row of the command name given, for
// bench/run's report; the names themselves bench/run asks the binary.
#include <cstdio>

#include "digest/algorithms.h"

int main(int argc, char** argv) {
  const ninesum::HashRow* row =
      argc == 2 ? ninesum::FindHashRow(argv[1]) : nullptr;
  if (row == nullptr) {
    (void)std::fputs("usage: ninesum_rows NAME (a name of the table)\n",
                     stderr);
    return 1;
  }
  std::printf("%s\n", row->ops->library);
  return 0;
}
