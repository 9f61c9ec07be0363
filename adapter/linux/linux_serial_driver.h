// The FT_ calls served by the kernel's ftdi_sio serial driver through its tty device node.
//
// The adapters are listed from sysfs; a handle is an open tty in raw mode, locked against
// other programs, whose close leaves DTR and RTS alone. Reads and writes never block in the
// kernel. An adapter that is gone shows as EIO or a hang-up on its tty (a read of 0 bytes is
// only an empty queue), and every call on that handle fails from then on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/d2xx.h"
#include "adapter/linux/port_monitor.h"
#include "adapter/linux/sysfs_ports.h"

namespace korvel {

class LinuxSerialDriver final : public D2xxDriver {
 public:
  // `portOverride`, when not empty, is the device node used as the adapter whatever its
  // description (the program passes KORVEL_PORT). `usbPath`, when not empty, is the only place
  // on the bus whose adapter is opened, which tells apart adapters with one serial number.
  explicit LinuxSerialDriver(SysfsRoots roots = {}, std::string portOverride = {},
                             std::string usbPath = {});
  ~LinuxSerialDriver() override;

  // From now on the ports are listed again only when `monitor` has news of one, or when the
  // last listing is a second old (news need not come: udevd may not run, or its events may
  // not reach this process). A program waiting for its adapter then costs nearly nothing.
  void WatchPorts(std::unique_ptr<PortMonitor> monitor);

  FT_STATUS CreateDeviceInfoList(std::uint32_t* numDevs) override;
  FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) override;
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                           std::uint8_t xoff) override;
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                   std::uint8_t parity) override;
  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
  FT_STATUS SetChars(FT_HANDLE handle, std::uint8_t eventChar, std::uint8_t eventCharEnabled,
                     std::uint8_t errorChar, std::uint8_t errorCharEnabled) override;
  FT_STATUS SetBreakOn(FT_HANDLE handle) override;
  FT_STATUS SetBreakOff(FT_HANDLE handle) override;
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                      std::uint32_t* eventStatus) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override;
  FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id, char* serialNumber,
                          char* description, void* reserved) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  int CountSerialPorts() override;
  FT_STATUS AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                          std::uint32_t milliseconds) override;

  // Why the port given by its node can never be an adapter: it is there and no tty (a file, a
  // folder, /dev/null), as OpenEx says it. "" when it is one or may be one later (missing,
  // held by another program, closed to this user). A tty is opened and closed as OpenEx and
  // Close would, which leaves its modem lines as the update's own open finds them.
  std::string NeverAnAdapter();

 private:
  struct Port;
  Port* Find(FT_HANDLE handle) const;
  bool IsOpen(dev_t device) const;
  // `failure`: the errno of an open or set-up that failed for a reason the operator can mend
  // (not a port held by another program).
  FT_STATUS Open(const std::string& node, const SysfsSerialPort* sysfsPort, FT_HANDLE* handle,
                 int* failure);
  FT_STATUS WaitUntilHandedOver(Port& port);
  // The ftdi_sio ports now, as of the last listing that still stands; none when sysfs cannot
  // be read.
  const std::optional<std::vector<SysfsSerialPort>>& CurrentPorts();

  SysfsRoots roots_;
  std::string portOverride_;
  std::string usbPath_;
  std::vector<SysfsSerialPort> listed_;  // as of the last CreateDeviceInfoList
  std::unique_ptr<PortMonitor> monitor_;
  std::optional<std::vector<SysfsSerialPort>> ports_;
  std::chrono::steady_clock::time_point portsListedAt_{};
  std::vector<std::unique_ptr<Port>> open_;
};

// The D2XX device type of an FTDI chip, from its USB bcdDevice.
FT_DEVICE FtdiDeviceType(std::uint16_t bcdDevice);

}  // namespace korvel
