#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/io.h"
#include "common/path.h"
#include "digest/algorithms.h"

namespace ninesum {
namespace {

// getcwd of any length. Older kernels report an unreachable directory as
// "(unreachable)..." rather than failing, so a relative answer counts as none.
std::optional<std::string> SystemWorkingDirectory() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  std::string path(buffer.data());
  if (!path.starts_with('/')) return std::nullopt;
  return path;
}

// PWD keeps the path the user reached the directory by (through symbolic
// links, say), so it is preferred whenever it still names ".".
std::optional<std::string> WorkingDirectory() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat dot {};
    if (stat(".", &dot) != 0) return std::nullopt;
    struct stat named {};
    if (stat(pwd, &named) == 0 && named.st_dev == dot.st_dev &&
        named.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  return SystemWorkingDirectory();
}

// The directory made absolute and cleaned as text only: "a/../b" is "b"
// beside the working directory even when "a" leads elsewhere.
std::optional<std::string> AbsoluteDirectory(std::string_view directory) {
  if (directory.starts_with('/')) return CleanPath(directory);
  std::optional<std::string> working = WorkingDirectory();
  if (!working) return std::nullopt;
  *working += '/';
  *working += directory;
  return CleanPath(*working);
}

bool MakeHardLink(const std::string& target, const std::string& link) {
  return RetryInterrupted([&] {
           return linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), 0);
         }) == 0;
}

}  // namespace

void InstallShortcut(std::string_view directory) {
  // Every way out before the first link is silent: there is nothing useful
  // to name in a report line yet.
  const std::optional<std::string> executable = ExecutablePath();
  if (!executable) return;
  std::optional<std::string> install_directory = AbsoluteDirectory(directory);
  if (!install_directory) return;
  struct stat status {};
  if (stat(install_directory->c_str(), &status) != 0 ||
      !S_ISDIR(status.st_mode)) {
    return;
  }
  if (!install_directory->ends_with('/')) *install_directory += '/';

  for (const HashRow& row : HashNames) {
    const std::string link = *install_directory + std::string(row.name);
    // Report line: "为 <link>\t<<===>>\t<executable> 创建了硬链接\n", or
    // "... 创建链接错误\n" when the link could not be made.
    const std::string line =
        "为 " + link + "\t<<===>>\t" + *executable +
        (MakeHardLink(*executable, link) ? " 创建了硬链接\n"
                                         : " 创建链接错误\n");
    WriteOut(line);
  }
}

}  // namespace ninesum
