#include "sim/device_tree.h"

#include <fstream>
#include <system_error>

namespace korvel::sim {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxUsbPorts = 256;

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
  for (int n = 0; n < kMaxUsbPorts; ++n) {
    // Creating the USB device's folder claims the number, also against another process.
    std::error_code error;
    fs::create_directories(UsbDevice(n + 1).parent_path());
    if (!fs::create_directory(UsbDevice(n + 1), error)) continue;
    const std::string tty = "ttyUSB" + std::to_string(n);
    AddUsbPort(tty, n + 1, "0403", "6001", "0600", serial, "FT232R USB UART", "ftdi_sio");
    Node(tty, node);
    return tty;
  }
  return {};
}

void DeviceTree::RemoveUsbPort(const std::string& tty) {
  std::error_code error;
  const fs::path port = fs::canonical(Sys() / "class" / "tty" / tty / "device", error);
  fs::remove_all(Sys() / "class" / "tty" / tty, error);
  fs::remove(Dev() / tty, error);
  // The port sits below its interface, below the USB device.
  if (!port.empty()) fs::remove_all(port.parent_path().parent_path(), error);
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
}

void DeviceTree::LinkTty(const std::string& tty, const fs::path& port) {
  fs::create_directories(Sys() / "class" / "tty" / tty);
  fs::create_directory_symlink(port, Sys() / "class" / "tty" / tty / "device");
}

}  // namespace korvel::sim
