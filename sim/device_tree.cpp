#include "sim/device_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace korvel::sim {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxUsbPorts = 256;
// In the USB device folder of an FT232R that AddFt232r added: locked by its process.
constexpr char kServerLock[] = "korvel-sim.lock";

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

DeviceTree::DeviceTree(fs::path root) : root_(std::move(root)) {
  fs::create_directories(Sys() / "class" / "tty");
  fs::create_directories(Dev());
  fs::create_directories(Sys() / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
  fs::create_directories(Sys() / "bus" / "usb" / "drivers" / "cdc_acm");
}

DeviceTree::~DeviceTree() {
  for (const auto& [tty, lock] : locks_) ::close(lock);
}

fs::path DeviceTree::UsbDevice(int n) const {
  return Sys() / "devices" / "usb1" / ("1-" + std::to_string(n));
}

fs::path DeviceTree::AddUsbPort(const std::string& tty, int n, const std::string& vendor,
                                const std::string& product, const std::string& bcd,
                                const std::string& serial, const std::string& productText,
                                const std::string& driver) {
  const fs::path device = UsbDevice(n);
  WriteFile(device / "idVendor", vendor + "\n");
  WriteFile(device / "idProduct", product + "\n");
  WriteFile(device / "bcdDevice", bcd + "\n");
  WriteFile(device / "serial", serial + "\n");
  WriteFile(device / "product", productText + "\n");
  const fs::path port = device / ("1-" + std::to_string(n) + ":1.0") / tty;
  fs::create_directories(port);
  fs::create_directory_symlink(driver == "ftdi_sio"
                                   ? Sys() / "bus" / "usb-serial" / "drivers" / "ftdi_sio"
                                   : Sys() / "bus" / "usb" / "drivers" / driver,
                               port / "driver");
  if (driver == "ftdi_sio") {
    WriteFile(port / "latency_timer", "16\n");
    WriteFile(port / "event_char", "");
  }
  LinkTty(tty, port);
  return port;
}

std::string DeviceTree::AddFt232r(const std::string& serial, const std::string& node) {
  RemoveAbandonedFt232rs();
  // Locked before it is moved into place: no other process ever finds the entry unlocked.
  fs::create_directories(UsbDevice(1).parent_path());
  const fs::path pending = UsbDevice(1).parent_path() / (".lock-" + std::to_string(::getpid()));
  const int lock = ::open(pending.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (lock < 0) return {};
  ::flock(lock, LOCK_EX);
  for (int n = 0; n < kMaxUsbPorts; ++n) {
    // Creating the USB device's folder claims the number, also against another process.
    std::error_code error;
    if (!fs::create_directory(UsbDevice(n + 1), error)) continue;
    fs::rename(pending, UsbDevice(n + 1) / kServerLock, error);
    const std::string tty = "ttyUSB" + std::to_string(n);
    AddUsbPort(tty, n + 1, "0403", "6001", "0600", serial, "FT232R USB UART", "ftdi_sio");
    Node(tty, node);
    locks_[tty] = lock;
    return tty;
  }
  ::close(lock);
  std::error_code error;
  fs::remove(pending, error);
  return {};
}

void DeviceTree::RemoveUsbPort(const std::string& tty) {
  std::error_code error;
  const fs::path port = fs::canonical(Sys() / "class" / "tty" / tty / "device", error);
  fs::remove_all(Sys() / "class" / "tty" / tty, error);
  fs::remove(Dev() / tty, error);
  // The port sits below its interface, below the USB device.
  if (!port.empty()) fs::remove_all(port.parent_path().parent_path(), error);
  if (const auto held = locks_.find(tty); held != locks_.end()) {
    ::close(held->second);
    locks_.erase(held);
  }
}

// An FT232R whose lock nobody holds was left by a process that ended without removing it.
void DeviceTree::RemoveAbandonedFt232rs() {
  std::error_code error;
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator(UsbDevice(1).parent_path(), error)) {
    devices.push_back(entry.path());
  }
  for (const fs::path& device : devices) {
    const fs::path lockFile = device / kServerLock;
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0) continue;  // no FT232R of AddFt232r's, or not yet in place
    struct stat held {};
    struct stat there {};
    // Still the lock in that folder once locked: another process may have taken the FT232R
    // out in the meantime and a third put a new one in its place.
    const bool abandoned = ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &held) == 0 &&
                           ::stat(lockFile.c_str(), &there) == 0 && held.st_ino == there.st_ino &&
                           held.st_dev == there.st_dev;
    if (abandoned) {
      // Its ports, each below an interface folder (the only folders in a USB device's).
      std::vector<std::string> ttys;
      for (const auto& interface : fs::directory_iterator(device, error)) {
        if (!interface.is_directory(error)) continue;
        for (const auto& tty : fs::directory_iterator(interface.path(), error)) {
          ttys.push_back(tty.path().filename());
        }
      }
      for (const std::string& tty : ttys) RemoveUsbPort(tty);
      fs::remove_all(device, error);
    }
    ::close(lock);
  }
}

void DeviceTree::AddPlatformPort(const std::string& tty) {
  const fs::path port = Sys() / "devices" / "platform" / "serial8250" / tty;
  fs::create_directories(port);
  LinkTty(tty, port);
}

void DeviceTree::AddVirtualTty(const std::string& tty) {
  fs::create_directories(Sys() / "class" / "tty" / tty);
}

void DeviceTree::Node(const std::string& tty, const std::string& target) const {
  fs::create_symlink(target, Dev() / tty);
  // The tty's number as sysfs gives it, by which the driver tells whether what it opened is
  // the tty listed: the node is only a name.
  struct stat status {};
  const fs::path number = Sys() / "class" / "tty" / tty / "dev";
  std::error_code error;
  if (!fs::is_directory(number.parent_path(), error)) return;
  if (::stat(target.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
    WriteFile(number, std::to_string(major(status.st_rdev)) + ":" +
                          std::to_string(minor(status.st_rdev)) + "\n");
  } else {
    fs::remove(number, error);
  }
}

void DeviceTree::LinkTty(const std::string& tty, const fs::path& port) {
  fs::create_directories(Sys() / "class" / "tty" / tty);
  fs::create_directory_symlink(port, Sys() / "class" / "tty" / tty / "device");
}

}  // namespace korvel::sim
