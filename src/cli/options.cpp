#include "cli/options.h"

#include <algorithm>
#include <iterator>

#include "cli/quote.h"

namespace ninesum {
namespace {

// One option: a boolean stored in `flag`, or a text (its type word shown
// in the usage listing) stored in `text`.
struct OptionEntry {
  std::string_view name;
  std::string_view type_word;  // empty for a boolean
  bool Options::*flag;
  std::string Options::*text;
};

// In name order, which is the order of the usage listing.
constexpr OptionEntry kOptionTable[] = {
    {"author", "", &Options::AuthorFlag, nullptr},
    {"install", "string", nullptr, &Options::InstallPath},
};

constexpr bool OptionTableIsSound() {
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    const OptionEntry& option = kOptionTable[i];
    // Exactly one place to store into; a type word only for a text.
    if ((option.flag == nullptr) == (option.text == nullptr)) return false;
    if (option.type_word.empty() != (option.text == nullptr)) return false;
    if (i > 0 && !(kOptionTable[i - 1].name < option.name)) return false;
  }
  return true;
}
static_assert(OptionTableIsSound(),
              "each option stores a boolean or a text (with a type word), "
              "and the table is in name order, without repeats");

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& option : kOptionTable) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The twelve spellings accepted for a boolean value.
bool ParseBoolean(std::string_view text, bool& value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) {
      value = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) {
      value = false;
      return true;
    }
  }
  return false;
}

ParseOutcome Failure(std::string message) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::Kind::kError;
  outcome.error = std::move(message);
  return outcome;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string_view>& args) {
  ParseOutcome outcome;
  Options& options = outcome.options;
  size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view text = arg.substr(1);
    if (text[0] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
      text.remove_prefix(1);
    }
    if (text[0] == '-' || text[0] == '=') {
      return Failure("bad flag syntax: " + std::string(arg));
    }
    ++next;

    const size_t equals = text.find('=', 1);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view name = text.substr(0, equals);
    const std::string_view value =
        has_value ? text.substr(equals + 1) : std::string_view();

    const OptionEntry* option = FindOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        outcome.kind = ParseOutcome::Kind::kHelp;
        return outcome;
      }
      return Failure("flag provided but not defined: -" + std::string(name));
    }
    if (option->flag != nullptr) {
      // A boolean never takes the next argument as its value.
      bool flag = true;
      if (has_value && !ParseBoolean(value, flag)) {
        return Failure("invalid boolean value " + QuoteValue(value) + " for -" +
                       std::string(option->name) + ": parse error");
      }
      options.*option->flag = flag;
    } else if (has_value) {
      options.*option->text = value;
    } else if (next < args.size()) {
      options.*option->text = args[next++];
    } else {
      return Failure("flag needs an argument: -" + std::string(option->name));
    }
  }
  options.Arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(next),
                           args.end());
  return outcome;
}

std::vector<std::string> UsagePieces(std::string_view program) {
  std::vector<std::string> pieces;
  pieces.push_back("Usage of " + std::string(program) + ":\n");
  for (const OptionEntry& option : kOptionTable) {
    std::string entry = "  -" + std::string(option.name);
    if (!option.type_word.empty()) {
      entry += ' ';
      entry += option.type_word;
    }
    entry += "\n    \t\n";  // the usage text of both options is empty
    pieces.push_back(std::move(entry));
  }
  return pieces;
}

ParseOutcome ParseOptions(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(args);
}

}  // namespace ninesum
