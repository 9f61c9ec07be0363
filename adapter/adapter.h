// Finding, opening and setting up the FT232R adapter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

constexpr const char* kAdapterDescription = "FT232R USB UART";
// The line to the bootloader: 8N1, so each byte takes ten bit times.
constexpr std::uint32_t kBaudRate = 38400;

enum OpenAdapterResult : int {
  kAdapterOpen = 0,
  kAdapterListFailed = 101,
  kAdapterNotOpened = 102,
};

// The FT232R with this serial number is the only adapter the program uses; an empty one
// (the start) means the first adapter with the FT232R's description. The serial number is
// taken as the list shows it (`A\\B`, `A\x1B`) and, when it reads as no serial number shown
// so (`A\B`, a control byte), as its own bytes; it is kept in the shown form, at most
// kSerialNumberSize - 1 characters.
constexpr std::size_t kSerialNumberSize = 16;
void ChooseAdapter(const char* serialNumber);
// The chosen serial number as the list shows it, "" when none is chosen.
const char* ChosenAdapter();

// Opens the chosen adapter, or the first by its description; quiet = 1 leaves out the two
// "not found" or "in use" lines.
int OpenAdapter(int quiet);
// Returns once the adapter is open, retrying every 100 ms and re-announcing every 5 s.
void AcquireAdapter();
// Latency timer 4 ms and event character 13.
void ConfigureLink();
// Holds the line in break for 20 ms.
void PulseBreak();
// How many serial ports the platform has; none of them is opened to count it.
int CountComPorts();

}  // namespace korvel
