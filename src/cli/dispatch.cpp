#include "cli/dispatch.h"

#include <unistd.h>

#include <cstring>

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

void ReportError(std::string_view program, std::string_view what, int error) {
  std::string line(program);
  line += ": ";
  line += what;
  line += ": ";
  line += std::strerror(error);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

// Returns false when a read of standard input failed; then no digest is
// printed, since it would cover only part of the input.
bool DigestStandardInput(const HashRow& row, std::string_view program) {
  TrimmedDigest digest(row);
  if (const int error = ReadPieces(STDIN_FILENO, [&](std::string_view piece) {
        digest.Update(piece);
      })) {
    ReportError(program, "standard input", error);
    return false;
  }
  WriteOut(digest.FinishText() + "\n");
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
      for (const std::string& path : GetFileList(options.Arguments)) {
        FileHash(row->name, path);
      }
    } else if (!DigestStandardInput(*row, program)) {
      return 1;
    }
  }

  if (const int error = OutputError()) {
    ReportError(program, "standard output", error);
    return 1;
  }
  return 0;
}

}  // namespace ninesum
