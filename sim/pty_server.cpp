#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "sim/session_run.h"

namespace korvel::sim {
namespace {

// Upper limit for one wait, so that keepGoing and the time limit are looked at regularly even when
// nothing happens on the line.
constexpr std::uint64_t kLongestWaitNs = 50 * kNsPerMs;
// While the port is closed the terminal reports a hang-up at every poll: look again this
// often for KORVEL to open it.
constexpr std::uint64_t kClosedPortPollNs = 2 * kNsPerMs;
constexpr std::size_t kChunk = 4096;

std::uint64_t SteadyNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

timespec Timespec(std::uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

PtyServer::PtyServer(ServeOptions options, std::ostream& events)
    : events_(events),
      maxMs_(options.maxMs),
      turnarounds_(kTurnaroundSteps),
      bench_(std::move(options),
             [this](std::uint64_t nowNs, const std::string& what) { Event(nowNs, what); }) {}

PtyServer::~PtyServer() {
  if (master_ >= 0) ::close(master_);
}

bool PtyServer::Open(std::string* error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  // The other end of the terminal can be opened only after grantpt and unlockpt. On failure the
  // destructor closes whatever was opened.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  portPath_ = name;
  // Time zero for NowNs, and so for event stamps, the line's times and the time limit.
  startNs_ = SteadyNs();
  // Raw from the start: the terminal keeps its settings while this side holds it open, and a
  // cooked terminal would echo and translate the device's bytes before KORVEL sets it up.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || ::tcgetattr(slave, &settings) != 0) {
    *error = std::string("cannot set up ") + name + ": " + std::strerror(errno);
    if (slave >= 0) ::close(slave);
    return false;
  }
  ::cfmakeraw(&settings);
  ::cfsetspeed(&settings, B38400);
  const bool raw = ::tcsetattr(slave, TCSANOW, &settings) == 0;
  ::close(slave);
  if (!raw) *error = std::string("cannot set up ") + name + ": " + std::strerror(errno);
  return raw;
}

std::uint64_t PtyServer::NowNs() const {
  return SteadyNs() - startNs_;
}

void PtyServer::Event(std::uint64_t nowNs, const std::string& what) {
  // Milliseconds are cut off, not rounded: 1'999'999 ns prints as [1]. endl flushes, so a reader
  // of the stream sees each event at once.
  events_ << '[' << nowNs / kNsPerMs << "] " << what << std::endl;
}

void PtyServer::Serve(const std::function<bool()>& keepGoing, const sigset_t* waitMask) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bench_.Start(0);
  }
  while (keepGoing()) {
    const std::uint64_t now = NowNs();
    if (maxMs_ != 0 && now >= maxMs_ * kNsPerMs) break;
    Pass(now);
    std::uint64_t waitNs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waitNs = bench_.NextWakeNs(now, kLongestWaitNs) - now;
    }
    if (master_ >= 0 && portOpen_) {
      pollfd port{master_, POLLIN, 0};
      const timespec timeout = Timespec(waitNs);
      if (::ppoll(&port, 1, &timeout, waitMask) > 0) {
        if (port.revents & POLLIN) ReadFromPc(NowNs());
        if (port.revents & POLLHUP) PortClosed(NowNs());
      }
    } else {
      const timespec timeout = Timespec(std::min(waitNs, kClosedPortPollNs));
      ::ppoll(nullptr, 0, &timeout, waitMask);
      pollfd port{master_, 0, 0};
      if (master_ >= 0 && ::poll(&port, 1, 0) >= 0 && !(port.revents & POLLHUP)) {
        portOpen_ = true;
        Event(NowNs(), "port opened");
      }
    }
  }
  Pass(NowNs());
}

void PtyServer::Pass(std::uint64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> toPc;
  bench_.Pass(nowNs, &toPc);
  // With the port closed there is nobody to receive them.
  if (portOpen_ && !toPc.empty()) {
    const ssize_t written = ::write(master_, toPc.data(), toPc.size());
    if (written > 0) {
      bench_.DeliveredToPc(static_cast<std::size_t>(written));
      lastToPcNs_ = nowNs;
      sentSinceRead_ = true;
    }
  }
  if (master_ >= 0 && bench_.AdapterUnplugDue()) CloseTerminal(nowNs);
}

void PtyServer::ReadFromPc(std::uint64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint8_t bytes[kChunk];
  for (;;) {
    const ssize_t count = ::read(master_, bytes, sizeof bytes);
    if (count <= 0) return;
    if (sentSinceRead_) {
      CountTurnaround(turnarounds_, nowNs - lastToPcNs_);
    }
    sentSinceRead_ = false;
    bench_.FromPc(bytes, static_cast<std::size_t>(count), nowNs);
  }
}

void PtyServer::PortClosed(std::uint64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  portOpen_ = false;
  Event(nowNs, "port closed");
  bench_.PortClosed(nowNs);
}

void PtyServer::CloseTerminal(std::uint64_t nowNs) {
  if (adapterPulled_) adapterPulled_();
  ::close(master_);
  master_ = -1;
  portOpen_ = false;
  Event(nowNs, "adapter unplugged");
}

ServeCounters PtyServer::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bench_.Counters();
}

std::vector<std::uint64_t> PtyServer::Turnarounds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return turnarounds_;
}

ServeReport PtyServer::Report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bench_.Report(NowNs());
}

}  // namespace korvel::sim
