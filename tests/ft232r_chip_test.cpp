// The FT232R model behind korvel-sim gadget: the vendor requests as ftdi_sio sends them, the
// IN packets and when they go, and the EEPROM image.
#include "sim/ft232r_chip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::sim {
namespace {

using namespace ft232r;

constexpr SimTime Ms(SimTime ms) {
  return ms * kNsPerMs;
}

ControlRequest Out(std::uint8_t request, std::uint16_t value, std::uint16_t index = 0) {
  return {kVendorOut, request, value, index, 0};
}

ControlRequest In(std::uint8_t request, std::uint16_t length, std::uint16_t index = 0) {
  return {kVendorIn, request, 0, index, length};
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> Data(const InPacket& packet) {
  return {packet.bytes.begin() + 2, packet.bytes.end()};
}

// The string a pointer pair of the EEPROM (offset | 0x80, length in bytes) leads to.
std::string EepromString(const std::vector<std::uint16_t>& words, std::size_t pointer) {
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(at % 2 ? words[at / 2] >> 8 : words[at / 2] & 0xFF);
  };
  const std::size_t offset = byte(pointer) & 0x7F;
  const std::size_t length = byte(pointer + 1);
  EXPECT_EQ(byte(pointer) & 0x80, 0x80);
  EXPECT_EQ(byte(offset), length);
  EXPECT_EQ(byte(offset + 1), 0x03);  // a string descriptor
  std::string text;
  for (std::size_t at = offset + 2; at < offset + length; at += 2) {
    EXPECT_EQ(byte(at + 1), 0);
    text += static_cast<char>(byte(at));
  }
  return text;
}

TEST(Ft232rBaudRate, DecodesTheDivisorsThatFtdiSioSends) {
  struct Case {
    std::uint16_t value;
    std::uint16_t index;
    std::uint32_t baud;
  };
  const Case cases[] = {
      {0xC04E, 0, 38400},    // 78 1/8
      {0x4138, 0, 9600},     // 312 1/2
      {0x001A, 0, 115385},   // 26: the nearest the chip comes to 115200
      {0x8010, 0, 184615},   // 16 1/4
      {0x000A, 1, 289157},   // 10 3/8: the third bit of the fraction is in the index
      {0xC00A, 1, 275862},   // 10 7/8
      {0x0000, 0, 3000000},  // the two special divisors
      {0x0001, 0, 2000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ft232rBaudRate(c.value, c.index), c.baud)
        << std::hex << "value 0x" << c.value << " index " << c.index;
  }
}

TEST(Ft232rEeprom, HoldsTheIdentityAndTheStringsUnderAValidChecksum) {
  const std::vector<std::uint16_t> words = Ft232rEeprom("KVG1");
  ASSERT_EQ(words.size(), kEepromWords);
  EXPECT_EQ(words[1], kVendorId);
  EXPECT_EQ(words[2], kProductId);
  EXPECT_EQ(words[3], kBcdDevice);
  EXPECT_EQ(EepromString(words, 14), "FTDI");
  EXPECT_EQ(EepromString(words, 16), "FT232R USB UART");
  EXPECT_EQ(EepromString(words, 18), "KVG1");
  EXPECT_EQ(words.back(), Ft232rEepromChecksum(words));
  // The checksum covers every word: one bit changed anywhere shows.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::vector<std::uint16_t> altered = words;
    altered[i] ^= 0x0100;
    EXPECT_NE(Ft232rEepromChecksum(altered), words.back()) << "word " << i;
  }
}

TEST(Ft232rEeprom, ALongestSerialNumberFitsAndALongerOneDoesNot) {
  const std::string longest(kMaxSerialLength, 'S');
  EXPECT_EQ(EepromString(Ft232rEeprom(longest), 18), longest);
  EXPECT_TRUE(Ft232rEeprom(longest + "S").empty());
}

