// Fault injection for the binary under test: a seccomp filter hands each
// system call of the kinds below to the test, which lets it run or fails it
// with an errno of its choice, by what the call is about and how many calls
// of its kind came before it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_binary.h"

namespace ninesum::testing {

// The kinds of call the injector watches, each described once in
// CallKinds().
enum class Call {
  kOpen,
  kRead,
  kWrite,
  kFstat,
  kStat,
  kLstat,
  kGetdents,
  kReadlink,
  kGetcwd,
  kLink,
  kMmap,
  kMremap,
  kFcntl,
  kPoll,
};

// What a system call is about, and where its arguments say so.
enum class Target {
  kNone,
  kPath,        // the path in argument `arg`
  kDescriptor,  // the descriptor in argument `arg`
  // fstatat or statx: the path in `arg`, or with AT_EMPTY_PATH and an empty
  // path the descriptor in argument 0 (then an fstat); AT_SYMLINK_NOFOLLOW
  // in `flags_arg` makes it an lstat.
  kStatAt,
};

struct WatchedSyscall {
  long number;  // the machine's own
  Target target = Target::kNone;
  int arg = 0;
  int flags_arg = -1;  // open's flags, or fstatat's and statx's; -1: none
  int buffer_arg = -1;  // a read's buffer, its size in the next; -1: none
};

struct CallKind {
  Call call;
  std::string_view name;
  // The system calls of this kind on x86-64 or 32-bit x86; none
  // elsewhere, where no injection is offered.
  std::vector<WatchedSyscall> syscalls;
  std::vector<int> errors;  // the errnos it can really fail with
};

// Every kind, in the order of Call; the one list that a new kind is added
// to (with its enumerator).
const std::vector<CallKind>& CallKinds();

std::string_view CallName(Call call);

struct SystemCall {
  Call call;
  int nth = 0;            // earlier calls of this kind in the run
  int nth_on_target = 0;  // of those, the ones with the same target
  // The path it names (open, stat, lstat, readlink; a link's new name), or
  // what its descriptor names, as /proc/PID/fd shows it (read, write, fstat,
  // getdents64, fcntl): a path or "pipe:[...]". Empty for the others.
  std::string target;
  int fd = -1;       // the descriptor it works on, where it has one
  long flags = 0;    // open's flags
  uint64_t buffer = 0;  // the address a read (read, getdents64) fills
  uint64_t size = 0;    // and how many bytes it asks for
  int injected = 0;  // the errno it was failed with; 0: it ran
};

// The errno to fail the call with, or 0 to let it run.
using FaultPlan = std::function<int(const SystemCall&)>;

struct FaultRun {
  RunResult result;
  // Every call of the kinds above that the program made, in order. Calls
  // made from the dynamic loader or a sanitizer runtime (its own mappings,
  // its reads of /proc/self/maps) are neither counted nor failed: they are
  // not the program's.
  std::vector<SystemCall> calls;

  int Count(Call call) const;
  // The call that was failed, if any.
  const SystemCall* Injected() const;
};

// RunProgram under the plan; nullopt when this kernel or sandbox offers no
// seccomp notifications for x86-64 or 32-bit x86, or the program runs under
// an emulator.
std::optional<FaultRun> RunWithFaults(const std::string& path,
                                      const std::vector<std::string>& argv,
                                      RunOptions options, FaultPlan plan);

}  // namespace ninesum::testing
