/*
 * Runs a thread that waits for an armed deadline and, once it passes, makes a blocked ODBC call
 * return. Arm and Disarm bracket a call on the caller's thread, while Watch sleeps on the
 * condition variable. On Linux the connection's sockets are told by comparing the process's stream
 * sockets before and after connecting, so Connecting must come before the connect call and
 * Connected after it. One mutex guards the flags, the deadline, the statement and the socket
 * lists.
 */
#include "record_db/call_watchdog.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif
#include <sql.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace korvel::odbc {
namespace {

#ifndef _WIN32
// A stream socket of this process (TCP or a local one): where a driver talks to its server.
struct OpenSocket {
  int descriptor;
  // Tells this socket from a later one that was given the same descriptor number.
  ino_t inode;
  bool operator==(const OpenSocket&) const = default;
};

// The list is empty when /proc cannot be opened; GiveUp then has only SQLCancel left.
std::vector<OpenSocket> StreamSockets() {
  std::vector<OpenSocket> sockets;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return sockets;
  while (const dirent* entry = readdir(folder)) {
    const int descriptor = std::atoi(entry->d_name);
    struct stat status;
    int type = 0, domain = 0;
    socklen_t size = sizeof type;
    // atoi makes 0 of "." and "..", which would pass for descriptor 0 without the check for a dot.
    if (entry->d_name[0] == '.' || descriptor == dirfd(folder) || fstat(descriptor, &status) != 0 ||
        !S_ISSOCK(status.st_mode) ||
        getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
      continue;
    }
    // getsockopt writes the length back, so it is set anew for the second call.
    size = sizeof domain;
    if (getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
        (domain == AF_INET || domain == AF_INET6 || domain == AF_UNIX)) {
      sockets.push_back({descriptor, status.st_ino});
    }
  }
  closedir(folder);
  return sockets;
}

std::vector<OpenSocket> Without(std::vector<OpenSocket> sockets,
                                const std::vector<OpenSocket>& others) {
  std::erase_if(sockets, [&](const OpenSocket& socket) {
    return std::find(others.begin(), others.end(), socket) != others.end();
  });
  return sockets;
}

// Wakes whatever waits on `sockets` in another thread: the driver's call fails at once, as on
// a connection the server closed. Only a descriptor that is still the same socket.
void ShutDown(const std::vector<OpenSocket>& sockets) {
  for (const OpenSocket& socket : sockets) {
    struct stat status;
    if (fstat(socket.descriptor, &status) == 0 && status.st_ino == socket.inode) {
      shutdown(socket.descriptor, SHUT_RDWR);
    }
  }
}
#endif

}  // namespace

#ifdef _WIN32
struct CallWatchdog::Sockets {};

void CallWatchdog::Connecting() {}
void CallWatchdog::Connected() {}
#else
struct CallWatchdog::Sockets {
  bool connected = false;
  std::vector<OpenSocket> before;  // those of the process before the connection was made
  std::vector<OpenSocket> own;     // the connection's
};

void CallWatchdog::Connecting() {
  std::vector<OpenSocket> before = StreamSockets();
  const std::lock_guard<std::mutex> lock(guard_);
  sockets_->before = std::move(before);
}

void CallWatchdog::Connected() {
  std::vector<OpenSocket> own = StreamSockets();
  const std::lock_guard<std::mutex> lock(guard_);
  sockets_->own = Without(std::move(own), sockets_->before);
  sockets_->connected = true;
}
#endif

// thread_ is the last member, so Watch finds the others constructed when it starts.
CallWatchdog::CallWatchdog()
    : sockets_(std::make_unique<Sockets>()), thread_([this] { Watch(); }) {}

CallWatchdog::~CallWatchdog() {
  {
    // Set under the lock, or Watch could miss the notification between its check and its wait.
    const std::lock_guard<std::mutex> lock(guard_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CallWatchdog::Arm(std::chrono::steady_clock::duration patience) {
  {
    const std::lock_guard<std::mutex> lock(guard_);
    deadline_ = std::chrono::steady_clock::now() + patience;
    armed_ = true;
    fired_ = false;
  }
  changed_.notify_all();
}

// GiveUp runs with the lock held, so this waits for one under way, and after it returns the
// deadline can no longer fire.
bool CallWatchdog::Disarm() {
  const std::lock_guard<std::mutex> lock(guard_);
  armed_ = false;
  return fired_;
}

CallWatchdog::Cancelling::Cancelling(CallWatchdog& watchdog, void* statement)
    : watchdog_(watchdog) {
  const std::lock_guard<std::mutex> lock(watchdog_.guard_);
  watchdog_.statement_ = statement;
}

// Taking the lock waits for a running SQLCancel, so the statement is not freed under it.
CallWatchdog::Cancelling::~Cancelling() {
  const std::lock_guard<std::mutex> lock(watchdog_.guard_);
  watchdog_.statement_ = nullptr;
}

// Each wake-up goes back to the checks, so a spurious one, a new deadline or a Disarm needs no
// case of its own.
void CallWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(guard_);
  while (!stopping_) {
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      changed_.wait_until(lock, deadline_);
      continue;
    }
    // Cleared first, so one Arm fires once at most.
    armed_ = false;
    fired_ = true;
    GiveUp();
  }
}

void CallWatchdog::GiveUp() {
#ifndef _WIN32
  // Before Connected has run, `own` is still empty, so the sockets opened since Connecting are
  // worked out now.
  const std::vector<OpenSocket> sockets =
      sockets_->connected ? sockets_->own : Without(StreamSockets(), sockets_->before);
  if (!sockets.empty()) {
    ShutDown(sockets);
    return;
  }
#endif
  if (statement_ != nullptr) SQLCancel(statement_);
}

}  // namespace korvel::odbc
