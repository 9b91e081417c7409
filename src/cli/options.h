// The two options, -author and -install DIR, and the help request (-h,
// -help): a pure parsing core that returns its outcome, and the thin shell
// that reports and exits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ninesum {

struct Options {
  bool AuthorFlag = false;
  std::string InstallPath;
  std::vector<std::string> Arguments;  // what follows the options, unchanged
};

struct ParseOutcome {
  enum class Kind { kOptions, kHelp, kError };
  Kind kind = Kind::kOptions;
  Options options;    // for kOptions
  std::string error;  // for kError: the message, without its line feed
};

// Parses the argument vector without its first element (the program name).
ParseOutcome ParseCommandLine(const std::vector<std::string_view>& args);

// The usage text in the pieces in which it is written: the header, then one
// entry per option in name order.
std::vector<std::string> UsagePieces(std::string_view program);

// Parses argv; on a help request or an error writes to standard error and
// ends the process (status 0 or 2). An empty argv parses as no options.
Options ParseOptions(int argc, char** argv);

}  // namespace ninesum
