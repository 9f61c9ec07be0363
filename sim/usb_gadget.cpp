#include "sim/usb_gadget.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "sim/ft232r_chip.h"

namespace korvel::sim {
namespace {

namespace fs = std::filesystem;

const fs::path kConfigfs = "/sys/kernel/config";
const fs::path kUdcClass = "/sys/class/udc";

void Put16(std::vector<std::uint8_t>* bytes, std::uint16_t value) {
  bytes->push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>* bytes, std::uint32_t value) {
  Put16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// One interface of the vendor's class with a bulk IN and a bulk OUT endpoint, as the FT232R
// has, at full speed (64-byte packets, the chip's own) and at high speed, where a bulk
// endpoint must take 512. The flag ALL_CTRL_RECIP hands this process the vendor requests,
// which are addressed to the device, not to the interface.
std::vector<std::uint8_t> Descriptors() {
  auto speed = [](std::vector<std::uint8_t>* bytes, std::uint16_t maxPacket) {
    const std::uint8_t interface[] = {
        USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 1};
    bytes->insert(bytes->end(), std::begin(interface), std::end(interface));
    for (const std::uint8_t address : {std::uint8_t{USB_DIR_IN | 1}, std::uint8_t{2}}) {
      const std::uint8_t endpoint[] = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address,
                                       USB_ENDPOINT_XFER_BULK};
      bytes->insert(bytes->end(), std::begin(endpoint), std::end(endpoint));
      Put16(bytes, maxPacket);
      bytes->push_back(0);  // bInterval
    }
  };
  std::vector<std::uint8_t> bytes;
  Put32(&bytes, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  Put32(&bytes, 0);  // the length, below
  Put32(&bytes, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
  Put32(&bytes, 3);  // full-speed descriptors
  Put32(&bytes, 3);  // high-speed descriptors
  speed(&bytes, 64);
  speed(&bytes, 512);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data() + 4, &length, 4);  // little-endian, as every target of ours is
  return bytes;
}

// The interface's string, in US English.
std::vector<std::uint8_t> Strings() {
  std::vector<std::uint8_t> bytes;
  Put32(&bytes, FUNCTIONFS_STRINGS_MAGIC);
  Put32(&bytes, 0);
  Put32(&bytes, 1);  // strings
  Put32(&bytes, 1);  // languages
  Put16(&bytes, 0x0409);
  const std::string product = ft232r::kProduct;
  bytes.insert(bytes.end(), product.begin(), product.end());
  bytes.push_back(0);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data() + 4, &length, 4);
  return bytes;
}

std::string Errno(int error) {
  return std::strerror(error);
}

// 0 or the errno of writing `text` to the attribute `path`.
int WriteAttribute(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int error = written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : EIO);
  ::close(fd);
  return error;
}

std::string ReadAttribute(const fs::path& path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

bool Mounted(const fs::path& where, const std::string& type) {
  std::ifstream mounts("/proc/mounts");
  std::string device;
  std::string point;
  std::string kind;
  std::string rest;
  while (mounts >> device >> point >> kind && std::getline(mounts, rest)) {
    if (point == where.string() && kind == type) return true;
  }
  return false;
}

std::vector<std::string> Udcs() {
  std::vector<std::string> udcs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kUdcClass, error)) {
    udcs.push_back(entry.path().filename().string());
  }
  std::sort(udcs.begin(), udcs.end());
  return udcs;
}

std::set<std::string> UdcsInUse() {
  std::set<std::string> used;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kConfigfs / "usb_gadget", error)) {
    const std::string udc = ReadAttribute(entry.path() / "UDC");
    if (!udc.empty()) used.insert(udc);
  }
  return used;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

UsbGadget::~UsbGadget() {
  Remove();
}

bool UsbGadget::Fail(std::string* error, const std::string& what) {
  *error = what;
  Remove();
  return false;
}

bool UsbGadget::MakeDirectory(const fs::path& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) == 0) {
    made_.push_back(path);
    return true;
  }
  const int cause = errno;
  if (cause == EACCES || cause == EPERM) {
    return Fail(error, "cannot make " + path.string() + ": " + Errno(cause) +
                           " (run korvel-sim gadget as root)");
  }
  return Fail(error, "cannot make " + path.string() + ": " + Errno(cause));
}

