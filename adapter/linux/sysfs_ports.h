// The USB serial ports that the kernel's ftdi_sio driver serves, as sysfs describes them.
//
// Everything is read below a sysfs root and a device-node root given by the caller, so that a
// test can lay out a fake tree; the program passes "/sys" and "/dev".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct SysfsSerialPort {
  std::string name;        // kernel name of the tty, e.g. "ttyUSB0"
  std::string devicePath;  // its device node, e.g. "/dev/ttyUSB0"
  std::string portDir;     // the usb-serial port's sysfs directory (latency_timer, event_char)
  std::string usbPath;     // the USB device's kernel name, its place on the bus: "1-1.2"
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;  // chip revision, tells the FTDI chip family
  // The USB serial number and product string (D2XX's "description"), the device's own bytes
  // (their first line): ShownSerialNumber and ShownDescription show them.
  std::string serialNumber;
  std::string product;
  // The tty's device number, from its sysfs "dev" ("188:0"); 0 when it cannot be read. The
  // node is looked up by name, so only this tells which tty an opened node really is.
  dev_t device = 0;
};

struct SysfsRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};

// /sys and /dev, or the sys/ and dev/ of the folder KORVEL_DEVICE_TREE names: a machine
// laid out by `korvel-sim serve --device-tree`, whose adapters are simulated.
SysfsRoots MachineRoots();

// Ports bound to ftdi_sio, ordered by kernel name (ttyUSB2 before ttyUSB10); nothing when
// sysfs cannot be read at all.
std::optional<std::vector<SysfsSerialPort>> ListFtdiPorts(const SysfsRoots& roots);

// The ftdi_sio port that the tty named `tty` (e.g. "ttyUSB0") is, if it is one.
std::optional<SysfsSerialPort> FtdiPortOfTty(const SysfsRoots& roots, const std::string& tty);

// The ftdi_sio port behind a device node (followed through symlinks such as
// /dev/serial/by-id/...), if there is one.
bool FindFtdiPortOfNode(const SysfsRoots& roots, const std::string& node, SysfsSerialPort* port);

// The USB serial number of the device behind a node that is a USB tty of any driver (an
// adapter given by its port may be other than an FT232R), its own bytes as above; "" when it
// sits on no USB device or the device has no serial number.
std::string UsbSerialOfNode(const SysfsRoots& roots, const std::string& node);

// Device nodes of every tty that sits on hardware (one with a sysfs "device" link): the
// serial ports of the machine, as against virtual consoles and pseudo-terminals.
std::vector<std::string> ListSerialDeviceNodes(const SysfsRoots& roots);

}  // namespace korvel
