#include "syscall_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ninesum::testing {

// The system calls of each kind on the two machines whose kernel runs
// the binary here: x86-64 and 32-bit x86 (whose stat, fcntl and mmap take
// 64-bit forms, and whose ppoll a 64-bit time). Elsewhere every list is
// empty.
#if defined(__x86_64__)
#define ON_X86_64(...) __VA_ARGS__
#define ON_I386(...)
#elif defined(__i386__)
#define ON_X86_64(...)
#define ON_I386(...) __VA_ARGS__
#else
#define ON_X86_64(...)
#define ON_I386(...)
#endif

// fstatat and statx are listed under stat; what they do decides which of
// fstat, stat and lstat a call counts as (Target::kStatAt).
const std::vector<CallKind>& CallKinds() {
  static const std::vector<CallKind> kinds = {
      {Call::kOpen,
       "open",
       {ON_X86_64({__NR_open, Target::kPath, 0, 1},
                  {__NR_openat, Target::kPath, 1, 2})
            ON_I386({__NR_open, Target::kPath, 0, 1},
                    {__NR_openat, Target::kPath, 1, 2})},
       {EACCES, EMFILE, ENFILE, ENOMEM, EINTR}},
      {Call::kRead,
       "read",
       {ON_X86_64({__NR_read, Target::kDescriptor, 0, -1, 1})
            ON_I386({__NR_read, Target::kDescriptor, 0, -1, 1})},
       {EIO, EINTR}},
      {Call::kWrite,
       "write",
       {ON_X86_64({__NR_write, Target::kDescriptor, 0})
            ON_I386({__NR_write, Target::kDescriptor, 0})},
       {EIO, ENOSPC, EINTR}},
      {Call::kFstat,
       "fstat",
       {ON_X86_64({__NR_fstat, Target::kDescriptor, 0})
            ON_I386({__NR_fstat64, Target::kDescriptor, 0})},
       {EIO, ENOMEM}},
      {Call::kStat,
       "stat",
       {ON_X86_64({__NR_stat, Target::kPath, 0},
                  {__NR_newfstatat, Target::kStatAt, 1, 3},
                  {__NR_statx, Target::kStatAt, 1, 2})
            ON_I386({__NR_stat64, Target::kPath, 0},
                    {__NR_fstatat64, Target::kStatAt, 1, 3},
                    {__NR_statx, Target::kStatAt, 1, 2})},
       {EACCES, ENOMEM}},
      {Call::kLstat,
       "lstat",
       {ON_X86_64({__NR_lstat, Target::kPath, 0})
            ON_I386({__NR_lstat64, Target::kPath, 0})},
       {EACCES, ENOMEM}},
      {Call::kGetdents,
       "getdents64",
       {ON_X86_64({__NR_getdents64, Target::kDescriptor, 0, -1, 1})
            ON_I386({__NR_getdents64, Target::kDescriptor, 0, -1, 1})},
       {EIO, EINTR}},
      {Call::kReadlink,
       "readlink",
       {ON_X86_64({__NR_readlink, Target::kPath, 0},
                  {__NR_readlinkat, Target::kPath, 1})
            ON_I386({__NR_readlink, Target::kPath, 0},
                    {__NR_readlinkat, Target::kPath, 1})},
       {EACCES, EIO}},
      {Call::kGetcwd,
       "getcwd",
       {ON_X86_64({__NR_getcwd}) ON_I386({__NR_getcwd})},
       {EACCES, ENOMEM}},
      // The link's new name.
      {Call::kLink,
       "linkat",
       {ON_X86_64({__NR_link, Target::kPath, 1},
                  {__NR_linkat, Target::kPath, 3})
            ON_I386({__NR_link, Target::kPath, 1},
                    {__NR_linkat, Target::kPath, 3})},
       {EACCES, ENOSPC, EIO, EINTR}},
      {Call::kMmap,
       "mmap",
       {ON_X86_64({__NR_mmap}) ON_I386({__NR_mmap}, {__NR_mmap2})},
       {ENOMEM}},
      {Call::kMremap,
       "mremap",
       {ON_X86_64({__NR_mremap}) ON_I386({__NR_mremap})},
       {ENOMEM}},
      {Call::kFcntl,
       "fcntl",
       {ON_X86_64({__NR_fcntl, Target::kDescriptor, 0})
            ON_I386({__NR_fcntl, Target::kDescriptor, 0},
                    {__NR_fcntl64, Target::kDescriptor, 0})},
       {ENOMEM}},
      {Call::kPoll,
       "poll",
       {ON_X86_64({__NR_poll}, {__NR_ppoll})
            ON_I386({__NR_poll}, {__NR_ppoll}, {__NR_ppoll_time64})},
       {EINTR, ENOMEM}},
  };
  return kinds;
}
#undef ON_X86_64
#undef ON_I386

