/*
 * Implements the helpers shared by the tests. It copies the binary into a temporary directory and
 * runs it with a hash row in a chosen directory. It builds the texts the binary is expected to
 * print, reads files and the environment, and does a child's setup between fork and exec.
 */
#include "test_helpers.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "digest/algorithms.h"

namespace ninesum::testing {

// Members are initialized in declaration order (temp, root, exe), so exe can be built from root.
// Because root is canonical, a path the binary prints can be compared with exe or root directly.
BinaryCopy::BinaryCopy()
    : root(std::filesystem::canonical(temp.path()).string()),
      exe(root + "/ninesum") {
  CopyBinary(exe);
}

RunResult Digest(const std::string& directory,
                 const std::vector<std::string>& arguments,
                 std::string_view row, RunOptions options) {
  // The row goes right after argv[0], before the arguments. For example, row "md5sum" with
  // arguments {"a"} runs `ninesum md5sum a`.
  std::vector<std::string> argv = {"ninesum", std::string(row)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  options.directory = directory;
  options.keep_input_open = true;
  return RunProgram(BinaryPath(), argv, options);
}

std::string Line(std::string_view row, std::string_view content,
                 const std::string& path) {
  // The digest and the path are separated by two spaces, and the line ends with a newline.
  return StrHash(row, content) + "  " + path + "\n";
}

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n  -author\n    \t\n  -install string\n    \t\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> EnvironmentWithout(std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(prefix)) {
      environment.emplace_back(*variable);
    }
  }
  return environment;
}

int OpenFifoWriter(const std::string& fifo) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // Non-blocking, the open fails at once while there is no reader.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Clearing the status flags drops O_NONBLOCK, so later writes on this descriptor block.
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    // While no process has the FIFO open for reading, the non-blocking open fails, so it is
    // retried every 2 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

void ToPipeWithoutReader(int fd) {
  int fds[2];
  if (pipe(fds) == 0) {
    // The read end is closed before dup2, so writes to `fd` get EPIPE or SIGPIPE. fds[1] also
    // stays open under its own number.
    close(fds[0]);
    dup2(fds[1], fd);
  }
}

void DropRootPrivileges() {
  // Supplementary groups and the group must be changed while still root, before setresuid gives
  // the privilege up. The first call that fails skips the rest.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                         setresgid(kNobody, kNobody, kNobody) != 0 ||
                         setresuid(kNobody, kNobody, kNobody) != 0)) {
    // _exit skips atexit handlers and stdio flushing, which in a forked child could repeat the
    // parent's buffered output.
    _exit(kCouldNotDrop);
  }
}

}  // namespace ninesum::testing
