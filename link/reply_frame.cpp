/*
 * Checks a reply frame's size, start byte, length byte and CRC in that order, and unscrambles an
 * accepted reply in place.
 */
#include "link/reply_frame.h"

#include "link/link_state.h"

namespace korvel {

std::uint16_t FrameCrc16(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t crc = kCrcInitial;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t a = static_cast<std::uint8_t>(bytes[i] ^ (crc & 0xFF));
    a = static_cast<std::uint8_t>(a ^ (a << 4));
    crc = static_cast<std::uint16_t>(((a << 8) | (crc >> 8)) ^ (a >> 4) ^ (a << 3));
  }
  return crc;
}

int ValidateFrame(const std::uint8_t* frame, std::uint32_t count) {
  if (count < kMinReplyLength) return kReplyTooShort;
  if (frame[0] != kReplyStart) return kReplyBadStart;
  if (frame[2] != count - kMinReplyLength) return kReplyBadLength;
  // Run over the two CRC bytes as well, low byte first, a sound frame leaves 0.
  if (FrameCrc16(frame, count) != 0) return kReplyBadCrc;
  return kReplyGood;
}

int ValidateReply() {
  return ValidateFrame(linkState.reply, linkState.replyCount);
}

void DescrambleReply() {
  const std::uint8_t tag = linkState.reply[1];
  // The loop also changes the two CRC bytes, so the frame has to be validated before this runs.
  for (std::uint32_t i = 3; i < linkState.replyCount; ++i) {
    linkState.reply[i] = static_cast<std::uint8_t>((linkState.reply[i] + kDescrambleAddend) ^ tag);
  }
}

}  // namespace korvel