std::string_view CallName(Call call) {
  const CallKind& kind = CallKinds().at(static_cast<size_t>(call));
  if (kind.call != call) {
    throw std::logic_error("CallKinds() not in Call order");
  }
  return kind.name;
}

// The filter and the call numbers are x86-64's and 32-bit x86's; elsewhere
// (a build under qemu-user) RunWithFaults offers no injection.
#if defined(__x86_64__) || defined(__i386__)
namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#else
constexpr unsigned kAuditArch = AUDIT_ARCH_I386;
#endif

// The kind and the arguments' meaning of a watched system call; nullopt
// for one not in the table.
struct Watched {
  Call call;
  const WatchedSyscall* syscall;
};
std::optional<Watched> FindWatched(long number) {
  for (const CallKind& kind : CallKinds()) {
    for (const WatchedSyscall& syscall : kind.syscalls) {
      if (syscall.number == number) return Watched{kind.call, &syscall};
    }
  }
  return std::nullopt;
}

// Every watched call becomes a notification. Built in the parent: the
// child allocates and frees nothing between installing the filter and
// handing over its listener, since a watched mmap there (a sanitizer's
// allocator recycling its quarantine, say) would wait for a supervisor that
// is not there yet.
std::vector<sock_filter> BuildFilter() {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  std::vector<long> numbers;
  for (const CallKind& kind : CallKinds()) {
    for (const WatchedSyscall& syscall : kind.syscalls) {
      numbers.push_back(syscall.number);
    }
  }
  const auto watched = static_cast<unsigned char>(numbers.size());
  for (unsigned char i = 0; i < watched; ++i) {
    // Equal: jump over the remaining tests and the ALLOW to the NOTIFY.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                              static_cast<unsigned>(numbers[i]),
                              static_cast<unsigned char>(watched - i), 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  return filter;
}

// In the child, before exec: the listener of the filter, or -1 when seccomp
// refuses.
int InstallFilter(std::vector<sock_filter>& filter) {
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

void SendDescriptor(int socket, int fd) {
  char byte = fd >= 0 ? 1 : 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  (void)!sendmsg(socket, &message, 0);
}

int ReceiveDescriptor(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, 0) != 1 || byte == 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

std::string DescriptorTarget(pid_t pid, long long fd) {
  const std::string link =
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// A NUL-terminated string in the stopped child, read page by page.
std::string ChildString(pid_t pid, uint64_t address) {
  std::string text;
  while (address != 0 && text.size() < (size_t{64} << 10)) {
    char chunk[4096];
    const size_t size = sizeof chunk - address % sizeof chunk;
    iovec local{chunk, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    const void* end = std::memchr(chunk, 0, static_cast<size_t>(n));
    if (end != nullptr) {
      return text.append(chunk, static_cast<const char*>(end) - chunk);
    }
    text.append(chunk, static_cast<size_t>(n));
    address += static_cast<uint64_t>(n);
  }
  return text;
}

// Which code a system call comes from: the program (its own code and the C
// library) or the loader and the sanitizer runtimes.
class CodeMap {
 public:
  explicit CodeMap(pid_t pid) : pid_(pid) {}

  bool Foreign(uint64_t address) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const Range& range : ranges_) {
        if (address >= range.start && address < range.end) {
          return range.foreign;
        }
      }
      Reload();
    }
    return true;  // anonymous code, the vDSO
  }

 private:
  struct Range {
    uint64_t start, end;
    bool foreign;
  };

  void Reload() {
    ranges_.clear();
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string span, perms, offset, device, inode, path;
      fields >> span >> perms >> offset >> device >> inode >> path;
      if (perms.find('x') == std::string::npos || path.empty()) continue;
      const std::string base = path.substr(path.rfind('/') + 1);
      bool foreign = path.front() != '/' || base.starts_with("ld-") ||
                     base.starts_with("libasan") ||
                     base.starts_with("libubsan") ||
                     base.starts_with("liblsan");
#if defined(__i386__)
      // Every system call of 32-bit x86 enters the kernel in the vDSO
      // (__kernel_vsyscall), whoever makes it; the binary under test is
      // static, with no loader of its own.
      if (path == "[vdso]") foreign = false;
#endif
      const size_t dash = span.find('-');
      ranges_.push_back({std::stoull(span.substr(0, dash), nullptr, 16),
                         std::stoull(span.substr(dash + 1), nullptr, 16),
                         foreign});
    }
  }

  pid_t pid_;
  std::vector<Range> ranges_;
};

constexpr long kEmptyPath = 0x1000;  // AT_EMPTY_PATH
constexpr long kNoFollow = 0x100;    // AT_SYMLINK_NOFOLLOW

