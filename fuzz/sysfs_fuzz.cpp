// fuzz-sysfs: the listing of the Linux adapters on arbitrary sysfs trees and attributes.
//
// Input: a tree description (fuzz/sysfs_tree.h). Each input is laid out afresh in a folder of
// this process (below /dev/shm, or the temporary folder), listed, and checked against its
// description.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "adapter/descriptor_text.h"
#include "adapter/linux/linux_serial_driver.h"
#include "adapter/linux/sysfs_ports.h"
#include "fuzz/check.h"
#include "fuzz/sysfs_tree.h"

namespace korvel::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSerialNumberSize = 16;
constexpr std::size_t kDescriptionSize = 64;
constexpr std::size_t kSerialAttribute = 3;
constexpr std::size_t kProductAttribute = 4;

// Memory-backed where there is /dev/shm: laying out a tree per input then writes no disk.
fs::path TemporaryFolder() {
  return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// The fake system's folder, removed when the process ends.
class FakeRoot {
 public:
  FakeRoot() : root_(TemporaryFolder() / ("korvel-fuzz-sysfs-" + std::to_string(getpid()))) {}
  ~FakeRoot() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  fs::path Sys() const { return root_ / "sys"; }
  fs::path Dev() const { return root_ / "dev"; }
  SysfsRoots Roots() const { return {Sys().string(), Dev().string()}; }
  void Empty() const {
    fs::remove_all(root_);
    fs::create_directories(Sys() / "class" / "tty");
    fs::create_directories(Dev());
    fs::create_directories(FtdiDriver());
    fs::create_directories(OtherDriver());
  }
  fs::path FtdiDriver() const { return Sys() / "bus" / "usb-serial" / "drivers" / "ftdi_sio"; }
  fs::path OtherDriver() const { return Sys() / "bus" / "usb" / "drivers" / "cdc_acm"; }

 private:
  fs::path root_;
};

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

struct UsbDevice {
  std::array<bool, kAttributeCount> has{};
  std::array<std::string, kAttributeCount> attributes;
};

// What the listing must find in a tree laid out from its description.
struct Expected {
  std::set<std::string> ftdiPorts;
  std::set<std::string> hardwareTtys;  // with a "device" that leads somewhere
  std::map<std::string, int> deviceOf;
  std::array<UsbDevice, kUsbDevices> devices;
  std::vector<std::string> nodes;  // every device node
};

void LinkDevice(const FakeRoot& root, const std::string& name, const fs::path& target) {
  fs::create_directories(root.Sys() / "class" / "tty" / name);
  fs::create_directory_symlink(target, root.Sys() / "class" / "tty" / name / "device");
}

Expected LayOut(const FakeRoot& root, const std::vector<TtyDescription>& ttys) {
  Expected expected;
  std::set<std::string> names;
  std::vector<std::string> ftdiTtys;
  std::string previousNode;
  for (const TtyDescription& tty : ttys) {
    if (!names.insert(tty.name).second) continue;  // one tty of each name
    const fs::path classDir = root.Sys() / "class" / "tty" / tty.name;
    if (IsUsb(tty.kind)) {
      const std::string device = "1-" + std::to_string(tty.usbDevice + 1);
      const fs::path deviceDir = root.Sys() / "devices" / "usb1" / device;
      const fs::path port = deviceDir / (device + ":1.0") / tty.name;
      fs::create_directories(port);
      UsbDevice& usb = expected.devices[tty.usbDevice];
      for (std::size_t i = 0; i < kAttributeCount; ++i) {
        if (!tty.hasAttribute[i]) continue;
        WriteFile(deviceDir / kAttributeNames[i], tty.attributes[i]);
        usb.has[i] = true;
        usb.attributes[i] = tty.attributes[i];
      }
      if (tty.kind != TtyKind::UsbNoDriver) {
        fs::create_directory_symlink(
            tty.kind == TtyKind::UsbFtdi ? root.FtdiDriver() : root.OtherDriver(), port / "driver");
      }
      LinkDevice(root, tty.name, port);
      expected.hardwareTtys.insert(tty.name);
      if (tty.kind == TtyKind::UsbFtdi) ftdiTtys.push_back(tty.name);
      expected.deviceOf[tty.name] = tty.usbDevice;
    } else if (tty.kind == TtyKind::Platform) {
      const fs::path port = root.Sys() / "devices" / "platform" / "serial8250" / tty.name;
      fs::create_directories(port);
      LinkDevice(root, tty.name, port);
      expected.hardwareTtys.insert(tty.name);
    } else if (tty.kind == TtyKind::Virtual) {
      fs::create_directories(classDir);
    } else if (tty.kind == TtyKind::DanglingDevice) {
      LinkDevice(root, tty.name, root.Sys() / "devices" / "gone" / tty.name);
    } else if (tty.kind == TtyKind::DeviceLoop) {
      LinkDevice(root, tty.name, classDir / "device");
    } else {
      WriteFile(classDir, "");
    }
    const fs::path node = root.Dev() / tty.name;
    if (tty.node == NodeKind::File) WriteFile(node, "");
    if (tty.node == NodeKind::LinkToPrevious) {
      fs::create_symlink(previousNode.empty() ? root.Dev() / "missing" : fs::path(previousNode),
                         node);
    }
    if (tty.node != NodeKind::None) {
      expected.nodes.push_back(node.string());
      previousNode = node.string();
    }
  }
  // A port counts as an FTDI adapter only below a USB device that says who made it.
  for (const std::string& name : ftdiTtys) {
    if (expected.devices[expected.deviceOf[name]].has[0]) expected.ftdiPorts.insert(name);
  }
  return expected;
}

bool ByKernelName(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// An attribute as the listing holds it: its first line.
std::string FirstLine(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\n'));
}

bool AllPrintable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// As a zero-terminated text of `size` bytes shows it.
std::string Truncated(const std::string& text, std::size_t size) {
  return std::string(text.substr(0, size - 1).c_str());
}

void CheckListing(const FakeRoot& root, const Expected& expected) {
  const auto ports = ListFtdiPorts(root.Roots());
  FUZZ_CHECK(ports.has_value());
  std::set<std::string> listed;
  for (std::size_t i = 0; i < ports->size(); ++i) {
    const SysfsSerialPort& port = (*ports)[i];
    if (i > 0) FUZZ_CHECK(ByKernelName((*ports)[i - 1].name, port.name));
    FUZZ_CHECK(expected.ftdiPorts.count(port.name) == 1);
    listed.insert(port.name);
    FUZZ_CHECK(port.devicePath == (root.Dev() / port.name).string());
    const UsbDevice& usb = expected.devices[expected.deviceOf.at(port.name)];
    FUZZ_CHECK(port.serialNumber == FirstLine(usb.attributes[kSerialAttribute]));
    FUZZ_CHECK(port.product == FirstLine(usb.attributes[kProductAttribute]));
  }
  FUZZ_CHECK(listed == expected.ftdiPorts);

  std::vector<std::string> nodes;
  for (const std::string& name : expected.hardwareTtys)
    nodes.push_back((root.Dev() / name).string());
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return ByKernelName(fs::path(a).filename(), fs::path(b).filename());
  });
  FUZZ_CHECK(ListSerialDeviceNodes(root.Roots()) == nodes);

  // A node is found exactly when it leads where a listed port's own node leads, and then as
  // such a port.
  std::error_code error;
  std::set<fs::path> reached;
  for (const std::string& name : expected.ftdiPorts) {
    const fs::path target = fs::canonical(root.Dev() / name, error);
    if (!error) reached.insert(target);
  }
  for (const std::string& node : expected.nodes) {
    const fs::path target = fs::canonical(node, error);
    const bool leadsToAPort = !error && reached.count(target) == 1;
    SysfsSerialPort port;
    FUZZ_CHECK(FindFtdiPortOfNode(root.Roots(), node, &port) == leadsToAPort);
    if (leadsToAPort) FUZZ_CHECK(fs::canonical(port.devicePath, error) == target && !error);
  }
}

