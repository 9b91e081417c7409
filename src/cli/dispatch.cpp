#include "cli/dispatch.h"

#include <unistd.h>

#include <cstring>

#include "cli/exit_status.h"
#include "cli/input.h"
#include "cli/trim.h"
#include "common/io.h"
#include "digest/algorithms.h"
#include "digest/file_hash.h"
#include "digest/glob.h"
#include "install/author.h"
#include "install/install.h"

namespace ninesum {
namespace {

// Every error line: "program: what: reason". A failed write to standard
// error changes nothing.
void ReportError(std::string_view program, std::string_view what,
                 std::string_view reason) {
  std::string line(program);
  line += ": ";
  line += what;
  line += ": ";
  line += reason;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void ReportError(std::string_view program, const DigestError& error) {
  ReportError(program, error.what, error.reason);
}

// Returns false when a read of standard input failed or the library
// refused; then no digest is printed, since it would cover only part of
// the input, or nothing.
bool DigestStandardInput(const HashRow& row, std::string_view program) {
  TrimmedDigest digest(row);
  // A refusal is known before any input is waited for.
  if (digest.error()) {
    ReportError(program, digest.error());
    return false;
  }
  if (const int error = ReadPieces(STDIN_FILENO, [&](std::string_view piece) {
        digest.Update(piece);
      })) {
    ReportError(program, "standard input", std::strerror(error));
    return false;
  }
  const std::string text = digest.FinishText();
  if (digest.error()) {
    ReportError(program, digest.error());
    return false;
  }
  WriteOut(text + "\n");
  return true;
}

}  // namespace

const HashRow* ResolveAlgorithm(std::vector<std::string>& arguments) {
  if (const HashRow* row = FindHashRow(GetFileName())) return row;
  if (arguments.empty()) return nullptr;
  const HashRow* row = FindHashRow(arguments.front());
  if (row != nullptr) arguments.erase(arguments.begin());
  return row;
}

std::string InvocationName(std::string_view path) {
  std::string_view base;
  if (path.empty()) {
    base = ".";
  } else {
    const size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) {
      base = "/";
    } else {
      path = path.substr(0, last + 1);
      base = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
    }
  }
  const size_t dot = base.rfind('.');
  return std::string(base.substr(0, dot));
}

std::string GetFileName() {
  return InvocationName(ExecutablePath().value_or(""));
}

int Dispatch(Options options, std::string_view program) {
  if (options.AuthorFlag) {
    AuthorInformation();
  } else if (!options.InstallPath.empty()) {
    InstallShortcut(options.InstallPath);
  } else if (const HashRow* row = ResolveAlgorithm(options.Arguments)) {
    if (!options.Arguments.empty()) {
      // File mode: standard input is not read, even when nothing matches.
      const FileList list = GetFileList(options.Arguments);
      if (list.error) {
        ReportError(program, list.error);
        return kExitFailure;
      }
      for (const std::string& path : list.paths) {
        if (const DigestError error = FileHash(*row, path)) {
          ReportError(program, error);
          return kExitFailure;
        }
      }
    } else if (!DigestStandardInput(*row, program)) {
      return kExitFailure;
    }
  }

  if (const int error = OutputError()) {
    ReportError(program, "standard output", std::strerror(error));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace ninesum
