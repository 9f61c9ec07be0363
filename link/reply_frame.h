// The bootloader's reply frame: 0xAD, tag, N, N scrambled payload bytes, CRC-16 low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

constexpr std::uint8_t kReplyStart = 0xAD;
constexpr std::uint8_t kPresenceStart = 0xAC;
constexpr std::uint16_t kCrcInitial = 0x7777;
constexpr std::uint32_t kMinReplyLength = 5;

// Added to each payload byte before it is XORed with the tag byte.
constexpr std::uint8_t kDescrambleAddend = 0x5B;

// Reflected CRC-16 of the CCITT polynomial, initial value 0x7777, no final XOR.
std::uint16_t FrameCrc16(const std::uint8_t* bytes, std::size_t count);

enum ReplyCheck : int {
  kReplyGood = 0,
  kReplyTooShort = 1,
  kReplyBadStart = 2,
  kReplyBadLength = 3,
  kReplyBadCrc = 4,
};

// Judges `count` bytes as one frame.
int ValidateFrame(const std::uint8_t* frame, std::uint32_t count);
// Judges the reply buffer's first reply-count bytes as one frame.
int ValidateReply();
// Descrambles an accepted frame in place, from byte 3 to the end.
void DescrambleReply();

}  // namespace korvel
