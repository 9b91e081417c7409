// Prints the table's rows with the library that computes each, one
// "name library" a line, for bench/run's report.
#include <cstdio>

#include "digest/algorithms.h"

int main() {
  for (const ninesum::HashRow& row : ninesum::HashNames) {
    std::printf("%.*s %s\n", static_cast<int>(row.name.size()), row.name.data(),
                row.ops->library);
  }
  return 0;
}
