#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "cli/dispatch.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "common/io.h"

namespace {

// After help or an option error: the message, then the usage text, on
// standard error. A failed write changes neither what follows nor the
// status.
int ReportUsage(const ninesum::ParseOutcome& outcome,
                std::string_view program) {
  using Kind = ninesum::ParseOutcome::Kind;
  if (outcome.kind == Kind::kError) {
    ninesum::WriteAll(STDERR_FILENO, outcome.error + "\n");
  }
  for (const std::string& piece : ninesum::UsagePieces(program)) {
    ninesum::WriteAll(STDERR_FILENO, piece);
  }
  return outcome.kind == Kind::kHelp ? ninesum::kExitSuccess
                                     : ninesum::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  try {
    ninesum::ParseOutcome parsed = ninesum::ParseOptions(argc, argv);
    if (parsed.kind != ninesum::ParseOutcome::Kind::kOptions) {
      return ReportUsage(parsed, program);
    }
    return ninesum::Dispatch(std::move(parsed.options), program);
  } catch (const std::bad_alloc&) {
    // Out of memory part way (a huge directory, say): the lines written so
    // far are whole and right, and the status says the rest is missing.
    // Two writes, since forming one line would need memory.
    ninesum::WriteAll(STDERR_FILENO, program);
    ninesum::WriteAll(STDERR_FILENO, ": Cannot allocate memory\n");
    return ninesum::kExitFailure;
  }
}
