// Arbitrary argument vectors through the option parser. NUL bytes separate
// the arguments, so empty arguments and every other byte can occur.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace {

std::vector<std::string_view> SplitArguments(std::string_view input) {
  std::vector<std::string_view> args;
  if (input.empty()) return args;
  for (;;) {
    const size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return args;
    input.remove_prefix(end + 1);
  }
}

bool LooksLikeOption(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ninesum::ParseOutcome;
  const std::vector<std::string_view> args =
      SplitArguments({reinterpret_cast<const char*>(data), size});
  const ParseOutcome outcome = ninesum::ParseCommandLine(args);

  if (outcome.kind == ParseOutcome::Kind::kError) {
    const std::string& e = outcome.error;
    if (!e.starts_with("bad flag syntax: -") &&
        !e.starts_with("flag provided but not defined: -") &&
        e != "flag needs an argument: -install" &&
        !(e.starts_with("invalid boolean value \"") &&
          e.ends_with("\" for -author: parse error"))) {
      std::abort();
    }
  }
  if (outcome.kind != ParseOutcome::Kind::kOptions) return 0;

  // The positional arguments are the unchanged tail of the vector, and
  // one that looks like an option is there only behind the "--" that
  // ended the options.
  const std::vector<std::string>& rest = outcome.options.Arguments;
  if (rest.size() > args.size()) std::abort();
  const size_t first = args.size() - rest.size();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != args[first + i]) std::abort();
  }
  if (!rest.empty() && LooksLikeOption(rest[0]) &&
      (first == 0 || args[first - 1] != "--")) {
    std::abort();
  }
  // Everything before the tail was an option, "--" or an -install value.
  if (first > 0 && !LooksLikeOption(args[0])) std::abort();

  // The usage listing after the header is fixed, whatever the program name.
  std::string usage;
  for (const std::string& piece :
       ninesum::UsagePieces(args.empty() ? "" : args[0])) {
    usage += piece;
  }
  if (!usage.ends_with(":\n  -author\n    \t\n  -install string\n    \t\n")) {
    std::abort();
  }
  return 0;
}
