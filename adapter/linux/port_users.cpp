#include "adapter/linux/port_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvel {
namespace {

namespace fs = std::filesystem;

bool SameFile(const struct stat& a, const struct stat& b) {
  // One device may have several nodes: a tty is the same port by its device number.
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lock in /proc/locks names its file as MAJOR:MINOR:INODE of the file system (major and
// minor in hexadecimal); a line with "->" is a process waiting for the lock, not holding it.
bool LockedByAnother(const struct stat& port, const std::string& procRoot) {
  std::ifstream locks(procRoot + "/locks");
  const std::string self = std::to_string(::getpid());
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> file;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    char end = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &end) != 3) continue;
    if (pid != self && makedev(major, minor) == port.st_dev && inode == port.st_ino) return true;
  }
  return false;
}

bool OpenInAnother(const struct stat& port, const std::string& procRoot) {
  std::error_code error;
  const std::string self = std::to_string(::getpid());
  // Processes come and go while they are read: an entry gone is skipped, never an error.
  for (fs::directory_iterator process(procRoot, error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Another user's processes cannot be looked into but by root: their folder is not read.
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
         fd.increment(fdError)) {
      struct stat file {};
      if (::stat(fd->path().c_str(), &file) == 0 && SameFile(file, port)) return true;
    }
  }
  return false;
}

}  // namespace

bool PortInUseByAnotherProgram(const std::string& node, const std::string& procRoot) {
  struct stat port {};
  if (::stat(node.c_str(), &port) != 0) return false;
  return LockedByAnother(port, procRoot) || OpenInAnother(port, procRoot);
}

}  // namespace korvel
