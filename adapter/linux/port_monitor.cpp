#include "adapter/linux/port_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace korvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct TtyEvent {
  bool added = false;  // else removed
  std::string tty;     // kernel name, "ttyUSB0"
};

// Where the events come from: a descriptor that poll reports readable when some wait.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual int Descriptor() const = 0;
  // Appends the events waiting; false when some were lost on the way.
  virtual bool Take(std::vector<TtyEvent>* events) = 0;
};

// udev's events of the tty subsystem, sent once the rules have run.
class UdevSource final : public EventSource {
 public:
  static std::unique_ptr<UdevSource> Open() {
    auto source = std::unique_ptr<UdevSource>(new UdevSource(udev_new()));
    if (source->udev_ == nullptr) return nullptr;
    source->monitor_ = udev_monitor_new_from_netlink(source->udev_, "udev");
    if (source->monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(source->monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(source->monitor_) < 0) {
      return nullptr;
    }
    return source;
  }
  ~UdevSource() override {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  int Descriptor() const override { return udev_monitor_get_fd(monitor_); }
  bool Take(std::vector<TtyEvent>* events) override {
    for (;;) {
      errno = 0;
      udev_device* device = udev_monitor_receive_device(monitor_);
      // The socket's buffer ran over: events were dropped.
      if (device == nullptr) return errno != ENOBUFS;
      const char* action = udev_device_get_action(device);
      const char* name = udev_device_get_sysname(device);
      if (action != nullptr && name != nullptr &&
          (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
        events->push_back({std::strcmp(action, "add") == 0, name});
      }
      udev_device_unref(device);
    }
  }

 private:
  explicit UdevSource(udev* context) : udev_(context) {}
  udev* udev_;
  udev_monitor* monitor_ = nullptr;
};

// The device nodes made and taken out in a tree's dev folder, each named as its tty.
class TreeSource final : public EventSource {
 public:
  static std::unique_ptr<TreeSource> Open(const std::string& dev) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return nullptr;
    auto source = std::unique_ptr<TreeSource>(new TreeSource(descriptor));
    if (::inotify_add_watch(descriptor, dev.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
      return nullptr;
    }
    return source;
  }
  ~TreeSource() override { ::close(descriptor_); }
  int Descriptor() const override { return descriptor_; }
  bool Take(std::vector<TtyEvent>* events) override {
    bool whole = true;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return whole;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) whole = false;
        if (event->len == 0) continue;
        events->push_back({(event->mask & (IN_CREATE | IN_MOVED_TO)) != 0,
                           std::string(event->name, strnlen(event->name, event->len))});
      }
    }
  }

 private:
  explicit TreeSource(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

class SourceMonitor final : public PortMonitor {
 public:
  SourceMonitor(SysfsRoots roots, std::unique_ptr<EventSource> source)
      : roots_(std::move(roots)), source_(std::move(source)) {
    // Those there already: their removal is news too.
    for (const SysfsSerialPort& port :
         ListFtdiPorts(roots_).value_or(std::vector<SysfsSerialPort>{})) {
      known_.insert(port.name);
    }
  }

  bool WaitForChange(int timeoutMs) override {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      pollfd ready{source_->Descriptor(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, wait);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) {
        // A monitor that cannot be waited on tells nothing more; the wait is still kept.
        ::poll(nullptr, 0, wait);
        return false;
      }
      if (polled == 0) return false;
      std::vector<TtyEvent> events;
      bool changed = !source_->Take(&events);
      for (const TtyEvent& event : events) changed = Note(event) || changed;
      if (changed) return true;
      if (timeoutMs >= 0 && SteadyClock::now() >= deadline) return false;
    }
  }

 private:
  // An added tty is news when it is an ftdi_sio port, judged from sysfs as a listing judges
  // it; one that is gone again by now is none. A removed one is news when it was one.
  bool Note(const TtyEvent& event) {
    if (!event.added) return known_.erase(event.tty) > 0;
    if (!FtdiPortOfTty(roots_, event.tty)) return false;
    known_.insert(event.tty);
    return true;
  }

  const SysfsRoots roots_;
  const std::unique_ptr<EventSource> source_;
  std::set<std::string> known_;
};

bool MachineOwn(const SysfsRoots& roots) {
  const SysfsRoots machine;
  return roots.sysfs == machine.sysfs && roots.dev == machine.dev;
}

}  // namespace

std::unique_ptr<PortMonitor> PortMonitor::Open(const SysfsRoots& roots) {
  std::unique_ptr<EventSource> source;
  if (MachineOwn(roots)) {
    source = UdevSource::Open();
  } else {
    source = TreeSource::Open(roots.dev);
  }
  if (!source) return nullptr;
  return std::make_unique<SourceMonitor>(roots, std::move(source));
}

bool UdevRulesApplied(const SysfsRoots& roots, const std::string& tty) {
  if (!MachineOwn(roots)) return true;
  // Its own context: the monitor's may be in use on another thread.
  udev* context = udev_new();
  if (context == nullptr) return true;
  bool applied = true;
  udev_queue* queue = udev_queue_new(context);
  if (queue != nullptr && udev_queue_get_udev_is_active(queue) != 0) {
    udev_device* device = udev_device_new_from_subsystem_sysname(context, "tty", tty.c_str());
    applied = device != nullptr && udev_device_get_is_initialized(device) > 0;
    if (device != nullptr) udev_device_unref(device);
  }
  if (queue != nullptr) udev_queue_unref(queue);
  udev_unref(context);
  return applied;
}

}  // namespace korvel
