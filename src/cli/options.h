// The two options, -author and -install DIR, and the help request (-h,
// -help): a pure parsing core that returns its outcome, and the usage text.
// What is written, and the status, main decides.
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

// ParseCommandLine over argv without its first element; an empty argv
// parses as no options.
ParseOutcome ParseOptions(int argc, char** argv);

}  // namespace ninesum