TEST(Ft232rChipControl, AnswersTheRequestsOfTheHostsDriver) {
  Ft232rChip chip("KVG1");
  chip.UsbReset(0);
  EXPECT_EQ(chip.Control(In(kGetLatencyTimer, 1), 0).data, std::vector<std::uint8_t>{16});
  EXPECT_FALSE(chip.Control(Out(kSetLatencyTimer, 4), Ms(1)).stall);
  EXPECT_EQ(chip.Control(In(kGetLatencyTimer, 1), Ms(1)).data, std::vector<std::uint8_t>{4});
  EXPECT_FALSE(chip.Control(Out(kSetBaudRate, 0xC04E), Ms(2)).stall);
  EXPECT_EQ(chip.Baud(), 38400u);
  EXPECT_FALSE(chip.Control(Out(kSetEventChar, 0x010D), Ms(3)).stall);
  // DTR changes only where its mask bit says so.
  chip.Control(Out(kModemControl, 0x0202), Ms(4));
  EXPECT_FALSE(chip.Dtr());
  chip.Control(Out(kModemControl, 0x0101), Ms(5));
  EXPECT_TRUE(chip.Dtr());
  // Requests the simulated line has no use for are taken all the same.
  for (const ControlRequest& taken : {Out(kReset, 0), Out(kFlowControl, 0x1311, 0x0400),
                                      Out(kSetErrorChar, 0), Out(kSetBitMode, 0)}) {
    EXPECT_FALSE(chip.Control(taken, Ms(6)).stall) << int{taken.request};
  }

  const std::vector<ChipChange> changes = chip.TakeChanges();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].kind, ChipChange::Kind::LatencyTimer);
  EXPECT_EQ(changes[0].value, 4u);
  EXPECT_EQ(changes[1].kind, ChipChange::Kind::Baud);
  EXPECT_EQ(changes[1].value, 38400u);
  EXPECT_EQ(changes[2].kind, ChipChange::Kind::EventChar);
  EXPECT_EQ(changes[2].value, 13u);
  EXPECT_TRUE(changes[2].enabled);
  EXPECT_EQ(changes[3].kind, ChipChange::Kind::Dtr);
  EXPECT_TRUE(changes[3].enabled);
  EXPECT_EQ(changes[3].at, Ms(5));
  EXPECT_TRUE(chip.TakeChanges().empty());

  // A reset of the bus brings back the chip's own settings, and drops DTR.
  chip.UsbReset(Ms(7));
  EXPECT_EQ(chip.LatencyMs(), kDefaultLatencyMs);
  EXPECT_EQ(chip.Baud(), 9600u);
  const std::vector<ChipChange> reset = chip.TakeChanges();
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].kind, ChipChange::Kind::Dtr);
  EXPECT_FALSE(reset[0].enabled);
}

TEST(Ft232rChipControl, StallsWhatItDoesNotAnswer) {
  Ft232rChip chip("KVG1");
  const ControlRequest refused[] = {
      {kVendorOut, kGetModemStatus, 0, 0, 2},  // a read asked for as a write
      {kVendorIn, kSetLatencyTimer, 4, 0, 0},  // a write asked for as a read
      {kVendorOut, kWriteEeprom, 0x1234, 3, 0},
      {kVendorOut, kEraseEeprom, 0, 0, 0},
      {kVendorOut, 0x08, 0, 0, 0},           // no such request
      {0x21, kSetBaudRate, 0xC04E, 0, 0},    // a class request
      {kVendorIn, kReadEeprom, 0, 0x20, 2},  // allowed: the address wraps, below
  };
  for (std::size_t i = 0; i + 1 < std::size(refused); ++i) {
    EXPECT_TRUE(chip.Control(refused[i], 0).stall) << "case " << i;
  }
  EXPECT_FALSE(chip.Control(refused[std::size(refused) - 1], 0).stall);
  EXPECT_EQ(chip.Baud(), 9600u);
  EXPECT_TRUE(chip.TakeChanges().empty());
  // A serial number the EEPROM cannot hold leaves no EEPROM to read.
  Ft232rChip tooLong(std::string(kMaxSerialLength + 1, 'S'));
  EXPECT_TRUE(tooLong.Control(In(kReadEeprom, 2, 1), 0).stall);
}

TEST(Ft232rChipControl, ReadsTheEepromWordByWordAndNoMoreThanAsked) {
  Ft232rChip chip("KVG1");
  const std::vector<std::uint16_t> words = Ft232rEeprom("KVG1");
  for (std::uint16_t address : {0, 1, 2, 63}) {
    EXPECT_EQ(chip.Control(In(kReadEeprom, 2, address), 0).data,
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(words[address] & 0xFF),
                                         static_cast<std::uint8_t>(words[address] >> 8)}))
        << "word " << address;
  }
  EXPECT_EQ(chip.Control(In(kReadEeprom, 2, 64 + 1), 0).data,
            chip.Control(In(kReadEeprom, 2, 1), 0).data);
  EXPECT_EQ(chip.Control(In(kReadEeprom, 1, 1), 0).data, std::vector<std::uint8_t>{0x03});
}

TEST(Ft232rChipControl, ModemStatusTellsWhetherTheTransmitterIsEmpty) {
  Ft232rChip chip("KVG1");
  EXPECT_EQ(chip.Control(In(kGetModemStatus, 2), 0).data, (std::vector<std::uint8_t>{0x01, 0x60}));
  chip.SetTransmitBacklog(1);
  EXPECT_EQ(chip.Control(In(kGetModemStatus, 2), 0).data, (std::vector<std::uint8_t>{0x01, 0x20}));
  chip.SetTransmitBacklog(40);
  EXPECT_EQ(chip.Control(In(kGetModemStatus, 2), 0).data, (std::vector<std::uint8_t>{0x01, 0x00}));
  // So does every IN packet.
  EXPECT_EQ(chip.TakePacket(Ms(16))->bytes, (std::vector<std::uint8_t>{0x01, 0x00}));
}

