// A machine's sysfs and /dev as the kernel lays them out for USB serial adapters, in a
// folder of their own: the Linux driver lists and opens adapters from it like from /sys and
// /dev (KORVEL_DEVICE_TREE), so that simulated adapters on pseudo-terminals look like real
// FT232Rs, with a serial number, a latency timer and an event character.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "adapter/linux/sysfs_ports.h"

namespace korvel::sim {

class DeviceTree {
 public:
  // Lays out the empty tree below `root` (kept when it is there already).
  explicit DeviceTree(std::filesystem::path root);
  // The FT232Rs this one added stay in the tree until removed, or until another DeviceTree
  // adds one after this one's process has ended.
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  std::filesystem::path Sys() const { return root_ / "sys"; }
  std::filesystem::path Dev() const { return root_ / "dev"; }
  SysfsRoots Roots() const { return {Sys().string(), Dev().string()}; }

  // A USB serial port `tty` on device 1-<n> (interface 1-<n>:1.0), bound to `driver`; an
  // ftdi_sio port has a latency timer (16 ms) and an event character. Returns the port's
  // folder.
  std::filesystem::path AddUsbPort(const std::string& tty, int n, const std::string& vendor,
                                   const std::string& product, const std::string& bcd,
                                   const std::string& serial, const std::string& productText,
                                   const std::string& driver);
  // An FT232R as ftdi_sio shows one, on the first free ttyUSB<n>, whose device node leads to
  // `node`. Returns the tty's name. Several processes may add to one tree at once; each
  // holds a lock on its FT232Rs while it lives, and those whose process has ended without
  // removing them (killed) are taken out first.
  std::string AddFt232r(const std::string& serial, const std::string& node);
  // Takes a port added by AddUsbPort or AddFt232r out again, as an unplug does.
  void RemoveUsbPort(const std::string& tty);
  // A tty on the mainboard (no USB above it) and one with no hardware at all.
  void AddPlatformPort(const std::string& tty);
  void AddVirtualTty(const std::string& tty);
  // The device node of `tty` leads to `target`, and sysfs gives the tty target's device
  // number.
  void Node(const std::string& tty, const std::string& target) const;

 private:
  std::filesystem::path UsbDevice(int n) const;
  void LinkTty(const std::string& tty, const std::filesystem::path& port);
  void RemoveAbandonedFt232rs();

  std::filesystem::path root_;
  std::map<std::string, int> locks_;  // of the FT232Rs this one added, by tty
};

}  // namespace korvel::sim
