#include "common/io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace ninesum {
namespace {

// A non-blocking descriptor that fills is waited on: EAGAIN is not a
// failure, nor is a wait that a signal interrupts, and every byte arrives
// once the reader drains the pipe.
TEST(WriteAll, WaitsOnAFullNonBlockingPipe) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};  // no SA_RESTART: the wait ends with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  const pthread_t writer = pthread_self();
  for (const bool interrupted : {false, true}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string bytes(1 << 20, 'x');  // sixteen times the pipe's room
    std::string received;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // By now the writer waits on the full pipe.
      if (interrupted) pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      char buffer[65536];
      ssize_t n;
      while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<size_t>(n));
      }
    });
    EXPECT_TRUE(WriteAll(ends[1], bytes))
        << interrupted << ": " << std::strerror(errno);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received.size(), bytes.size()) << interrupted;
  }
  EXPECT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);
}

// The error that ends the run is the first one standard output met: a
// full disk, then a reader that has gone, is reported as the full disk.
TEST(WriteOut, KeepsTheFirstError) {
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  dup2(full, STDOUT_FILENO);
  WriteOut("first\n");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  dup2(ends[1], STDOUT_FILENO);
  WriteOut("second\n");
  std::signal(SIGPIPE, old_handler);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full);
  close(ends[1]);
  EXPECT_EQ(OutputError(), ENOSPC) << std::strerror(OutputError());
}

}  // namespace
}  // namespace ninesum
