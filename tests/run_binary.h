// Running the built binary from a test: argv, environment and standard
// input under the test's control; standard output, standard error and the
// exit status captured whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ninesum::testing {

struct RunOptions {
  std::string input;                // written to standard input, then closed
  bool keep_input_open = false;     // never close it: a read would wait
  size_t input_piece = 0;  // > 0: this many bytes at a time, once read
  std::string directory;            // working directory; empty: unchanged
  std::optional<std::vector<std::string>> environment;  // empty: inherited
  std::function<void()> in_child;   // runs after fork, before exec
  std::function<void(int pid)> after_start;  // runs in the test, before I/O
  int timeout_ms = 20000;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or 128 + signal number
  bool timed_out = false;  // killed after timeout_ms
};

// Runs `path` with exactly `argv` (which may be empty: argc == 0). Under
// an emulator a program built for the tests' own machine runs through it,
// with argv[0] kept (an empty argv then gets the path as argv[0]).
RunResult RunProgram(const std::string& path,
                     const std::vector<std::string>& argv,
                     const RunOptions& options = {});

// Whether these tests were built for another machine and run under a
// user-mode emulator (qemu-user, CMAKE_CROSSCOMPILING_EMULATOR). It runs
// the program's own system calls on the host, but cannot install seccomp
// filters, and names the executable by the path it was given rather than
// the kernel's /proc/self/exe: tests that rest on those skip under it.
bool UnderEmulator();

// The words that run a program of the tests' machine from another program
// (a shell): the emulator's command, or none.
std::vector<std::string> EmulatorCommand();

// The built ninesum binary.
inline std::string BinaryPath() { return NINESUM_BINARY; }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Copies the built binary to `path`, executable.
void CopyBinary(const std::string& path);

// Writes `bytes` to a new file at `path`.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace ninesum::testing
