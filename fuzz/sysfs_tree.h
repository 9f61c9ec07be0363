// The description of a fake sysfs tree that fuzz-sysfs reads from its input and lays out:
// the ttys of /sys/class/tty, the USB devices above them with their attributes, and the
// device nodes of /dev, in the layout of tests/linux/serial_driver_test.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/script.h"

namespace korvel::fuzz {

enum class TtyKind : std::uint8_t {
  UsbFtdi,         // a port on a USB device, bound to ftdi_sio
  UsbOtherDriver,  // a port on a USB device, bound to cdc_acm
  UsbNoDriver,     // a port on a USB device, bound to nothing
  Platform,        // a port on the mainboard
  Virtual,         // no "device" link at all
  DanglingDevice,  // a "device" link to nothing
  DeviceLoop,      // a "device" link to itself
  FileEntry,       // a file, not a directory, in class/tty
};
constexpr std::uint8_t kTtyKinds = 8;

enum class NodeKind : std::uint8_t {
  None,
  File,            // a plain file: no terminal
  LinkToPrevious,  // a link to the node of the tty described before
};
constexpr std::uint8_t kNodeKinds = 3;

constexpr std::size_t kAttributeCount = 5;
constexpr std::array<const char*, kAttributeCount> kAttributeNames = {
    "idVendor", "idProduct", "bcdDevice", "serial", "product"};
constexpr std::size_t kMaxTtys = 8;
constexpr std::size_t kMaxNameCharacters = 8;
constexpr std::uint8_t kUsbDevices = 4;
// The characters of tty names after "tty"; other bytes are mapped onto them.
constexpr std::string_view kNameCharacters = "USBACM0123456789";

struct TtyDescription {
  TtyKind kind = TtyKind::UsbFtdi;
  std::string name;            // "tty" and up to kMaxNameCharacters of kNameCharacters
  std::uint8_t usbDevice = 0;  // USB kinds: ports on the same device share its attributes
  // USB kinds: the attribute files this port writes to its device, their bytes as they are.
  std::array<bool, kAttributeCount> hasAttribute{};
  std::array<std::string, kAttributeCount> attributes;
  NodeKind node = NodeKind::None;
};

bool IsUsb(TtyKind kind);

std::vector<TtyDescription> ReadTree(ScriptReader& script);
void WriteTree(ScriptWriter& script, const std::vector<TtyDescription>& ttys);

}  // namespace korvel::fuzz
