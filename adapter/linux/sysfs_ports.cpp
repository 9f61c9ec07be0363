#include "adapter/linux/sysfs_ports.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Gives the first line without its newline, or an empty string when the file is missing or
// unreadable.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

// The text is read as hexadecimal, so "0600" gives 0x0600 (1536); a missing attribute gives 0, the
// same as a real zero.
std::uint16_t ReadHexAttribute(const fs::path& file) {
  const std::string text = ReadAttribute(file);
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// "major:minor" in decimal and nothing else; 0 for any other text.
dev_t ReadDeviceNumber(const fs::path& file) {
  const std::string text = ReadAttribute(file);
  const char* const end = text.data() + text.size();
  unsigned major = 0;
  unsigned minor = 0;
  const auto [colon, majorError] = std::from_chars(text.data(), end, major);
  if (majorError != std::errc() || colon == end || *colon != ':') return 0;
  const auto [last, minorError] = std::from_chars(colon + 1, end, minor);
  if (minorError != std::errc() || last != end) return 0;
  return makedev(major, minor);
}

// The USB device is the nearest ancestor of the port that carries idVendor: the port sits
// below an interface, which sits below the device.
bool FindUsbDevice(const fs::path& portDir, const fs::path& sysfsRoot, fs::path* usbDevice) {
  std::error_code error;
  // The root must be canonical like portDir, or the comparison never matches and the climb goes on
  // to "/", which has no relative path and ends it.
  for (fs::path dir = portDir.parent_path(); dir.has_relative_path() && dir != sysfsRoot;
       dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", error)) {
      *usbDevice = dir;
      return true;
    }
  }
  return false;
}

bool ReadFtdiPort(const SysfsRoots& roots, const fs::directory_entry& ttyEntry,
                  SysfsSerialPort* port) {
  std::error_code error;
  // One readlink tells the driver, where the full paths cost one a folder: most ttys (the
  // consoles, the pseudo-terminals) have none, and a listing runs ten times a second.
  const fs::path driver = fs::read_symlink(ttyEntry.path() / "device" / "driver", error);
  if (error || driver.filename() != "ftdi_sio") return false;
  const fs::path portDir = fs::canonical(ttyEntry.path() / "device", error);
  if (error) return false;
  fs::path usbDevice;
  if (!FindUsbDevice(portDir, fs::canonical(roots.sysfs, error), &usbDevice)) return false;

  port->name = ttyEntry.path().filename();
  port->devicePath = (fs::path(roots.dev) / port->name).string();
  port->device = ReadDeviceNumber(ttyEntry.path() / "dev");
  port->portDir = portDir.string();
  port->usbPath = usbDevice.filename();
  port->vendorId = ReadHexAttribute(usbDevice / "idVendor");
  port->productId = ReadHexAttribute(usbDevice / "idProduct");
  port->bcdDevice = ReadHexAttribute(usbDevice / "bcdDevice");
  port->serialNumber = ReadAttribute(usbDevice / "serial");
  port->product = ReadAttribute(usbDevice / "product");
  return true;
}

// Shorter names come first, so ttyUSB2 (7 characters) precedes ttyUSB10 (8), which plain text
// order would reverse.
bool ByKernelName(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::optional<std::vector<fs::directory_entry>> TtyEntries(const SysfsRoots& roots) {
  std::error_code error;
  fs::directory_iterator listing(fs::path(roots.sysfs) / "class" / "tty", error);
  if (error) return std::nullopt;
  std::vector<fs::directory_entry> entries(begin(listing), end(listing));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return ByKernelName(a.path().filename(), b.path().filename());
  });
  return entries;
}

}  // namespace

SysfsRoots MachineRoots() {
  const char* tree = std::getenv("KORVEL_DEVICE_TREE");
  if (tree == nullptr || tree[0] == '\0') return {};
  return {(fs::path(tree) / "sys").string(), (fs::path(tree) / "dev").string()};
}

// No value means the tty folder could not be opened; an empty list means it was read and holds no
// FTDI port.
std::optional<std::vector<SysfsSerialPort>> ListFtdiPorts(const SysfsRoots& roots) {
  const auto entries = TtyEntries(roots);
  if (!entries) return std::nullopt;
  std::vector<SysfsSerialPort> ports;
  for (const fs::directory_entry& entry : *entries) {
    SysfsSerialPort port;
    if (ReadFtdiPort(roots, entry, &port)) ports.push_back(std::move(port));
  }
  return ports;
}

std::optional<SysfsSerialPort> FtdiPortOfTty(const SysfsRoots& roots, const std::string& tty) {
  // A name from outside must stay one entry of the class folder.
  if (tty.empty() || tty == "." || tty == ".." || tty.find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::error_code error;
  const fs::directory_entry entry(fs::path(roots.sysfs) / "class" / "tty" / tty, error);
  SysfsSerialPort port;
  if (error || !ReadFtdiPort(roots, entry, &port)) return std::nullopt;
  return port;
}

bool FindFtdiPortOfNode(const SysfsRoots& roots, const std::string& node, SysfsSerialPort* port) {
  std::error_code error;
  const fs::path target = fs::canonical(node, error);
  if (error) return false;
  auto ports = ListFtdiPorts(roots);
  if (!ports) return false;
  for (SysfsSerialPort& candidate : *ports) {
    // A candidate whose node is gone sets the error and is skipped; the next call to canonical
    // clears it.
    if (fs::canonical(candidate.devicePath, error) == target && !error) {
      *port = std::move(candidate);
      return true;
    }
  }
  return false;
}

std::string UsbSerialOfNode(const SysfsRoots& roots, const std::string& node) {
  std::error_code error;
  const fs::path target = fs::canonical(node, error);
  if (error) return {};
  const fs::path sysfsRoot = fs::canonical(roots.sysfs, error);
  if (error) return {};
  for (const fs::directory_entry& entry :
       TtyEntries(roots).value_or(std::vector<fs::directory_entry>{})) {
    if (fs::canonical(fs::path(roots.dev) / entry.path().filename(), error) != target || error) {
      continue;
    }
    const fs::path portDir = fs::canonical(entry.path() / "device", error);
    fs::path usbDevice;
    // The search starts above the folder named, and the tty's device may be the USB
    // interface itself (cdc_acm), right below the USB device.
    if (error || !FindUsbDevice(portDir / "tty", sysfsRoot, &usbDevice)) return {};
    return ReadAttribute(usbDevice / "serial");
  }
  return {};
}

std::vector<std::string> ListSerialDeviceNodes(const SysfsRoots& roots) {
  std::vector<std::string> nodes;
  std::error_code error;
  for (const fs::directory_entry& entry :
       TtyEntries(roots).value_or(std::vector<fs::directory_entry>{})) {
    // The "device" link leaves out virtual consoles; the node under the dev root is not checked.
    if (fs::exists(entry.path() / "device", error)) {
      nodes.push_back((fs::path(roots.dev) / entry.path().filename()).string());
    }
  }
  return nodes;
}

}  // namespace korvel
