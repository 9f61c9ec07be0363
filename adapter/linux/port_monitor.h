// ftdi_sio ports coming and going, told as they happen, so that a program waiting for
// adapters need not list them over and over. On the machine the news comes from udev once its
// rules have run for the port (its group and mode set), not from the kernel, whose own event
// comes before them. A tree of KORVEL_DEVICE_TREE's is unknown to udev; there it comes from the
// tree's dev folder, where a simulated adapter's node is the last thing to appear.
#pragma once

#include <memory>
#include <string>

#include "adapter/linux/sysfs_ports.h"

namespace korvel {

class PortMonitor {
 public:
  // Watches the ports below `roots`: through udev for the machine's own /sys and /dev, through
  // the dev folder for any other. Null when they cannot be watched (no netlink socket, no dev
  // folder). Without udevd running, or where its events do not reach this process (a
  // container), the monitor opens but never tells anything: it speeds a listing up, it does
  // not replace one.
  static std::unique_ptr<PortMonitor> Open(const SysfsRoots& roots);
  virtual ~PortMonitor() = default;
  // Waits up to `timeoutMs` (for good when negative) for an ftdi_sio port to be added or
  // removed. True when one was, or when news was lost (list again); false at the timeout.
  // From one thread at a time.
  virtual bool WaitForChange(int timeoutMs) = 0;
};

// Whether udev has run its rules for the tty named `tty` (so its group and mode are set): a
// listing can find a port before, from the kernel's own event. True where udev is not at
// work: no udevd running, or a tree of KORVEL_DEVICE_TREE's.
bool UdevRulesApplied(const SysfsRoots& roots, const std::string& tty);

}  // namespace korvel
