/*
 * Packs request frames, parameter blocks and image records into little-endian bytes, and reads
 * frames and blocks back. A block from EncodeStart or EncodeActivate can serve as a frame's data,
 * which EncodeFrame completes with header, padding and CRC. In the other direction DecodeFrame
 * checks the bytes and hands out the data that DecodeStart or DecodeActivate reads.
 */
#include "sim/frame_format.h"

#include <stdexcept>

#include "link/reply_frame.h"

namespace korvel::sim {

namespace {

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  AppendLe16(out, static_cast<std::uint16_t>(value));
  AppendLe16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t Get16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* bytes) {
  return Get16(bytes) | (static_cast<std::uint32_t>(Get16(bytes + 2)) << 16);
}

constexpr std::size_t kStartDataSize = 8;
constexpr std::size_t kActivateDataSize = 10;

}  // namespace

std::vector<std::uint8_t> EncodeFrame(const RequestFrame& frame, std::size_t frameLength) {
  // The lower bound is tested first because the unsigned subtraction would wrap below 12. The
  // longest frame, 4095 bytes, has room for 4083 bytes of data.
  if (frameLength < kFrameOverhead || frameLength > kMaxFrameLength ||
      frame.data.size() > frameLength - kFrameOverhead) {
    throw std::invalid_argument("request frame does not fit its length");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(frameLength);
  bytes.push_back(kRequestStart);
  bytes.push_back(frame.tag);
  AppendLe16(bytes, static_cast<std::uint16_t>(frameLength));
  AppendLe16(bytes, frame.sequence);
  AppendLe32(bytes, frame.address);
  bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
  // With 3 data bytes in a 20-byte frame, 13 bytes are padded to 18 here, and the CRC over those
  // 18 fills the rest.
  bytes.resize(frameLength - kFrameCrcSize, 0);
  AppendLe16(bytes, FrameCrc16(bytes.data(), bytes.size()));
  return bytes;
}

std::size_t DeclaredFrameLength(const std::uint8_t* head) {
  return Get16(head + 2);
}

FrameError DecodeFrame(const std::uint8_t* bytes, std::size_t count, RequestFrame* frame) {
  if (count == 0 || bytes[0] != kRequestStart) return FrameError::BadStart;
  // The length field may only be read once enough bytes are known to be there. A rejected frame
  // leaves *frame unchanged.
  if (count < kFrameOverhead || DeclaredFrameLength(bytes) != count) return FrameError::BadLength;
  // The CRC travels low byte first, so a good frame's CRC over everything is 0.
  if (FrameCrc16(bytes, count) != 0) return FrameError::BadCrc;
  frame->tag = bytes[1];
  frame->sequence = Get16(bytes + 4);
  frame->address = Get32(bytes + 6);
  frame->data.assign(bytes + kFrameHeaderSize, bytes + count - kFrameCrcSize);
  return FrameError::None;
}

std::vector<std::uint8_t> EncodeStart(const StartParameters& parameters) {
  std::vector<std::uint8_t> data;
  AppendLe16(data, parameters.H);
  AppendLe16(data, parameters.B);
  AppendLe32(data, parameters.imageLength);
  return data;
}

bool DecodeStart(const std::vector<std::uint8_t>& data, StartParameters* parameters) {
  // Longer data is accepted, since a frame's zero padding comes back as part of it.
  if (data.size() < kStartDataSize) return false;
  parameters->H = Get16(data.data());
  parameters->B = Get16(data.data() + 2);
  parameters->imageLength = Get32(data.data() + 4);
  return true;
}

std::vector<std::uint8_t> EncodeActivate(const ActivateParameters& parameters) {
  std::vector<std::uint8_t> data;
  AppendLe32(data, parameters.imageLength);
  AppendLe32(data, parameters.imageCrc);
  AppendLe16(data, parameters.S);
  return data;
}

bool DecodeActivate(const std::vector<std::uint8_t>& data, ActivateParameters* parameters) {
  if (data.size() < kActivateDataSize) return false;
  parameters->imageLength = Get32(data.data());
  parameters->imageCrc = Get32(data.data() + 4);
  parameters->S = Get16(data.data() + 8);
  return true;
}

void AppendRecord(std::vector<std::uint8_t>& image, int type,
                  const std::vector<std::uint8_t>& frame) {
  // The high nibble takes length bits 8 to 11: type 2 with 300 bytes (0x12C) gives 0x12, 0x2C. The
  // type must stay below 16 and the frame below 4096 bytes.
  image.push_back(static_cast<std::uint8_t>(type | ((frame.size() >> 8) << 4)));
  image.push_back(static_cast<std::uint8_t>(frame.size()));
  image.insert(image.end(), frame.begin(), frame.end());
}

void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace korvel::sim