// The driver's D2XX listing holds each port's texts cut to their fields, none of the nodes,
// being no terminals, opens as an adapter, and every tty on hardware counts as a serial port.
void CheckDriver(const FakeRoot& root, const Expected& expected) {
  LinuxSerialDriver driver(root.Roots());
  std::uint32_t count = 0;
  FUZZ_CHECK(driver.CreateDeviceInfoList(&count) == FT_OK);
  const auto ports = ListFtdiPorts(root.Roots());
  FUZZ_CHECK(count == ports->size());
  const auto list = std::make_unique<FT_DEVICE_LIST_INFO_NODE[]>(count);
  std::uint32_t listed = count;
  FUZZ_CHECK(driver.GetDeviceInfoList(list.get(), &listed) == FT_OK && listed == count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const SysfsSerialPort& port = (*ports)[i];
    FUZZ_CHECK(std::memchr(list[i].SerialNumber, 0, kSerialNumberSize) != nullptr);
    FUZZ_CHECK(std::memchr(list[i].Description, 0, kDescriptionSize) != nullptr);
    FUZZ_CHECK(list[i].SerialNumber == Truncated(port.serialNumber, kSerialNumberSize));
    FUZZ_CHECK(list[i].Description == Truncated(port.product, kDescriptionSize));
    FUZZ_CHECK(list[i].ID == (std::uint32_t{port.vendorId} << 16 | port.productId));
    FT_HANDLE handle = nullptr;
    FUZZ_CHECK(driver.OpenEx(list[i].Description, FT_OPEN_BY_DESCRIPTION, &handle) != FT_OK);
  }
  FUZZ_CHECK(driver.CountSerialPorts() == static_cast<int>(expected.hardwareTtys.size()));

  // Through the FT_ calls the program makes, the same records in their printable form.
  InstallD2xxDriver(&driver);
  const auto shown = std::make_unique<FT_DEVICE_LIST_INFO_NODE[]>(count);
  FUZZ_CHECK(FT_GetDeviceInfoList(shown.get(), &listed) == FT_OK && listed == count);
  for (std::uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(shown[i].SerialNumber == ShownSerialNumber(list[i].SerialNumber));
    FUZZ_CHECK(shown[i].Description == ShownDescription(list[i].Description));
    FUZZ_CHECK(AllPrintable(shown[i].SerialNumber) && AllPrintable(shown[i].Description));
  }
  InstallD2xxDriver(nullptr);
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  static const FakeRoot root;
  ScriptReader script(data, size);
  const std::vector<TtyDescription> ttys = ReadTree(script);
  root.Empty();
  const Expected expected = LayOut(root, ttys);
  CheckListing(root, expected);
  CheckDriver(root, expected);
  return 0;
}
