// korvel-cli --list: the FT232Rs attached, as a table or as one JSON object each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::cli {

// The serial number and description as the FT_ calls give them (ShownSerialNumber,
// ShownDescription): the serial number is the one --adapter takes.
struct ListedAdapter {
  std::string serial;            // "" when the adapter has none
  std::string description;       // the USB product string
  std::string port;              // Linux: its tty, /dev/ttyUSB0
  std::string usbPath;           // Linux: its place on the bus, 1-1.2
  std::uint32_t locationId = 0;  // Windows: where D2XX finds it on the bus
  bool inUse = false;            // open in another program
};

// The FT232Rs attached, whatever their description: on Linux from sysfs, on Windows from the
// installed driver's device list.
std::vector<ListedAdapter> ListAttachedFt232rs();

// An aligned table with a heading, to `width` columns (0: not known): the description
// wrapped in its column, or on lines of its own under each row; the serial number, the port
// and the others whole.
std::string FormatAdapterTable(const std::vector<ListedAdapter>& adapters, std::size_t width);

// One line of JSON with its line end: the event "adapter_listed".
std::string FormatAdapterJson(const ListedAdapter& adapter,
                              std::chrono::system_clock::time_point listedAt);

// Prints the adapters attached on stdout, the table fitted to the terminal's width when it
// goes to one; 0 when at least one is listed, else 1 (after a line on stderr).
int ListAdapters(bool json);

}  // namespace korvel::cli
