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
// A test build asks for more than any address space holds, so that the way
// out below runs on every machine, under its emulator too.
#ifdef NINESUM_NO_START_UP_ROOM
constexpr long kStartUpRoom = -(1L << 20);
#else
constexpr long kStartUpRoom = 192L << 10;
#endif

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
#elif defined(__arm__)
  register long r7 asm("r7") = number;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile("svc 0"
               : "+r"(r0)
               : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
               : "memory");
  return r0;
#elif defined(__riscv) && __riscv_xlen == 64
  register long a7 asm("a7") = number;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  register long a4 asm("a4") = e;
  register long a5 asm("a5") = f;
  asm volatile("ecall"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4), "r"(a5)
               : "memory");
  return a0;
#elif defined(__i386__)
  // The sixth argument goes in ebp, which may not be named as an operand
  // of its own: it is saved, loaded from memory through eax's slot, and
  // restored around the call.
  long args[2] = {number, f};
  long result;
  asm volatile(
      "push %%ebp\n\t"
      "mov 4(%%eax), %%ebp\n\t"
      "mov (%%eax), %%eax\n\t"
      "int $0x80\n\t"
      "pop %%ebp"
      : "=a"(result)
      : "a"(args), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
      : "memory");
  return result;
#elif defined(__s390x__)
  register long r1 asm("r1") = number;
  register long r2 asm("r2") = a;
  register long r3 asm("r3") = b;
  register long r4 asm("r4") = c;
  register long r5 asm("r5") = d;
  register long r6 asm("r6") = e;
  register long r7 asm("r7") = f;
  asm volatile("svc 0"
               : "+r"(r2)
               : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7)
               : "memory");
  return r2;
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

// mmap itself takes its arguments from memory on 32-bit x86 and is missing on
// 32-bit ARM; mmap2 takes the same ones, the offset in pages (none here).
// s390x has no mmap2, and its mmap takes the six arguments from memory.
#ifdef SYS_mmap2
constexpr long kMapCall = SYS_mmap2;
#else
constexpr long kMapCall = SYS_mmap;
#endif
#if defined(__s390x__)
constexpr bool kMapArgumentsInMemory = true;
#else
constexpr bool kMapArgumentsInMemory = false;
#endif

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
  long map[6] = {0, kStartUpRoom, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0};
  const long room =
      kMapArgumentsInMemory
          ? RawCall(kMapCall, reinterpret_cast<long>(map))
          : RawCall(kMapCall, map[0], map[1], map[2], map[3], map[4], map[5]);
  // -errno is -4095 to -1. A 32-bit machine's address may be above 2 GiB,
  // a negative long, and is still an address.
  if (static_cast<unsigned long>(room) > -4096UL) {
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