TEST(Ft232rChipControl, ABreakRunsFromTheBreakBitSetToItsClearing) {
  Ft232rChip chip("KVG1");
  chip.Control(Out(kSetData, 0x0008), Ms(1));
  chip.Control(Out(kSetData, 0x4008), Ms(10));
  EXPECT_TRUE(chip.BreakOn());
  chip.Control(Out(kSetData, 0x4008), Ms(20));  // still on: not a new break
  chip.Control(Out(kSetData, 0x0008), Ms(35));
  chip.Control(Out(kSetData, 0x0008), Ms(40));  // still off
  const std::vector<ChipChange> changes = chip.TakeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, ChipChange::Kind::BreakOn);
  EXPECT_EQ(changes[1].kind, ChipChange::Kind::BreakOff);
  EXPECT_EQ(changes[1].start, Ms(10));
  EXPECT_EQ(changes[1].at, Ms(35));
}

class Ft232rPackets : public ::testing::Test {
 protected:
  Ft232rPackets() : chip_("KVG1") { chip_.UsbReset(0); }
  void Receive(const std::vector<std::uint8_t>& bytes) {
    chip_.Receive(bytes.data(), bytes.size());
  }
  Ft232rChip chip_;
};

TEST_F(Ft232rPackets, AnIdleChipSendsTheStatusOnceEveryLatencyPeriod) {
  EXPECT_FALSE(chip_.TakePacket(Ms(16) - 1));
  EXPECT_EQ(chip_.NextPacketDue(), Ms(16));
  const std::optional<InPacket> packet = chip_.TakePacket(Ms(16));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->bytes, (std::vector<std::uint8_t>{0x01, 0x60}));
  // The timer starts again when a packet goes, whenever the host took it.
  EXPECT_EQ(chip_.NextPacketDue(), Ms(32));
  ASSERT_TRUE(chip_.TakePacket(Ms(40)));
  EXPECT_EQ(chip_.NextPacketDue(), Ms(56));
  chip_.Control(Out(kSetLatencyTimer, 1), Ms(41));
  EXPECT_EQ(chip_.NextPacketDue(), Ms(41));
}

TEST_F(Ft232rPackets, ShortRepliesWaitForTheLatencyTimerUnlessTheyHoldTheEventCharacter) {
  Receive(Bytes("AB\rCD"));
  EXPECT_FALSE(chip_.TakePacket(Ms(3)));  // no event character enabled yet
  chip_.Control(Out(kSetEventChar, 0x010D), Ms(4));
  std::optional<InPacket> packet = chip_.TakePacket(Ms(4));
  ASSERT_TRUE(packet);
  EXPECT_EQ(Data(*packet), Bytes("AB\r"));
  EXPECT_FALSE(chip_.TakePacket(Ms(19)));
  packet = chip_.TakePacket(Ms(20));
  ASSERT_TRUE(packet);
  EXPECT_EQ(Data(*packet), Bytes("CD"));
  // Disabled again, the character is data like any other.
  chip_.Control(Out(kSetEventChar, 0x000D), Ms(21));
  Receive(Bytes("\r"));
  EXPECT_FALSE(chip_.TakePacket(Ms(22)));
}

TEST_F(Ft232rPackets, AFullPacketGoesAtOnceWith62DataBytes) {
  std::vector<std::uint8_t> bytes(130);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  Receive(bytes);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 2; ++i) {
    const std::optional<InPacket> packet = chip_.TakePacket(Ms(1));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->bytes.size(), 64u);
    const std::vector<std::uint8_t> data = Data(*packet);
    got.insert(got.end(), data.begin(), data.end());
  }
  EXPECT_FALSE(chip_.TakePacket(Ms(2)));  // six left, under the latency timer
  const std::optional<InPacket> rest = chip_.TakePacket(Ms(17));
  ASSERT_TRUE(rest);
  const std::vector<std::uint8_t> data = Data(*rest);
  got.insert(got.end(), data.begin(), data.end());
  EXPECT_EQ(got, bytes);
}

TEST_F(Ft232rPackets, PurgingTheReceiveSideDropsWhatWaits) {
  Receive(Bytes("stale"));
  chip_.Control(Out(kReset, 1), Ms(2));
  EXPECT_EQ(Data(*chip_.TakePacket(Ms(16))), std::vector<std::uint8_t>{});
  Receive(Bytes("x"));
  chip_.Control(Out(kReset, 2), Ms(18));  // the transmit side only
  EXPECT_EQ(Data(*chip_.TakePacket(Ms(32))), Bytes("x"));
}

}  // namespace
}  // namespace korvel::sim