// What a watched call is about; nullopt for a call not in the table.
std::optional<SystemCall> DecodeRequest(const seccomp_notif& request) {
  const std::optional<Watched> watched =
      FindWatched(static_cast<long>(request.data.nr));
  if (!watched) return std::nullopt;
  const auto pid = static_cast<pid_t>(request.pid);
  const auto* args = request.data.args;
  const WatchedSyscall& syscall = *watched->syscall;
  SystemCall call{};
  call.call = watched->call;
  const auto by_descriptor = [&](int i) {
    call.fd = static_cast<int>(static_cast<int64_t>(args[i]));
    call.target = DescriptorTarget(pid, call.fd);
  };
  const long flags =
      syscall.flags_arg >= 0 ? static_cast<long>(args[syscall.flags_arg]) : 0;
  if (syscall.buffer_arg >= 0) {
    call.buffer = args[syscall.buffer_arg];
    call.size = args[syscall.buffer_arg + 1];
  }
  switch (syscall.target) {
    case Target::kNone:
      break;
    case Target::kPath:
      call.target = ChildString(pid, args[syscall.arg]);
      call.flags = flags;
      break;
    case Target::kDescriptor:
      by_descriptor(syscall.arg);
      break;
    case Target::kStatAt:
      call.target = ChildString(pid, args[syscall.arg]);
      if ((flags & kEmptyPath) != 0 && call.target.empty()) {
        call.call = Call::kFstat;
        by_descriptor(0);
      } else {
        call.call = (flags & kNoFollow) != 0 ? Call::kLstat : Call::kStat;
      }
      break;
  }
  return call;
}

// Answers notifications until every process holding the filter is gone.
void Supervise(int listener, const FaultPlan& plan,
               std::vector<SystemCall>& calls) {
  std::map<Call, int> nth;
  std::map<std::pair<Call, std::string>, int> nth_on_target;
  std::optional<CodeMap> code;
  for (;;) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((ready.revents & POLLIN) == 0) return;  // POLLHUP: all gone
    seccomp_notif request{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    if (!code) code.emplace(static_cast<pid_t>(request.pid));
    seccomp_notif_resp response{};
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    std::optional<SystemCall> decoded;
    if (!code->Foreign(request.data.instruction_pointer)) {
      decoded = DecodeRequest(request);
      // The filter watches only what the table lists.
      if (!decoded) {
        ADD_FAILURE() << "system call " << request.data.nr
                      << " is watched but not in CallKinds()";
      }
    }
    if (decoded) {
      SystemCall& call = *decoded;
      call.nth = nth[call.call]++;
      call.nth_on_target = nth_on_target[{call.call, call.target}]++;
      call.injected = plan(call);
      if (call.injected != 0) {
        response.flags = 0;
        response.error = -call.injected;
      }
      calls.push_back(std::move(call));
    }
    // ENOENT: the caller died meanwhile; nothing to answer.
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
}

}  // namespace
#endif

int FaultRun::Count(Call call) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(),
                    [call](const SystemCall& c) { return c.call == call; }));
}

const SystemCall* FaultRun::Injected() const {
  for (const SystemCall& call : calls) {
    if (call.injected != 0) return &call;
  }
  return nullptr;
}

std::optional<FaultRun> RunWithFaults(const std::string& path,
                                      const std::vector<std::string>& argv,
                                      RunOptions options, FaultPlan plan) {
#if !defined(__x86_64__) && !defined(__i386__)
  (void)path, (void)argv, (void)options, (void)plan;
  return std::nullopt;
#else
  // The filter would watch the emulator's calls, not the program's.
  if (UnderEmulator()) return std::nullopt;
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return std::nullopt;
  }
  const auto earlier_child = options.in_child;
  std::vector<sock_filter> filter = BuildFilter();
  options.in_child = [&, earlier_child] {
    if (earlier_child) earlier_child();
    const int listener = InstallFilter(filter);
    SendDescriptor(sockets[1], listener);
    if (listener >= 0) close(listener);
  };
  int listener = -1;
  std::thread supervisor;
  FaultRun run;
  options.after_start = [&, later = options.after_start](int pid) {
    close(sockets[1]);
    listener = ReceiveDescriptor(sockets[0]);
    close(sockets[0]);
    if (listener >= 0) {
      supervisor = std::thread(Supervise, listener, std::cref(plan),
                               std::ref(run.calls));
    }
    if (later) later(pid);
  };
  run.result = RunProgram(path, argv, options);
  if (supervisor.joinable()) supervisor.join();
  if (listener < 0) return std::nullopt;
  close(listener);
  return run;
#endif
}

}  // namespace ninesum::testing
