/*
 * Runs the program under test through RunProgram with a seccomp user-notification filter on
 * read(2), installed in the child just before exec. The child sends the filter's listener back
 * over a socketpair as SCM_RIGHTS. A supervisor thread in the test then answers each read by
 * asking the plan, keyed by the descriptor's /proc link and the number of earlier reads of that
 * name. When no listener arrives, the run's result is dropped and nullopt returned.
 */
#include "read_faults.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <thread>

namespace ninesum::testing {
namespace {

// In the child, before exec: every read(2) becomes a notification on the
// returned listener. -1 when seccomp refuses.
int InstallReadFilter() {
  // Traced: if arch is not x86-64, the JEQ falls through to ALLOW. Otherwise it skips one and
  // loads the call number, and only read jumps to USER_NOTIF; every other call reaches the last
  // ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel lets only privileged processes install a seccomp filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  // With NEW_LISTENER the call returns the listener descriptor, or -1 on refusal.
  return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

void SendDescriptor(int socket, int fd) {
  // The one data byte always goes, with 0 meaning no descriptor, so the receiver learns of a
  // failed install too.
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
  // A return of 0, because the write end closed without a message, also gives -1 instead of a
  // wait.
  if (recvmsg(socket, &message, 0) != 1 || byte == 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// readlink writes no terminating NUL, so only n bytes are taken; a closed descriptor or a gone
// process gives an empty name.
std::string Target(pid_t pid, unsigned long long fd) {
  const std::string link =
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Answers notifications until every process holding the filter is gone.
void Supervise(int listener, const ReadFaultPlan& plan) {
  // Counts are per link name, so two descriptors naming the same file share one count.
  std::map<std::string, int> reads;
  for (;;) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((ready.revents & POLLIN) == 0) return;  // POLLHUP: all gone
    seccomp_notif request{};
    // ENOENT means the reader was gone before its notification was taken.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    const std::string target =
        Target(static_cast<pid_t>(request.pid), request.data.args[0]);
    seccomp_notif_resp response{};
    response.id = request.id;
    // The count is passed before the increment: the third read of one name sees earlier_reads ==
    // 2.
    switch (plan(target, reads[target]++)) {
      case ReadFault::kNone:
        // CONTINUE lets the kernel run the real read; the other cases return the negative errno as
        // the read's result.
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        break;
      case ReadFault::kInterrupt:
        response.error = -EINTR;
        break;
      case ReadFault::kFail:
        response.error = -EIO;
        break;
    }
    // ENOENT: the reader died meanwhile; nothing to answer.
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
}

}  // namespace

std::optional<RunResult> RunWithReadFaults(const std::string& path,
                                           const std::vector<std::string>& argv,
                                           RunOptions options,
                                           ReadFaultPlan plan) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return std::nullopt;
  }
  // Copied out first, because the new lambda replaces options.in_child and calling that would call
  // itself.
  const auto earlier_child = options.in_child;
  // Runs in the forked child. The filter goes in last, so earlier_child's reads are not
  // intercepted, and the child keeps no copy of the listener.
  options.in_child = [&, earlier_child] {
    if (earlier_child) earlier_child();
    const int listener = InstallReadFilter();
    SendDescriptor(sockets[1], listener);
    if (listener >= 0) close(listener);
  };
  int listener = -1;
  std::thread supervisor;
  // Closing the write end first makes recvmsg return 0, not block, if the child execs or exits
  // without sending.
  options.after_start = [&](int) {
    close(sockets[1]);
    listener = ReceiveDescriptor(sockets[0]);
    close(sockets[0]);
    // std::thread copies plan into the thread, so the supervisor keeps its own callable.
    if (listener >= 0) supervisor = std::thread(Supervise, listener, plan);
  };
  RunResult result = RunProgram(path, argv, options);
  // The supervisor returns on POLLHUP, once no process holding the filter remains.
  if (supervisor.joinable()) supervisor.join();
  if (listener < 0) return std::nullopt;
  close(listener);
  return result;
}

}  // namespace ninesum::testing
