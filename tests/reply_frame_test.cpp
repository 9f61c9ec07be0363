/*
 * Checks the CRC, the validation and the descrambling of a reply held in the shared linkState. A
 * test puts the raw bytes there, then ValidateReply judges them, and only after that does
 * DescrambleReply rewrite the payload in place. A frame is 0xAD, a tag, the payload length, the
 * payload and the CRC with its low byte first, so five bytes at least.
 */
#include "link/reply_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/link_state.h"
#include "session/process_state.h"
#include "sim/sim_adapter.h"

namespace korvel {
namespace {

void PutReply(const std::vector<std::uint8_t>& bytes) {
  // The bytes must fit linkState.reply. Older ones beyond the new count stay there, so only
  // replyCount marks the end.
  std::copy(bytes.begin(), bytes.end(), linkState.reply);
  linkState.replyCount = static_cast<std::uint32_t>(bytes.size());
}

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = FrameCrc16(bytes.data(), bytes.size());
  // Low byte first, as the CRC over data and CRC together then comes to 0: 0x32D2 goes out as D2
  // 32.
  bytes.push_back(crc & 0xFF);
  bytes.push_back(crc >> 8);
  return bytes;
}

TEST(FrameCrc16, ReferenceValues) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(FrameCrc16(digits, sizeof digits), 0x32D2);
  EXPECT_EQ(FrameCrc16(abc, sizeof abc), 0xE9F8);
  EXPECT_EQ(FrameCrc16(nullptr, 0), 0x7777);
  const std::vector<std::uint8_t> framed = WithCrc({digits, digits + sizeof digits});
  EXPECT_EQ(FrameCrc16(framed.data(), framed.size()), 0);
}

TEST(FrameCrc16, MatchesTheBitwiseReflectedForm) {
  std::vector<std::uint8_t> bytes;
  // 37 is odd, so the first 256 steps give each byte value once: 11, 48, 85 and so on.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  std::uint16_t crc = 0x7777;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  EXPECT_EQ(FrameCrc16(bytes.data(), bytes.size()), crc);
}

TEST(ValidateReply, ChecksInOrder) {
  ResetProcessState();
  const std::vector<std::uint8_t> good = WithCrc({0xAD, 0x49, 2, 0x10, 0x20});
  std::vector<std::uint8_t> swappedCrc = good;
  // Five bytes precede the CRC, so it sits at 5 and 6.
  std::swap(swappedCrc[5], swappedCrc[6]);
  std::vector<std::uint8_t> presence = good;
  // The CRC no longer fits either, so kReplyBadStart shows that the start is judged before it.
  presence[0] = 0xAC;
  // A wrong length byte whose CRC has been made right all the same.
  const std::vector<std::uint8_t> wrongLength = WithCrc({0xAD, 0x49, 3, 0x10, 0x20});

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int expected;
  } cases[] = {
      {"good frame", good, kReplyGood},
      {"empty payload", WithCrc({0xAD, 0x00, 0}), kReplyGood},
      {"four bytes", {0xAD, 0x49, 0, 0x00}, kReplyTooShort},
      {"nothing", {}, kReplyTooShort},
      {"presence start", presence, kReplyBadStart},
      {"length mismatch", wrongLength, kReplyBadLength},
      {"CRC high byte first", swappedCrc, kReplyBadCrc},
  };
  for (const auto& c : cases) {
    PutReply(c.bytes);
    EXPECT_EQ(ValidateReply(), c.expected) << c.what;
  }
}

TEST(DescrambleReply, RestoresWhatTheBootloaderScrambledAndKeepsTheHead) {
  ResetProcessState();
  const std::vector<std::uint8_t> payload = {'R', '8', 0x00, 0xFF, 0x5B, 0xA4};
  for (std::uint8_t tag : {0x00, 0x49, 0xFF}) {
    const std::vector<std::uint8_t> frame = sim::BuildReplyFrame(tag, payload);
    PutReply(frame);
    // Checked before descrambling, as the CRC covers the bytes as sent.
    ASSERT_EQ(ValidateReply(), kReplyGood);
    DescrambleReply();
    EXPECT_EQ(linkState.reply[0], 0xAD);
    EXPECT_EQ(linkState.reply[1], tag);
    EXPECT_EQ(linkState.reply[2], payload.size());
    EXPECT_EQ(std::vector<std::uint8_t>(linkState.reply + 3, linkState.reply + 3 + payload.size()),
              payload);
  }
}

}  // namespace
}  // namespace korvel
