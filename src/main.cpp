#include <unistd.h>

#include <new>
#include <string_view>
#include <utility>

#include "cli/dispatch.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "common/io.h"

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  try {
    ninesum::Options options = ninesum::ParseOptions(argc, argv);
    return ninesum::Dispatch(std::move(options), program);
  } catch (const std::bad_alloc&) {
    // Out of memory part way (a huge directory, say): the lines written so
    // far are whole and right, and the status says the rest is missing.
    // Two writes, since forming one line would need memory.
    ninesum::WriteAll(STDERR_FILENO, program);
    ninesum::WriteAll(STDERR_FILENO, ": Cannot allocate memory\n");
    return ninesum::kExitFailure;
  }
}
