#include "cli/adapter_list.h"

#include <algorithm>
#include <cstdio>

#include "adapter/d2xx.h"
#include "adapter/descriptor_text.h"
#include "cli/console.h"
#include "cli/terminal_text.h"
#include "events/event_stream.h"

#ifndef _WIN32
#include "adapter/linux/linux_serial_driver.h"
#include "adapter/linux/port_users.h"
#include "adapter/linux/sysfs_ports.h"
#endif

namespace korvel::cli {
namespace {

constexpr std::size_t kColumnGap = 2;
constexpr std::size_t kNarrowestDescription = 10;
constexpr char kDescriptionIndent[] = "    ";

#ifdef _WIN32
constexpr std::uint32_t kOpenedFlag = 1;  // FT_DEVICE_LIST_INFO_NODE.Flags: open in a program

// The longest text, 0x and eight hex digits with the ending zero, takes 11 of the 16 bytes; 4660
// gives 0x1234.
std::string LocationText(std::uint32_t locationId) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(locationId));
  return text;
}
#endif

}  // namespace

#ifdef _WIN32
std::vector<ListedAdapter> ListAttachedFt232rs() {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) return {};
  std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
  if (FT_GetDeviceInfoList(list.data(), &count) != FT_OK) return {};
  std::vector<ListedAdapter> adapters;
  for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
    const FT_DEVICE_LIST_INFO_NODE& node = list[i];
    if (node.Type != FT_DEVICE_232R) continue;
    ListedAdapter adapter;
    // Printable already, as every FT_ call gives them.
    adapter.serial = node.SerialNumber;
    adapter.description = node.Description;
    adapter.locationId = node.LocId;
    adapter.inUse = (node.Flags & kOpenedFlag) != 0;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}
#else
std::vector<ListedAdapter> ListAttachedFt232rs() {
  std::vector<ListedAdapter> adapters;
  for (const SysfsSerialPort& port :
       ListFtdiPorts(MachineRoots()).value_or(std::vector<SysfsSerialPort>{})) {
    if (FtdiDeviceType(port.bcdDevice) != FT_DEVICE_232R) continue;
    adapters.push_back({ShownSerialNumber(port.serialNumber), ShownDescription(port.product),
                        port.devicePath, port.usbPath, 0,
                        PortInUseByAnotherProgram(port.devicePath)});
  }
  return adapters;
}
#endif

std::string FormatAdapterTable(const std::vector<ListedAdapter>& adapters, std::size_t width) {
#ifdef _WIN32
  std::vector<std::vector<std::string>> rows = {{"SERIAL", "LOCATION", "IN USE", "DESCRIPTION"}};
#else
  std::vector<std::vector<std::string>> rows = {
      {"SERIAL", "PORT", "USB PATH", "IN USE", "DESCRIPTION"}};
#endif
  for (const ListedAdapter& adapter : adapters) {
    const std::string serial = adapter.serial.empty() ? "(no serial number)" : adapter.serial;
    const std::string inUse = adapter.inUse ? "yes" : "no";
#ifdef _WIN32
    rows.push_back({serial, LocationText(adapter.locationId), inUse, adapter.description});
#else
    rows.push_back({serial, adapter.port, adapter.usbPath, inUse, adapter.description});
#endif
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  // The description, last, is the one column that gives way: wrapped within its column where
  // that has room for a word or two, else on lines of its own under each row. The others are
  // never cut: a row wider than the terminal is wrapped by it.
  std::size_t before = 0;
  for (std::size_t c = 0; c + 1 < widths.size(); ++c) before += widths[c] + kColumnGap;
  const bool fits = width == 0 || before + widths.back() < width;
  const bool inColumn = fits || before + kNarrowestDescription < width;
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c + 1 < row.size(); ++c) {
      line += row[c] + std::string(widths[c] + kColumnGap - Columns(row[c]), ' ');
    }
    if (!inColumn) {
      table += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
      if (!row.back().empty()) table += WrapWords(row.back() + "\n", width, kDescriptionIndent);
      continue;
    }
    const std::vector<std::string> description =
        SplitLines(WrapWords(row.back(), fits ? 0 : width - before, ""));
    for (std::size_t i = 0; i + 1 < description.size(); ++i) {  // the last after a line end
      const std::string shown = (i == 0 ? line : std::string(before, ' ')) + description[i];
      table += shown.substr(0, shown.find_last_not_of(' ') + 1) + "\n";
    }
  }
  return table;
}

std::string FormatAdapterJson(const ListedAdapter& adapter,
                              std::chrono::system_clock::time_point listedAt) {
  Json event = {
      {"schema", kEventSchema}, {"event", "adapter_listed"}, {"time", EventTime(listedAt)}};
  // An adapter without a serial number keeps the empty string here; the placeholder is for the
  // table only.
  event["serial"] = adapter.serial;
  event["description"] = adapter.description;
#ifdef _WIN32
  event["location_id"] = adapter.locationId;
#else
  event["port"] = adapter.port;
  event["usb_path"] = adapter.usbPath;
#endif
  event["in_use"] = adapter.inUse;
  // The texts are printable ASCII already; should a byte that is not UTF-8 ever reach here,
  // it is replaced rather than thrown on.
  return EventLine(event);
}

int ListAdapters(bool json) {
  const std::vector<ListedAdapter> adapters = ListAttachedFt232rs();
  if (json) {
    // Read once, so that all events of one listing carry the same time.
    const auto now = std::chrono::system_clock::now();
    for (const ListedAdapter& adapter : adapters) {
      std::fputs(FormatAdapterJson(adapter, now).c_str(), stdout);
    }
  } else if (!adapters.empty()) {
    std::fputs(FormatAdapterTable(adapters, TerminalWidth(stdout)).c_str(), stdout);
  }
  std::fflush(stdout);
  // With --json, too, an empty listing leaves stdout empty and explains itself on stderr.
  if (adapters.empty()) {
#ifdef _WIN32
    std::fputs(
        "korvel-cli: no FT232R adapter attached; plug one in (the vendor's driver package must "
        "be installed for the adapter)\n",
        stderr);
#else
    std::fputs(
        "korvel-cli: no FT232R adapter attached; plug one in (the kernel's ftdi_sio driver "
        "serves it)\n",
        stderr);
#endif
    return 1;
  }
  return 0;
}

}  // namespace korvel::cli
