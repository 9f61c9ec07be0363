/*
 * Serves simulated devices, one after another, on a pseudo-terminal that a program opens like a
 * serial port. Open creates the terminal and starts the clock, then Serve loops: Pass moves the
 * simulated line on to the present and writes its output to the terminal, and ReadFromPc feeds
 * what the program sent into the line. A long silence followed by a probe, or the closing of the
 * port, makes OperatorSwaps take the device out and schedule the next. The loop waits without
 * holding mutex_, so Counters and Report can get in between.
 */
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <sstream>

#include "catalogue/catalogue.h"
#include "sim/frame_format.h"
#include "sim/session_run.h"

namespace korvel::sim {
namespace {

// KORVEL is silent for 2000 ms after "Update error. Try again please." before it probes for
// the device's removal; no other silence of its ends in a probe.
constexpr std::uint64_t kErrorSilenceNs = 1900 * kNsPerMs;
constexpr std::uint64_t kReplugDelayNs = 1000 * kNsPerMs;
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

// A device with another behind its bridge gives both results, outer first, such as "none/match".
std::string FlashOf(const Bootloader& device) {
  std::string flash = FlashCheckName(device.CheckFlash(ActiveCatalogue()));
  if (const Bootloader* inner = device.Inner()) {
    flash += "/";
    flash += FlashCheckName(inner->CheckFlash(ActiveCatalogue()));
  }
  return flash;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

PtyServer::PtyServer(ServeOptions options, std::ostream& events)
    : options_(std::move(options)), events_(events) {}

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
    // The observer takes no lock: calls into line_ are made with mutex_ held, and that mutex
    // cannot be locked twice by one thread. The size of devices_ is the current device's number
    // because PlugNext appends before it plugs in.
    line_.SetPlugObserver([this](SimTime at, bool plugged) {
      devicePlugged_ = plugged;
      Event(at, plugged ? "device " + std::to_string(devices_.size()) + " plugged in"
                        : "device " + std::to_string(devices_.size()) + " out");
    });
    if (!options_.devices.empty()) PlugNext(0);
  }
  while (keepGoing()) {
    const std::uint64_t now = NowNs();
    if (options_.maxMs != 0 && now >= options_.maxMs * kNsPerMs) break;
    Pass(now);
    // NextWakeNs does not return a time before `now`, so this cannot wrap.
    const std::uint64_t waitNs = NextWakeNs(now) - now;
    if (master_ >= 0 && portOpen_) {
      pollfd port{master_, POLLIN, 0};
      const timespec timeout = Timespec(waitNs);
      // waitMask is in force only during the wait. A signal it lets in ends ppoll early with -1,
      // and the loop comes round to keepGoing.
      if (::ppoll(&port, 1, &timeout, waitMask) > 0) {
        // Input goes before the hang-up, so that bytes sent just before the port was closed still
        // reach the device ahead of the swap.
        if (port.revents & POLLIN) ReadFromPc(NowNs());
        if (port.revents & POLLHUP) PortClosed(NowNs());
      }
    } else {
      const timespec timeout = Timespec(std::min(waitNs, kClosedPortPollNs));
      ::ppoll(nullptr, 0, &timeout, waitMask);
      // POLLHUP is reported even with no events asked for; its absence means that somebody has the
      // port open.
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
  // The planned time is passed on, not the present one, so a late wake-up does not shift the
  // plug-in. 0 means that nothing is planned.
  if (plugNextAtNs_ != 0 && nowNs >= plugNextAtNs_) PlugNext(plugNextAtNs_);
  line_.Advance(nowNs);
  std::uint8_t bytes[kChunk];
  while (line_.Queued() > 0) {
    const std::size_t count = line_.Read(bytes, sizeof bytes);
    // With the port closed there is nobody to receive them.
    if (!portOpen_) continue;
    const ssize_t written = ::write(master_, bytes, count);
    if (written > 0) bytesToPc_ += static_cast<std::uint64_t>(written);
  }
  // Counts the requests of the latest device alone; a negative option turns this off. The master_
  // test keeps the terminal from being closed twice.
  if (options_.unplugAdapterAtRequest >= 0 && master_ >= 0 && !devices_.empty() &&
      devices_.back()->RequestsHeard() >=
          static_cast<std::uint64_t>(options_.unplugAdapterAtRequest)) {
    CloseTerminal(nowNs);
  }
}

void PtyServer::ReadFromPc(std::uint64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint8_t bytes[kChunk];
  for (;;) {
    const ssize_t count = ::read(master_, bytes, sizeof bytes);
    // The terminal is non-blocking, so read fails once it is drained, and that ends the loop.
    if (count <= 0) return;
    const bool probe = static_cast<std::size_t>(count) >= kPresenceProbe.size() &&
                       std::equal(kPresenceProbe.begin(), kPresenceProbe.end(), bytes);
    // The swap comes before the write, so the probe no longer finds the old device. lastPcWriteNs_
    // must still hold the previous write's time here.
    if (probe && nowNs - lastPcWriteNs_ >= kErrorSilenceNs) OperatorSwaps(nowNs);
    line_.Write(bytes, static_cast<std::size_t>(count), nowNs);
    lastPcWriteNs_ = nowNs;
    bytesFromPc_ += static_cast<std::uint64_t>(count);
  }
}

void PtyServer::PortClosed(std::uint64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  portOpen_ = false;
  Event(nowNs, "port closed");
  OperatorSwaps(nowNs);
}

// Only once KORVEL has talked to the device: a device that was never asked anything stays
// in until its turn comes.
void PtyServer::OperatorSwaps(std::uint64_t nowNs) {
  // swapped_ allows one swap per device: an error silence and a later port close do not use up
  // two. PlugNext clears it.
  if (devices_.empty() || swapped_ || devices_.back()->RequestsHeard() == 0) return;
  swapped_ = true;
  // A device pulled out by its own fault setting is already gone, but its successor is still
  // scheduled below.
  if (devicePlugged_) line_.UnplugDevice(nowNs);
  line_.Advance(nowNs);
  if (devices_.size() < options_.devices.size()) plugNextAtNs_ = nowNs + kReplugDelayNs;
}

void PtyServer::PlugNext(std::uint64_t nowNs) {
  // The number of devices so far is the index of the next one, so callers make sure that one is
  // left.
  const BootloaderConfig& config = options_.devices[devices_.size()];
  // Devices stay in the list after they are unplugged, because Report reads their flash and levels
  // at the end.
  devices_.push_back(std::make_shared<Bootloader>(config));
  swapped_ = false;
  plugNextAtNs_ = 0;
  Event(nowNs, "device " + std::to_string(devices_.size()) + " H=" + Hex4(config.H) + " B=" +
                   Hex4(config.B) + " S=" + Hex4(config.S) + (config.echo ? " echo" : " no-echo"));
  line_.PlugDevice(devices_.back(), nowNs, config.echo);
  line_.Advance(nowNs);
}

void PtyServer::CloseTerminal(std::uint64_t nowNs) {
  ::close(master_);
  // Keeps Serve, Pass and the destructor off the closed descriptor. Serve itself runs on until its
  // usual end.
  master_ = -1;
  portOpen_ = false;
  Event(nowNs, "adapter unplugged");
}

std::uint64_t PtyServer::NextWakeNs(std::uint64_t nowNs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t wake = nowNs + kLongestWaitNs;
  if (const std::optional<SimTime> next = line_.NextEventTime()) {
    // An overdue event counts as due now. At 100 ms, an event at 103 ms gives 103, and with
    // nothing due the result is 150.
    wake = std::min<std::uint64_t>(wake, std::max<std::uint64_t>(*next, nowNs));
  }
  if (plugNextAtNs_ != 0) wake = std::min(wake, std::max(plugNextAtNs_, nowNs));
  return wake;
}

ServeCounters PtyServer::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServeCounters counters;
  counters.bytesFromPc = bytesFromPc_;
  counters.bytesToPc = bytesToPc_;
  for (const auto& device : devices_) {
    counters.requests += device->RequestsHeard();
    counters.deviceBusyNs += device->BusyTimeNs();
    if (const Bootloader* inner = device->Inner()) counters.deviceBusyNs += inner->BusyTimeNs();
  }
  return counters;
}

ServeReport PtyServer::Report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServeReport report;
  for (const auto& device : devices_) {
    report.devices.push_back({FlashOf(*device), device->RequestsHeard(), device->FirmwareLevel()});
  }
  report.bytesFromPc = bytesFromPc_;
  report.bytesToPc = bytesToPc_;
  report.elapsedMs = NowNs() / kNsPerMs;
  return report;
}

// The three lists share the plug-in order, so the second entry of each belongs to the second
// device: "flash=match,none requests=90,4 levels=0102,0100".
std::string FormatServeSummary(const ServeReport& report) {
  std::ostringstream summary;
  summary << "summary: devices=" << report.devices.size() << " flash=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << report.devices[i].flash;
  }
  summary << " requests=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << report.devices[i].requests;
  }
  // The firmware level shows whether the device took the deferred record and activated.
  summary << " levels=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << Hex4(report.devices[i].firmwareLevel);
  }
  summary << " bytes-from-pc=" << report.bytesFromPc << " bytes-to-pc=" << report.bytesToPc
          << " elapsed-ms=" << report.elapsedMs;
  return summary.str();
}

}  // namespace korvel::sim
