// The request frames of our bootloader and the codes of its replies. The release-data
// generator writes frames with these definitions and the simulated bootloader reads them;
// the program itself sends the frames unchanged and never looks inside.
//
// Frame layout (multi-byte fields little-endian):
//   0     0x35
//   1     tag: the command, repeated by the reply
//   2-3   frame length, CRC included
//   4-5   sequence: the record's index in its stream (kNoSequence for the stored requests)
//   6-9   target address
//   10..  data, up to the CRC
//   last 2  FrameCrc16 over everything before it, low byte first
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::sim {

constexpr std::uint8_t kRequestStart = 0x35;
// Byte 1 of the presence probe; never the tag of a frame.
constexpr std::uint8_t kProbeTag = 0x3A;
// The presence probe the program sends as it is, and the pair the device answers with.
constexpr std::array<std::uint8_t, 5> kPresenceProbe = {kRequestStart, kProbeTag, 0xF0, 0x01, 0x64};
constexpr std::array<std::uint8_t, 2> kPresenceReply = {0xAC, kProbeTag};

enum class Command : std::uint8_t {
  Identify = 0x49,  // answered R1 with the identity
  Bridge = 0x42,    // answered R8; then the device behind this one is reached
  Start = 0x53,     // first record: the image's H, B and data length; a new update begins
  Unlock = 0x55,    // answered R5: flash is open for writing
  Write = 0x57,     // data written at the address
  Erase = 0x45,     // flash erased from the address to its end (slow)
  Activate = 0x41,  // deferred record: image length, CRC-32 and firmware level, answered R6
};

constexpr std::uint8_t TagOf(Command command) {
  return static_cast<std::uint8_t>(command);
}

constexpr std::size_t kFrameHeaderSize = 10;
constexpr std::size_t kFrameCrcSize = 2;
constexpr std::size_t kFrameOverhead = kFrameHeaderSize + kFrameCrcSize;
constexpr std::size_t kMaxFrameLength = 4095;
// Bytes a receiver needs before it knows the whole frame's length.
constexpr std::size_t kFrameLengthKnownAt = 4;
constexpr std::uint16_t kNoSequence = 0xFFFF;

// The application area of every device of this family.
constexpr std::uint32_t kFlashBase = 0x00008000;
constexpr std::uint32_t kFlashSize = 0x00020000;
constexpr std::uint8_t kErasedByte = 0xFF;

// Second character of the reply code ('R' first).
constexpr char kCodeIdentity = '1';
constexpr char kCodeRefused = '4';  // bad frame, out of order, or not for this device
constexpr char kCodeUnlocked = '5';
constexpr char kCodeActivated = '6';
constexpr char kCodeVerifyFailed = '7';  // activation refused: flash does not hold the image
constexpr char kCodeAccepted = '8';

struct RequestFrame {
  std::uint8_t tag = 0;
  std::uint16_t sequence = kNoSequence;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;  // everything between the header and the CRC
};

// A frame of exactly `frameLength` bytes; data shorter than the room is padded with zeros.
// Throws std::invalid_argument when the data does not fit or the length is out of range.
std::vector<std::uint8_t> EncodeFrame(const RequestFrame& frame, std::size_t frameLength);

// The length field of a frame whose first kFrameLengthKnownAt bytes are at `head`.
std::size_t DeclaredFrameLength(const std::uint8_t* head);

enum class FrameError { None, BadStart, BadLength, BadCrc };
// Checks and decodes one whole frame of `count` bytes.
FrameError DecodeFrame(const std::uint8_t* bytes, std::size_t count, RequestFrame* frame);

struct StartParameters {
  std::uint16_t H = 0;
  std::uint16_t B = 0;
  std::uint32_t imageLength = 0;  // bytes of image data from kFlashBase
};

struct ActivateParameters {
  std::uint32_t imageLength = 0;
  std::uint32_t imageCrc = 0;  // Crc32 of the image data
  std::uint16_t S = 0;         // the firmware level the device reports once activated
};

std::vector<std::uint8_t> EncodeStart(const StartParameters& parameters);
bool DecodeStart(const std::vector<std::uint8_t>& data, StartParameters* parameters);
std::vector<std::uint8_t> EncodeActivate(const ActivateParameters& parameters);
bool DecodeActivate(const std::vector<std::uint8_t>& data, ActivateParameters* parameters);

// Appends a record head (type, 12-bit frame length) and the frame, as the images carry them.
void AppendRecord(std::vector<std::uint8_t>& image, int type,
                  const std::vector<std::uint8_t>& frame);
void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value);

// CRC-32 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count);

}  // namespace korvel::sim
