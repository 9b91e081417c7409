// Runs commands many times and prints the median wall time and the peak
// resident memory of each one's runs, without a shell in between, so that
// start-up costs of a millisecond can be compared.
//
//   measure [-n RUNS] [-w WARMUP] [-i FILE | -p FILE | -c FILE] [-C DIR] --
//           CMD ARGS... [--- CMD ARGS...]...
//
// Several commands are interleaved, one run of each per round (A B C,
// then C B A, ...), so that a shared machine's slow spells fall on all of
// them alike; run one after the other, the ratio of two commands swung
// from 0.71 to 1.28 between runs.
//
// -i FILE: standard input redirected from FILE; -p FILE: FILE fed through
// a pipe in 1 MiB writes; -c FILE: through a pipe from `cat FILE`, as a
// user would type it (the time runs until the command ends); none:
// standard input is /dev/null. Standard output goes to
// /dev/null. Prints one line per command, in the order given:
// "median_ms min_ms max_ms peak_rss_kib failures".
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Run {
  double ms;
  long peak_kib;
  bool ok;
};

// Copies `path` into `fd` from a child process, then ends.
pid_t Feed(const char* path, int fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open(path, O_RDONLY);
  static char buffer[1 << 20];
  ssize_t n;
  while (in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) _exit(0);
      done += w;
    }
  }
  _exit(0);
}

// `cat path` writing into `fd`.
pid_t Cat(const char* path, int fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fd);
  char cat[] = "cat";
  char* argv[] = {cat, const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "measure: cannot run cat: %s\n", std::strerror(error));
    std::exit(3);
  }
  return pid;
}

enum class Input { kNone, kFile, kPipe, kCat };

Run RunOnce(char** argv, const char* input, Input how,
            const char* directory) {
  const bool pipe_input = how == Input::kPipe || how == Input::kCat;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipe_input) {
    if (pipe(fds) != 0) std::exit(3);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     input ? input : "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  if (directory != nullptr) {
    posix_spawn_file_actions_addchdir_np(&actions, directory);
  }

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[0],
                 std::strerror(error));
    std::exit(3);
  }
  pid_t feeder = -1;
  if (pipe_input) {
    close(fds[0]);
    feeder = how == Input::kCat ? Cat(input, fds[1]) : Feed(input, fds[1]);
    close(fds[1]);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20, warmup = 3;
  const char* input = nullptr;
  const char* directory = nullptr;
  Input how = Input::kNone;
  int opt;
  while ((opt = getopt(argc, argv, "+n:w:i:p:c:C:")) != -1) {
    switch (opt) {
      case 'n': runs = std::atoi(optarg); break;
      case 'w': warmup = std::atoi(optarg); break;
      case 'i': input = optarg; how = Input::kFile; break;
      case 'p': input = optarg; how = Input::kPipe; break;
      case 'c': input = optarg; how = Input::kCat; break;
      case 'C': directory = optarg; break;
      default: return 2;
    }
  }
  if (optind >= argc || runs < 1) {
    std::fprintf(stderr, "usage: measure [-n N] [-w N] [-i F|-p F|-c F] [-C D] "
                         "-- CMD ARGS...\n");
    return 2;
  }
  // Split the rest at each "---" into NULL-terminated argument vectors.
  std::vector<std::vector<char*>> commands(1);
  for (int i = optind; i < argc; ++i) {
    if (std::strcmp(argv[i], "---") == 0) {
      commands.back().push_back(nullptr);
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  commands.back().push_back(nullptr);
  for (const auto& command : commands) {
    if (command.size() < 2) {
      std::fprintf(stderr, "measure: an empty command\n");
      return 2;
    }
  }

  const size_t count = commands.size();
  auto in_round = [&](int round, size_t i) {
    return round % 2 ? count - 1 - i : i;
  };
  for (int round = 0; round < warmup; ++round) {
    for (size_t i = 0; i < count; ++i) {
      RunOnce(commands[in_round(round, i)].data(), input, how, directory);
    }
  }
  std::vector<std::vector<double>> times(count);
  std::vector<long> peak(count, 0);
  std::vector<int> failures(count, 0);
  for (int round = 0; round < runs; ++round) {
    for (size_t i = 0; i < count; ++i) {
      const size_t c = in_round(round, i);
      const Run run = RunOnce(commands[c].data(), input, how, directory);
      times[c].push_back(run.ms);
      peak[c] = std::max(peak[c], run.peak_kib);
      failures[c] += run.ok ? 0 : 1;
    }
  }
  for (size_t c = 0; c < count; ++c) {
    std::vector<double>& t = times[c];
    std::sort(t.begin(), t.end());
    const double median =
        t.size() % 2 ? t[t.size() / 2]
                     : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    std::printf("%.3f %.3f %.3f %ld %d\n", median, t.front(), t.back(),
                peak[c], failures[c]);
  }
  return 0;
}
