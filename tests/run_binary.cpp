/*
 * Starts a program with its three standard streams on close-on-exec pipes. It feeds standard input
 * whole or in pieces and polls standard output and error until both reach end of file or the
 * deadline passes, then reaps the child within the same deadline. A program built for the tests'
 * own machine is started through the configured emulator, found by comparing ELF machine fields.
 * TempDir, CopyBinary and WriteFile set up files for these runs.
 */
#include "run_binary.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "emulator.h"  // generated: kEmulator

namespace ninesum::testing {
namespace {

// The pointers point into texts and stay valid only while texts lives unchanged; the trailing
// nullptr is the terminator execve needs.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) {
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Close-on-exec keeps the child's extra copies of every pipe end from outliving exec; only the
// dup2'd standard streams survive.
void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// An ELF executable for the machine these tests were built for, which the
// host runs only through the emulator (other programs, /bin/sh say, run as
// they are).
bool NeedsEmulator(const std::string& path) {
  if (!UnderEmulator()) return false;
  // A file shorter than the 64-byte header or without the ELF magic gives EM_NONE.
  const auto machine = [](const char* file) {
    Elf64_Ehdr header{};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    const bool elf = in && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
    return elf ? header.e_machine : EM_NONE;
  };
  // Under the emulator /proc/self/exe is the tests' own executable.
  static const auto own = machine("/proc/self/exe");
  return machine(path.c_str()) == own;
}

// The emulator's command words, then argv[0] (qemu-user's -0), the program
// and the rest.
std::vector<std::string> EmulatedArgv(const std::string& path,
                                      const std::vector<std::string>& argv) {
  // With argv {"a", "b"} and path "/p", the words are the emulator's command, then "-0", "a",
  // "/p", "b"; an empty argv gives the command and "/p" only.
  std::vector<std::string> words = kEmulator;
  if (!argv.empty()) words.insert(words.end(), {"-0", argv[0]});
  words.push_back(path);
  if (!argv.empty()) words.insert(words.end(), argv.begin() + 1, argv.end());
  return words;
}

}  // namespace

bool UnderEmulator() { return !kEmulator.empty(); }

std::vector<std::string> EmulatorCommand() { return kEmulator; }

RunResult RunProgram(const std::string& path,
                     const std::vector<std::string>& argv,
                     const RunOptions& options) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  // Everything exec needs is built before fork, so the child only rewires descriptors and calls
  // in_child before execve.
  const bool emulated = NeedsEmulator(path);
  const std::string program = emulated ? kEmulator[0] : path;
  const std::vector<std::string> words =
      emulated ? EmulatedArgv(path, argv) : argv;
  std::vector<char*> child_argv = CStrings(words);
  std::vector<char*> child_env;
  if (options.environment) child_env = CStrings(*options.environment);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 leaves the new descriptors without close-on-exec, so the pipes survive exec as 0, 1 and
    // 2.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The parent ignores SIGPIPE from its first run on, and an ignored signal stays ignored across
    // exec, so the child gets the default back.
    signal(SIGPIPE, SIG_DFL);
    // Exit 126 marks a failed chdir, and 127 a failed execve.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
      _exit(126);
    }
    // Runs last before execve, so whatever it installs applies to the started program.
    if (options.in_child) options.in_child();
    execve(program.c_str(), child_argv.data(),
           options.environment ? child_env.data() : environ);
    _exit(127);
  }
  // The parent drops the child's ends; a write end left open here would keep the output reads from
  // ever seeing end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.after_start) options.after_start(pid);

  RunResult result;
  size_t written = 0;
  int input_fd = in[1];
  // With nothing to send, standard input closes at once and the child's first read sees end of
  // file.
  if (options.input.empty() && !options.keep_input_open) {
    close(input_fd);
    input_fd = -1;
  }
  // SIGPIPE would end the test if the child leaves its input unread.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options.timeout_ms);
  // The loop ends only when both outputs have hit end of file or a read error, or on timeout or a
  // poll error other than EINTR.
  int open_outputs = 2;
  int out_fd = out[0], err_fd = err[0];
  while (open_outputs > 0) {
    // poll skips the third entry while its descriptor stays -1.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {-1, 0, 0}};
    // Fed in pieces, the next waits until the reader has taken the last.
    int unread = 0;
    // On Linux, FIONREAD on the pipe's write end counts bytes still unread. For example, with
    // input_piece 3 and input "abcdefg", "abc" goes, then "def" once the pipe is empty, then "g".
    const bool reader_behind = options.input_piece > 0 && input_fd >= 0 &&
                               ioctl(input_fd, FIONREAD, &unread) == 0 &&
                               unread > 0;
    if (input_fd >= 0 && written < options.input.size() && !reader_behind) {
      fds[2] = {input_fd, POLLOUT, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // While waiting for the reader, standard input is not polled, so the wait is cut to 1 ms and
    // FIONREAD is checked again soon.
    if (reader_behind) left = std::min(left, std::chrono::milliseconds(1));
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    if (fds[2].revents != 0) {
      size_t size = options.input.size() - written;
      if (options.input_piece > 0) size = std::min(size, options.input_piece);
      const ssize_t n = write(input_fd, options.input.data() + written, size);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write, EPIPE now that SIGPIPE is ignored, ends the input like a finished one,
      // unless keep_input_open holds it open.
      if (n < 0 || written == options.input.size()) {
        if (!options.keep_input_open) {
          close(input_fd);
          input_fd = -1;
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      // At most 64 KiB per ready stream per pass; a hang-up wakes poll and this read then returns
      // 0.
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
        --open_outputs;
      }
    }
  }
  if (input_fd >= 0) close(input_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  int status = 0;
  if (!result.timed_out) {
    // Outputs closed; the child may still be running (it kept them open
    // elsewhere), so keep honouring the deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      usleep(1000);
    }
  }
  // A killed child is reaped here with a blocking wait.
  if (result.timed_out) waitpid(pid, &status, 0);
  // A child killed on timeout by SIGKILL reports 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ninesum-test-XXXXXX")
          .string();
  // mkdtemp replaces the trailing XXXXXX in place, in the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave directories without permissions behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               ignored);
  // The error_code overloads report into ignored, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

void CopyBinary(const std::string& path) {
  // copy_file with default options fails with an exception when path already exists; owner_all
  // then gives the owner read, write and execute and clears every other bit.
  std::filesystem::copy_file(BinaryPath(), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // An existing file is truncated; a failed open or write leaves the stream failed and throws
  // below.
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace ninesum::testing