bool UsbGadget::Create(const std::string& serial, const std::string& udc, std::string* error) {
  // configfs, mounted where the tools expect it, with the gadget subsystem of libcomposite.
  if (!fs::is_directory(kConfigfs)) {
    return Fail(error, "this kernel has no configfs (" + kConfigfs.string() + " is missing)");
  }
  if (!Mounted(kConfigfs, "configfs") &&
      ::mount("configfs", kConfigfs.c_str(), "configfs", 0, nullptr) != 0) {
    const int cause = errno;
    return Fail(error, "cannot mount configfs on " + kConfigfs.string() + ": " + Errno(cause) +
                           (cause == EPERM ? " (run korvel-sim gadget as root)" : ""));
  }
  if (!fs::is_directory(kConfigfs / "usb_gadget")) {
    return Fail(error, "configfs has no usb_gadget: load libcomposite (modprobe libcomposite)");
  }

  const std::vector<std::string> udcs = Udcs();
  if (udcs.empty()) {
    return Fail(error, "no USB device controller in " + kUdcClass.string() +
                           ": load the driver of the board's OTG port (or dummy_hcd to try)");
  }
  if (!udc.empty()) {
    if (std::find(udcs.begin(), udcs.end(), udc) == udcs.end()) {
      return Fail(error, "no USB device controller " + udc + " (there are: " + Joined(udcs) + ")");
    }
    udc_ = udc;
  } else {
    const std::set<std::string> used = UdcsInUse();
    for (const std::string& candidate : udcs) {
      if (!used.count(candidate)) {
        udc_ = candidate;
        break;
      }
    }
    if (udc_.empty()) {
      return Fail(error, "every USB device controller is in use by a gadget (" + Joined(udcs) +
                             "): end one or give --udc");
    }
  }

  // configfs makes strings/, configs/ and functions/ with the gadget.
  const std::string name = "korvel-" + serial;
  const fs::path gadget = kConfigfs / "usb_gadget" / name;
  if (fs::exists(gadget)) {
    return Fail(error, "the gadget " + gadget.string() +
                           " is there already: another korvel-sim gadget with serial " + serial +
                           " runs (give another --serial), or one that was killed left it");
  }
  if (!MakeDirectory(gadget, error)) return false;
  gadget_ = gadget;
  const std::pair<const char*, std::string> identity[] = {
      {"idVendor", "0x0403"}, {"idProduct", "0x6001"}, {"bcdDevice", "0x0600"},
      {"bcdUSB", "0x0200"},   {"bDeviceClass", "0"},
  };
  for (const auto& [attribute, value] : identity) {
    if (const int cause = WriteAttribute(gadget / attribute, value)) {
      return Fail(error, "cannot write " + (gadget / attribute).string() + ": " + Errno(cause));
    }
  }
  // The FT232R is a full-speed device; a controller that cannot hold to that keeps its own
  // speed, and the high-speed descriptors serve then.
  WriteAttribute(gadget / "max_speed", "full-speed");
  const fs::path strings = gadget / "strings" / "0x409";
  if (!MakeDirectory(strings, error)) return false;
  const std::pair<const char*, std::string> texts[] = {
      {"manufacturer", ft232r::kManufacturer},
      {"product", ft232r::kProduct},
      {"serialnumber", serial},
  };
  for (const auto& [attribute, value] : texts) {
    if (const int cause = WriteAttribute(strings / attribute, value)) {
      return Fail(error, "cannot write " + (strings / attribute).string() + ": " + Errno(cause));
    }
  }
  const fs::path config = gadget / "configs" / "c.1";
  if (!MakeDirectory(config, error)) return false;
  if (const int cause = WriteAttribute(config / "MaxPower", "90")) {
    return Fail(error, "cannot write " + (config / "MaxPower").string() + ": " + Errno(cause));
  }

  const std::string instance = "korvel" + serial;
  const fs::path function = gadget / "functions" / ("ffs." + instance);
  if (::mkdir(function.c_str(), 0755) != 0) {
    const int cause = errno;
    if (cause == ENOENT) {
      return Fail(error,
                  "the kernel has no FunctionFS gadget function: load usb_f_fs "
                  "(modprobe usb_f_fs)");
    }
    return Fail(error, "cannot make " + function.string() + ": " + Errno(cause));
  }
  made_.push_back(function);

  char mountTemplate[] = "/tmp/korvel-ffs-XXXXXX";
  if (::mkdtemp(mountTemplate) == nullptr) {
    return Fail(error, "cannot make a folder for FunctionFS in /tmp: " + Errno(errno));
  }
  if (::mount(instance.c_str(), mountTemplate, "functionfs", 0, nullptr) != 0) {
    const int cause = errno;
    ::rmdir(mountTemplate);
    return Fail(error, "cannot mount FunctionFS " + instance + ": " + Errno(cause));
  }
  mount_ = mountTemplate;

  ep0_ = ::open((mount_ / "ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) return Fail(error, "cannot open FunctionFS's ep0: " + Errno(errno));
  for (const std::vector<std::uint8_t>& block : {Descriptors(), Strings()}) {
    if (::write(ep0_, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      return Fail(error, "FunctionFS refused the FT232R's descriptors: " + Errno(errno));
    }
  }
  in_ = ::open((mount_ / "ep1").c_str(), O_RDWR | O_CLOEXEC);
  out_ = ::open((mount_ / "ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in_ < 0 || out_ < 0)
    return Fail(error, "cannot open FunctionFS's endpoints: " + Errno(errno));

  const fs::path link = config / function.filename();
  if (::symlink(function.c_str(), link.c_str()) != 0) {
    return Fail(error, "cannot put the function into " + config.string() + ": " + Errno(errno));
  }
  made_.push_back(link);
  return true;
}

bool UsbGadget::Bind(std::string* error) {
  if (const int cause = WriteAttribute(gadget_ / "UDC", udc_)) {
    *error = cause == EBUSY ? "the USB device controller " + udc_ +
                                  " is in use by another gadget: end it or give another --udc"
                            : "cannot bind the gadget to " + udc_ + ": " + Errno(cause);
    return false;
  }
  bound_ = true;
  return true;
}

void UsbGadget::Unbind() {
  if (!bound_) return;
  WriteAttribute(gadget_ / "UDC", "\n");
  bound_ = false;
}

void UsbGadget::Remove() {
  Unbind();
  for (int* fd : {&in_, &out_, &ep0_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!mount_.empty()) {
    // Lazily if a call on an endpoint still holds it, so that it goes all the same.
    if (::umount(mount_.c_str()) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    ::rmdir(mount_.c_str());
    mount_.clear();
  }
  // The link first, then the folders, the innermost first.
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (fs::is_symlink(*made)) {
      ::unlink(made->c_str());
    } else {
      ::rmdir(made->c_str());
    }
  }
  made_.clear();
  gadget_.clear();
}

}  // namespace korvel::sim
