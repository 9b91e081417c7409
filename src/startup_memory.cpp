// The static executable's start-up allocates before main (the thread block,
// glibc's first heap, libstdc++'s emergency exception pool) and cannot end
// well when that memory is missing: glibc ends with its own fatal line and
// status 127, or dereferences a null object name in its error path
// (_dl_init_paths, "cannot create search path array") and dies by SIGSEGV.
// So the room is tried before the start-up runs, and when it is missing the
// run ends the way main ends every shortage: "argv[0]: Cannot allocate
// memory", status 1. Linked in place of __libc_start_main (-Wl,--wrap),
// this runs before the executable has relocated itself or has a thread
// pointer: raw system calls only, no libc call, no data that needs a
// relocation, no stack protector.
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>

namespace {

// What the start-up takes: glibc's first heap extension (the request and
// 128 KiB of padding, which also hold libstdc++'s pool of about 73 KiB)
// and the thread block; about 136 KiB on x86-64, a whole small run
// included. Room to spare, and not so much that a run that fits is refused.
constexpr long kStartUpRoom = 192L << 10;

[[gnu::always_inline]] inline __attribute__((no_stack_protector)) long RawCall(
    long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
    long f = 0) {
#if defined(__x86_64__)
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc 0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
#else
#error "no raw system call for this machine"
#endif
}

[[gnu::always_inline]] inline __attribute__((no_stack_protector)) void
WriteError(const char* text, long size) {
  while (size > 0) {
    const long n = RawCall(SYS_write, 2, reinterpret_cast<long>(text), size);
    if (n <= 0 && n != -EINTR) return;  // nothing more can be said
    if (n > 0) {
      text += n;
      size -= n;
    }
  }
}

}  // namespace

using StartMain = int (*)(int, char**, char**);

extern "C" {

// glibc's entry, reached through the wrap.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __real___libc_start_main(StartMain main, int argc, char** argv,
                             void (*init)(), void (*fini)(),
                             void (*rtld_fini)(), void* stack_end);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((no_stack_protector)) int __wrap___libc_start_main(
    StartMain main, int argc, char** argv, void (*init)(), void (*fini)(),
    void (*rtld_fini)(), void* stack_end) {
  const long room = RawCall(SYS_mmap, 0, kStartUpRoom, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room < 0) {  // -errno; an address of user space is positive
    const char* program = argc > 0 ? argv[0] : "";
    long length = 0;
    while (program[length] != '\0') {
      // Opaque to the compiler, which would make the loop a strlen call.
      asm("" : "+r"(length));
      ++length;
    }
    WriteError(program, length);
    static constexpr char kMessage[] = ": Cannot allocate memory\n";
    WriteError(kMessage, sizeof kMessage - 1);
    RawCall(SYS_exit_group, 1);
  }
  RawCall(SYS_munmap, room, kStartUpRoom);
  return __real___libc_start_main(main, argc, argv, init, fini, rtld_fini,
                                  stack_end);
}

}  // extern "C"
