// The FT232R as the USB host sees it: the vendor control requests that set it up, the two
// modem-status bytes that begin every bulk IN packet, and when the chip sends a packet. No
// USB and no clock here: the owner hands in the requests, the bytes the chip receives on its
// serial input and the time, and takes out the replies, the packets and what changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"

namespace korvel::sim {

// The setup packet of a control transfer, in host order.
struct ControlRequest {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// What the chip answers: a stall, or the data stage (empty for a request without one).
struct ControlReply {
  bool stall = false;
  std::vector<std::uint8_t> data;
};

// A setting the host changed, for the owner to act on and to tell.
struct ChipChange {
  enum class Kind {
    Baud,          // value: bits per second
    LatencyTimer,  // value: ms
    EventChar,     // value: the character; enabled
    BreakOn,
    BreakOff,  // start: when the break began
    Dtr,       // enabled: DTR now on (the host opened the port) or off (closed it)
  };
  Kind kind = Kind::Baud;
  SimTime at = 0;
  std::uint32_t value = 0;
  bool enabled = false;
  SimTime start = 0;
};

struct InPacket {
  std::vector<std::uint8_t> bytes;  // two modem-status bytes, then at most 62 data bytes
  bool StatusOnly() const { return bytes.size() == 2; }
};

// The vendor requests, as ftdi_sio and the vendor's library send them.
namespace ft232r {
constexpr std::uint8_t kReset = 0x00;
constexpr std::uint8_t kModemControl = 0x01;
constexpr std::uint8_t kFlowControl = 0x02;
constexpr std::uint8_t kSetBaudRate = 0x03;
constexpr std::uint8_t kSetData = 0x04;
constexpr std::uint8_t kGetModemStatus = 0x05;
constexpr std::uint8_t kSetEventChar = 0x06;
constexpr std::uint8_t kSetErrorChar = 0x07;
constexpr std::uint8_t kSetLatencyTimer = 0x09;
constexpr std::uint8_t kGetLatencyTimer = 0x0A;
constexpr std::uint8_t kSetBitMode = 0x0B;
constexpr std::uint8_t kReadPins = 0x0C;
constexpr std::uint8_t kReadEeprom = 0x90;
constexpr std::uint8_t kWriteEeprom = 0x91;
constexpr std::uint8_t kEraseEeprom = 0x92;

constexpr std::uint8_t kVendorOut = 0x40;  // vendor request to the device, host to device
constexpr std::uint8_t kVendorIn = 0xC0;   // vendor request to the device, device to host

constexpr std::uint16_t kVendorId = 0x0403;
constexpr std::uint16_t kProductId = 0x6001;
constexpr std::uint16_t kBcdDevice = 0x0600;
constexpr const char* kManufacturer = "FTDI";
constexpr const char* kProduct = "FT232R USB UART";
constexpr std::size_t kEepromWords = 64;
constexpr std::size_t kMaxPacketData = 62;
constexpr std::uint8_t kDefaultLatencyMs = 16;
// The longest serial number whose string fits the EEPROM beside the other two.
constexpr std::size_t kMaxSerialLength = 29;
}  // namespace ft232r

// The baud rate a divisor sets: 3 MHz over the integer part (bits 0-13 of value) plus the
// eighths coded in bits 14-15 of value and bit 0 of index; 0 is 3 MBd and 1 is 2 MBd.
std::uint32_t Ft232rBaudRate(std::uint16_t value, std::uint16_t index);

// The chip's EEPROM: identity, power, the three strings as USB string descriptors, and the
// checksum in the last word. Empty when the serial number does not fit.
std::vector<std::uint16_t> Ft232rEeprom(const std::string& serial);
// The checksum the chip keeps in the last word over the words before it.
std::uint16_t Ft232rEepromChecksum(const std::vector<std::uint16_t>& words);

class Ft232rChip {
 public:
  explicit Ft232rChip(const std::string& serial);

  // The host reset the bus or configured the chip afresh: the settings go back to the
  // chip's own; the receive buffer empties.
  void UsbReset(SimTime at);
  ControlReply Control(const ControlRequest& request, SimTime at);
  // Settings changed since the last call, in order.
  std::vector<ChipChange> TakeChanges();

  // Bytes that came in on the chip's serial input. When they came does not matter: the
  // latency timer runs from the last packet sent.
  void Receive(const std::uint8_t* bytes, std::size_t count);
  // Bytes the chip still has to put on its serial output; sets the transmitter-empty bits.
  void SetTransmitBacklog(std::size_t bytes);
  // The next IN packet if one is due by `now`: 62 data bytes are there, the event character
  // came in, or the latency timer ran out since the last packet (status only if nothing
  // came). Taking it restarts the latency timer.
  std::optional<InPacket> TakePacket(SimTime now);
  // When the next packet falls due if nothing else comes in.
  SimTime NextPacketDue() const;

  std::uint8_t LatencyMs() const { return latencyMs_; }
  std::uint32_t Baud() const { return baud_; }
  bool BreakOn() const { return breakOn_; }
  bool Dtr() const { return dtr_; }

 private:
  std::array<std::uint8_t, 2> ModemStatus() const;
  void Change(ChipChange::Kind kind, SimTime at, std::uint32_t value = 0, bool enabled = false);
  bool EventCharWaiting() const;

  std::vector<std::uint16_t> eeprom_;
  std::vector<ChipChange> changes_;
  std::deque<std::uint8_t> received_;
  std::size_t transmitBacklog_ = 0;
  SimTime lastPacketAt_ = 0;

  std::uint32_t baud_ = 9600;
  std::uint8_t latencyMs_ = ft232r::kDefaultLatencyMs;
  std::uint8_t eventChar_ = 0;
  bool eventCharEnabled_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool breakOn_ = false;
  SimTime breakStart_ = 0;
};

}  // namespace korvel::sim
