// A few lines in the shape of ninesum's own code, which
// tests/release/hardening_check_test.sh builds with and without each protection:
// a global function of namespace ninesum with a read buffer of more than a
// page, a character array the stack protector guards, and a bounded
// snprintf that fortification checks; and, on demand, a second function
// with a frame larger than any machine's stack guard (AArch64's is 64 KiB)
// built without stack-clash probes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#ifdef FIXTURE_USER_LOOKUP
#include <pwd.h>
#endif

namespace ninesum {

__attribute__((noinline)) long ReadAndReport(int fd) {
  unsigned char block[8192];
  const ssize_t n = read(fd, block, sizeof block);
  char line[32];
  std::snprintf(line, sizeof line, "%zd %d\n", n, n > 0 ? block[0] : -1);
#ifdef FIXTURE_USER_LOOKUP
  if (getpwnam(line) != nullptr) return 0;
#endif
  return write(STDOUT_FILENO, line, std::strlen(line));
}

#ifdef FIXTURE_UNPROBED_FRAME
// One function of ours that a pragma or an attribute left unprobed, beside
// the probed one above.
__attribute__((noinline, optimize("no-stack-clash-protection"))) long
ReadUnprobed(int fd) {
  unsigned char block[70000];
  const ssize_t n = read(fd, block, sizeof block);
  return n > 0 ? block[n - 1] : -1;
}
#endif

}  // namespace ninesum

int main() {
#ifdef FIXTURE_UNPROBED_FRAME
  if (ninesum::ReadUnprobed(STDIN_FILENO) < 0) return 1;
#endif
  return ninesum::ReadAndReport(STDIN_FILENO) < 0 ? 1 : 0;
}

// ninesum's start-up memory probe in outline: glibc's entry, wrapped
// (-Wl,--wrap=__libc_start_main), which _start must reach.
extern "C" {
using StartMain = int (*)(int, char**, char**);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __real___libc_start_main(StartMain, int, char**, void (*)(), void (*)(),
                             void (*)(), void*);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap___libc_start_main(StartMain main, int argc, char** argv,
                             void (*init)(), void (*fini)(),
                             void (*rtld_fini)(), void* stack_end) {
  return __real___libc_start_main(main, argc, argv, init, fini, rtld_fini,
                                  stack_end);
}
}
