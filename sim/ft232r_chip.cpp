#include "sim/ft232r_chip.h"

#include <algorithm>
#include <cmath>

namespace korvel::sim {
namespace {

using namespace ft232r;

constexpr std::uint16_t kBreakBit = 0x4000;
constexpr std::uint8_t kModemStatusIdle = 0x01;  // the low nibble is always 1; no modem line on
constexpr std::uint8_t kTransmitHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
// Where the strings begin in the EEPROM, in bytes, and where the checksum word is.
constexpr std::size_t kStringArea = 0x18;
constexpr std::size_t kChecksumByte = 2 * (kEepromWords - 1);
constexpr std::uint8_t kBusPoweredRemoteWakeup = 0xA0;
constexpr std::uint8_t kMaxPower2mA = 90 / 2;

// One USB string descriptor (length, type 3, UTF-16LE) at `offset`; its pointer pair (offset
// with bit 7 set, length) at `pointer`. False when it does not fit before the checksum.
bool PutString(std::vector<std::uint8_t>* bytes, std::size_t* offset, std::size_t pointer,
               const std::string& text) {
  const std::size_t length = 2 + 2 * text.size();
  if (*offset + length > kChecksumByte) return false;
  (*bytes)[pointer] = static_cast<std::uint8_t>(0x80 | *offset);
  (*bytes)[pointer + 1] = static_cast<std::uint8_t>(length);
  (*bytes)[*offset] = static_cast<std::uint8_t>(length);
  (*bytes)[*offset + 1] = 0x03;
  for (std::size_t i = 0; i < text.size(); ++i) {
    (*bytes)[*offset + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
  }
  *offset += length;
  return true;
}

}  // namespace

std::uint32_t Ft232rBaudRate(std::uint16_t value, std::uint16_t index) {
  // The eighths each three-bit code stands for.
  static constexpr std::array<std::uint32_t, 8> kEighths = {0, 4, 2, 1, 3, 5, 6, 7};
  const std::uint32_t integer = value & 0x3FFF;
  const std::uint32_t code = (value >> 14) | ((index & 1u) << 2);
  if (integer == 0 && code == 0) return 3'000'000;
  if (integer == 1 && code == 0) return 2'000'000;
  const std::uint32_t eighths = integer * 8 + kEighths[code];
  return static_cast<std::uint32_t>(std::lround(24'000'000.0 / eighths));
}

std::uint16_t Ft232rEepromChecksum(const std::vector<std::uint16_t>& words) {
  std::uint16_t checksum = 0xAAAA;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    checksum ^= words[i];
    checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
  }
  return checksum;
}

std::vector<std::uint16_t> Ft232rEeprom(const std::string& serial) {
  std::vector<std::uint8_t> bytes(2 * kEepromWords, 0);
  auto put16 = [&](std::size_t at, std::uint16_t word) {
    bytes[at] = static_cast<std::uint8_t>(word & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(word >> 8);
  };
  put16(2, kVendorId);
  put16(4, kProductId);
  put16(6, kBcdDevice);
  bytes[8] = kBusPoweredRemoteWakeup;
  bytes[9] = kMaxPower2mA;
  put16(12, 0x0200);  // USB 2.0
  std::size_t offset = kStringArea;
  if (!PutString(&bytes, &offset, 14, kManufacturer) || !PutString(&bytes, &offset, 16, kProduct) ||
      !PutString(&bytes, &offset, 18, serial)) {
    return {};
  }
  std::vector<std::uint16_t> words(kEepromWords);
  for (std::size_t i = 0; i < kEepromWords; ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  words.back() = Ft232rEepromChecksum(words);
  return words;
}

Ft232rChip::Ft232rChip(const std::string& serial) : eeprom_(Ft232rEeprom(serial)) {}

void Ft232rChip::UsbReset(SimTime at) {
  baud_ = 9600;
  latencyMs_ = kDefaultLatencyMs;
  eventChar_ = 0;
  eventCharEnabled_ = false;
  if (dtr_) Change(ChipChange::Kind::Dtr, at, 0, false);
  dtr_ = false;
  rts_ = false;
  if (breakOn_) Change(ChipChange::Kind::BreakOff, at);
  breakOn_ = false;
  received_.clear();
  lastPacketAt_ = at;
}

void Ft232rChip::Change(ChipChange::Kind kind, SimTime at, std::uint32_t value, bool enabled) {
  ChipChange change;
  change.kind = kind;
  change.at = at;
  change.value = value;
  change.enabled = enabled;
  change.start = breakStart_;
  changes_.push_back(change);
}

std::vector<ChipChange> Ft232rChip::TakeChanges() {
  std::vector<ChipChange> changes;
  changes.swap(changes_);
  return changes;
}

std::array<std::uint8_t, 2> Ft232rChip::ModemStatus() const {
  std::uint8_t line = 0;
  if (transmitBacklog_ <= 1) line |= kTransmitHoldingEmpty;
  if (transmitBacklog_ == 0) line |= kTransmitterEmpty;
  return {kModemStatusIdle, line};
}

ControlReply Ft232rChip::Control(const ControlRequest& request, SimTime at) {
  const bool in = request.requestType == kVendorIn;
  const bool out = request.requestType == kVendorOut;
  const auto reply = [&request](std::vector<std::uint8_t> data) {
    if (data.size() > request.length) data.resize(request.length);
    return ControlReply{false, std::move(data)};
  };
  const std::uint8_t low = static_cast<std::uint8_t>(request.value & 0xFF);
  switch (request.request) {
    case kReset:
      if (!out) break;
      // Purging the transmit side cannot take back what is already on the line.
      if (request.value == 0 || request.value == 1) received_.clear();
      return {};
    case kModemControl:
      if (!out) break;
      if (request.value & 0x0200) rts_ = request.value & 0x0002;
      if (request.value & 0x0100) {
        const bool dtr = request.value & 0x0001;
        if (dtr != dtr_) Change(ChipChange::Kind::Dtr, at, 0, dtr);
        dtr_ = dtr;
      }
      return {};
    // The line is fixed at 38400 baud 8N1 without handshake: flow control, word length,
    // parity, stop bits, the error character and the bit mode are taken and change nothing.
    case kFlowControl:
    case kSetErrorChar:
    case kSetBitMode:
      if (!out) break;
      return {};
    case kSetBaudRate:
      if (!out) break;
      baud_ = Ft232rBaudRate(request.value, request.index);
      Change(ChipChange::Kind::Baud, at, baud_);
      return {};
    case kSetData: {
      if (!out) break;
      const bool breakOn = request.value & kBreakBit;
      if (breakOn && !breakOn_) {
        breakStart_ = at;
        Change(ChipChange::Kind::BreakOn, at);
      } else if (!breakOn && breakOn_) {
        Change(ChipChange::Kind::BreakOff, at);
      }
      breakOn_ = breakOn;
      return {};
    }
    case kGetModemStatus: {
      if (!in) break;
      const std::array<std::uint8_t, 2> status = ModemStatus();
      return reply({status.begin(), status.end()});
    }
    case kSetEventChar:
      if (!out) break;
      eventChar_ = low;
      eventCharEnabled_ = request.value & 0x0100;
      Change(ChipChange::Kind::EventChar, at, eventChar_, eventCharEnabled_);
      return {};
    case kSetLatencyTimer:
      if (!out) break;
      latencyMs_ = low;
      Change(ChipChange::Kind::LatencyTimer, at, latencyMs_);
      return {};
    case kGetLatencyTimer:
      if (!in) break;
      return reply({latencyMs_});
    case kReadPins: {
      if (!in) break;
      // In UART mode: TXD and RXD idle high, RTS# and DTR# low while asserted, the inputs
      // pulled up.
      std::uint8_t pins = 0xFF;
      if (rts_) pins &= ~0x04;
      if (dtr_) pins &= ~0x10;
      return reply({pins});
    }
    case kReadEeprom: {
      if (!in || eeprom_.empty()) break;
      // The EEPROM's address wraps, as a 93C46's does.
      const std::uint16_t word = eeprom_[request.index % eeprom_.size()];
      return reply({static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
    }
    default:
      // EEPROM writes and erases among them: the simulated EEPROM is read-only.
      break;
  }
  return {true, {}};
}

void Ft232rChip::Receive(const std::uint8_t* bytes, std::size_t count) {
  received_.insert(received_.end(), bytes, bytes + count);
}

void Ft232rChip::SetTransmitBacklog(std::size_t bytes) {
  transmitBacklog_ = bytes;
}

bool Ft232rChip::EventCharWaiting() const {
  return eventCharEnabled_ &&
         std::find(received_.begin(), received_.end(), eventChar_) != received_.end();
}

SimTime Ft232rChip::NextPacketDue() const {
  if (received_.size() >= kMaxPacketData || EventCharWaiting()) return lastPacketAt_;
  // A latency timer of 0 runs out at every millisecond, as 1 does.
  return lastPacketAt_ + std::max<SimTime>(latencyMs_, 1) * kNsPerMs;
}

std::optional<InPacket> Ft232rChip::TakePacket(SimTime now) {
  if (now < NextPacketDue()) return std::nullopt;
  std::size_t count = std::min(received_.size(), kMaxPacketData);
  if (eventCharEnabled_) {
    const auto eventChar = std::find(
        received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count), eventChar_);
    if (eventChar != received_.begin() + static_cast<std::ptrdiff_t>(count)) {
      count = static_cast<std::size_t>(eventChar - received_.begin()) + 1;
    }
  }
  InPacket packet;
  const std::array<std::uint8_t, 2> status = ModemStatus();
  packet.bytes.assign(status.begin(), status.end());
  packet.bytes.insert(packet.bytes.end(), received_.begin(),
                      received_.begin() + static_cast<std::ptrdiff_t>(count));
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
  lastPacketAt_ = now;
  return packet;
}

}  // namespace korvel::sim
