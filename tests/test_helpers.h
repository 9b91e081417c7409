// Helpers that several test files share: fixtures on disk, runs of the
// binary in a directory, the texts it prints, and what a child does
// between fork and exec.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "run_binary.h"

namespace ninesum::testing {

// Standard input that stays open and never brings a byte: a run that reads
// it when it should not waits until its timeout, which the test sees.
inline const RunOptions kInputNeverEnds{.keep_input_open = true};

// A temporary directory, its path with no symbolic link in it, and a copy
// of the binary there as "ninesum" (hard links need its file system).
struct BinaryCopy {
  BinaryCopy();

  TempDir temp;
  std::string root;
  std::string exe;
};

// `ninesum row arguments...` run in `directory`; it never reads standard
// input, which is held open.
RunResult Digest(const std::string& directory,
                 const std::vector<std::string>& arguments,
                 std::string_view row = "sha256sum", RunOptions options = {});

// The line the file mode prints for a file holding `content`.
std::string Line(std::string_view row, std::string_view content,
                 const std::string& path);

// What follows a rejected or help-requested command line on standard
// error, with `program` as argv[0] spelled it.
std::string Usage(const std::string& program);

// The whole content of a file, byte for byte; empty if it cannot be read.
std::string ReadFile(const std::string& path);

// The test's own environment without `name`.
std::vector<std::string> EnvironmentWithout(std::string_view name);

// Opens the write end of a FIFO once a reader (the program) has opened its
// read end, waiting at most 15 seconds; the descriptor blocks as usual.
// -1 if no reader came.
int OpenFifoWriter(const std::string& fifo);

// In a child: descriptor `fd` becomes a pipe whose reader is already gone.
void ToPipeWithoutReader(int fd);
inline void StdoutToPipeWithoutReader() { ToPipeWithoutReader(STDOUT_FILENO); }

// The unprivileged user and group a child run as root drops to.
inline constexpr int kNobody = 65534;
// The status of a child that could not drop its privileges.
inline constexpr int kCouldNotDrop = 125;

// In a child run as root: becomes kNobody, without supplementary groups,
// or exits with kCouldNotDrop. Anyone else stays who they are.
void DropRootPrivileges();

}  // namespace ninesum::testing
