/*
 * Drives the simulated bootloader byte by byte and judges its answers with ValidateReply and
 * DescrambleReply from the link code. Wire sends a request and moves a virtual clock, FakeLine
 * records what the device sends and from when, and Judge copies the one answer into the global
 * linkState, checks it and returns its code. Word reads fields from that same buffer, so it has to
 * follow the Ask it refers to, before another request overwrites the reply.
 */
#include "sim/bootloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "link/link_state.h"
#include "link/reply_frame.h"
#include "session/process_state.h"
#include "sim/frame_format.h"

namespace korvel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kProbe = {0x35, 0x3A, 0xF0, 0x01, 0x64};
const Bytes kPresenceReply = {0xAC, 0x3A};

struct Sent {
  Bytes bytes;
  SimTime earliest;
};

class FakeLine final : public DeviceLine {
 public:
  // Only records, and delivers nothing: Wire::Request works out from the record when each answer
  // has crossed.
  void Send(const std::uint8_t* bytes, std::size_t count, SimTime earliest) override {
    sent.push_back({Bytes(bytes, bytes + count), earliest});
  }
  void Unplug(SimTime at) override { unplugs.push_back(at); }

  std::vector<Sent> sent;
  std::vector<SimTime> unplugs;
};

// Plays the program's side of the wire: requests back to back at 38400 baud, each one
// after the device's answers to the one before have crossed the line.
class Wire {
 public:
  explicit Wire(BootloaderConfig config) : device(std::move(config)) {}

  std::vector<Sent> Request(const Bytes& bytes) {
    // line.sent keeps the answers to all requests, so those to this one are the entries added from
    // here on.
    const std::size_t before = line.sent.size();
    for (std::uint8_t byte : bytes) {
      // The clock moves first because a byte counts as received at the end of its transmission.
      now += kByteTimeNs;
      device.OnByte(byte, now, line);
    }
    // Saved before the answers move the clock, since tests measure reply delays from the last
    // request byte.
    lastRequestEnd = now;
    std::vector<Sent> answers(line.sent.begin() + before, line.sent.end());
    for (const Sent& answer : answers) {
      // An answer ends at earliest plus its own length on the line; max keeps the clock from
      // running backwards.
      now = std::max(now, answer.earliest + answer.bytes.size() * kByteTimeNs);
    }
    now += 20 * kNsPerMs;
    return answers;
  }
  void Break() {
    device.OnBreak(now, now + 20 * kNsPerMs, line);
    now += 40 * kNsPerMs;
  }

  Bootloader device;
  FakeLine line;
  SimTime now = 0;
  SimTime lastRequestEnd = 0;
};

// The reply as the program sees it: "none", "invalid", "tag" (a good frame with another
// tag), or the reply code such as "R8" with the descrambled frame left in linkState.reply.
std::string Judge(const Bytes& request, const std::vector<Sent>& answers) {
  if (answers.empty()) return "none";
  // A second answer to one request matches no expected value, so it fails the test.
  if (answers.size() != 1) return "several";
  const Bytes& frame = answers[0].bytes;
  std::copy(frame.begin(), frame.end(), linkState.reply);
  linkState.replyCount = static_cast<std::uint32_t>(frame.size());
  // ValidateReply works on the frame as received, so it runs before DescrambleReply changes the
  // buffer. The code is readable only afterwards.
  if (ValidateReply() != kReplyGood) return "invalid";
  if (frame[1] != request[1]) return "tag";
  DescrambleReply();
  return std::string(linkState.reply + 3, linkState.reply + 5);
}

std::string Ask(Wire& wire, const Bytes& request) {
  return Judge(request, wire.Request(request));
}

Bytes StoredFrame(const StoredRequest& request) {
  return Bytes(request.Frame(), request.Frame() + request.FrameLength());
}

struct Record {
  int type;
  Bytes frame;
};

std::vector<Record> Records(const FirmwareImage& image) {
  std::vector<Record> records;
  RecordWalk walk(image);
  ImageRecord record;
  while (walk.Next(&record)) {
    records.push_back({record.type, Bytes(record.frame, record.frame + record.length)});
  }
  return records;
}

std::string ExpectedCode(int type) {
  return type == 5 ? "R5" : type == 3 ? "R6" : "R8";
}

BootloaderConfig DeviceFor(int slot) {
  const ImageHeader header = ReadImageHeader(BuiltInCatalogue().slots[slot].image);
  BootloaderConfig config;
  config.H = header.H;
  config.B = header.B;
  // Tests that expect no activation look for this same 0x0100 in FirmwareLevel afterwards.
  config.S = 0x0100;
  return config;
}

// Low byte first: 0x51 at position 6 and 0x02 at 7 read as 0x0251.
std::uint16_t Word(int position) {
  return static_cast<std::uint16_t>(linkState.reply[position] |
                                    (linkState.reply[position + 1] << 8));
}

// Sends every record of the image as the programming run does and checks each answer:
// the deferred record after a fresh identity request.
void Program(Wire& wire, const FirmwareImage& image) {
  // A failed ASSERT in this helper ends only the helper; the calling test goes on to its next
  // line.
  const std::vector<Record> records = Records(image);
  const Record* deferred = nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == 3) {
      deferred = &records[i];
      continue;
    }
    ASSERT_EQ(Ask(wire, records[i].frame), ExpectedCode(records[i].type)) << "record " << i;
  }
  ASSERT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "R1");
  ASSERT_NE(deferred, nullptr);
  ASSERT_EQ(Ask(wire, deferred->frame), "R6");
}

class BootloaderTest : public ::testing::Test {
 protected:
  // Judge writes to global state, so process state is reset on both sides of a test.
  void SetUp() override { ResetProcessState(); }
  void TearDown() override { ResetProcessState(); }

  const std::vector<Record> solvan_ = Records(BuiltInCatalogue().slots[0].image);
};

TEST_F(BootloaderTest, AnswersEachProbeAfterItsPresenceDelay) {
  BootloaderConfig config;
  config.presenceDelayNs = 3 * kNsPerMs;
  Wire wire(config);
  for (int i = 0; i < 3; ++i) {
    const std::vector<Sent> answers = wire.Request(kProbe);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bytes, kPresenceReply);
    EXPECT_EQ(answers[0].earliest, wire.lastRequestEnd + 3 * kNsPerMs);
  }
  // A probe cut short is no probe, and the request behind it is still heard.
  EXPECT_EQ(wire.Request({0x35, 0x3A, 0xF0}).size(), 0u);
  EXPECT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "R1");
  // Counts framed requests only: the three probes and the cut one leave it at zero before the
  // identity request.
  EXPECT_EQ(wire.device.RequestsHeard(), 1u);
}

TEST_F(BootloaderTest, IdentityReplyCarriesTheIdentityWhereTheProgramReadsIt) {
  BootloaderConfig config;
  config.H = 0x0251;
  config.B = 0x0230;
  config.S = 0x013F;
  config.X = 7;
  config.Y = 65535;
  Wire wire(config);
  const Bytes request = StoredFrame(IdentityRequest());
  const std::vector<Sent> answers = wire.Request(request);
  ASSERT_EQ(Judge(request, answers), "R1");
  // Seventeen payload bytes from position 3 end at 19, exactly where the last word, at 18, ends.
  EXPECT_EQ(linkState.reply[2], 17);
  EXPECT_EQ(Word(6), 0x0251);
  EXPECT_EQ(Word(9), 0x0230);
  EXPECT_EQ(Word(12), 0x013F);
  EXPECT_EQ(Word(15), 7);
  EXPECT_EQ(Word(18), 65535);
  EXPECT_EQ(answers[0].earliest, wire.lastRequestEnd + config.replyDelayNs);
}

TEST_F(BootloaderTest, EveryImageIsAcceptedByItsDeviceAndLeavesFlashMatching) {
  for (int slot = 0; slot < 6; ++slot) {
    SCOPED_TRACE(slot);
    const FirmwareImage& image = BuiltInCatalogue().slots[slot].image;
    const BootloaderConfig config = DeviceFor(slot);
    Wire wire(config);
    EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::None);
    Program(wire, image);
    EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
    EXPECT_EQ(wire.device.FirmwareLevel(), ReadImageHeader(image).S);

    const int records = CountRecords(image);
    // Every record but the erase writes; one more reply delay for the identity request.
    EXPECT_EQ(wire.device.BusyTimeNs(), (records - 1) * config.recordWriteNs + config.eraseNs +
                                            (records + 1) * config.replyDelayNs);
  }
}

TEST_F(BootloaderTest, EraseRecordAnswersAfterTheEraseWithinTheLongTimeout) {
  Wire wire(DeviceFor(0));
  std::vector<Sent> answers;
  for (const Record& record : solvan_) {
    if (record.type == 3) break;
    answers = wire.Request(record.frame);
  }
  ASSERT_EQ(answers.size(), 1u);
  const SimTime wait = answers[0].earliest - wire.lastRequestEnd;
  EXPECT_GE(wait, 2500 * kNsPerMs);
  // The limit applies to the complete reply, so the time its bytes take on the line is added to
  // the wait.
  EXPECT_LT(wait + answers[0].bytes.size() * kByteTimeNs, 4000 * kNsPerMs);
}

TEST_F(BootloaderTest, SecondUpdateFindsTheDeviceUpToDate) {
  Wire wire(DeviceFor(0));
  Program(wire, BuiltInCatalogue().slots[0].image);
  ASSERT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "R1");
  // The device started at 0x0100, so this value shows that the new image was activated.
  EXPECT_EQ(Word(12), 0x01BF);
}

TEST_F(BootloaderTest, RefusesRecordsOutOfOrderWithoutLosingItsPlace) {
  Wire wire(DeviceFor(0));
  EXPECT_EQ(Ask(wire, solvan_[1].frame), "R4") << "nothing before Start";
  EXPECT_EQ(Ask(wire, solvan_[0].frame), "R8");
  EXPECT_EQ(Ask(wire, solvan_[1].frame), "R5");
  // A refusal does not move the expected position: record 2 is still accepted next.
  EXPECT_EQ(Ask(wire, solvan_[3].frame), "R4") << "record 2 skipped";
  EXPECT_EQ(Ask(wire, solvan_[2].frame), "R8");
  // Only the record accepted last, here 2, may come again; 1 lies further back.
  EXPECT_EQ(Ask(wire, solvan_[1].frame), "R4") << "an older record";
  EXPECT_EQ(Ask(wire, solvan_[3].frame), "R8");
}

TEST_F(BootloaderTest, AcknowledgesARepeatedRecordWithoutHarm) {
  Wire wire(DeviceFor(0));
  const FirmwareImage& image = BuiltInCatalogue().slots[0].image;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Ask(wire, solvan_[i].frame), ExpectedCode(solvan_[i].type));
  // As after a lost reply: the last record comes again, then the run goes on.
  EXPECT_EQ(Ask(wire, solvan_[4].frame), "R8");
  EXPECT_EQ(Ask(wire, solvan_[4].frame), "R8");
  EXPECT_EQ(Ask(wire, solvan_[5].frame), "R8");
  // A new run from Start is accepted at any time.
  Program(wire, image);
  EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
}

TEST_F(BootloaderTest, RefusesActivationUnlessFlashHoldsTheWholeImage) {
  RequestFrame altered;
  ASSERT_EQ(DecodeFrame(solvan_[100].frame.data(), solvan_[100].frame.size(), &altered),
            FrameError::None);
  // One data bit is flipped and the frame encoded anew, so its CRC is right and the device writes
  // it. The difference can only show when activation compares the flash.
  altered.data[7] ^= 0x01;
  const Bytes alteredFrame = EncodeFrame(altered, solvan_[100].frame.size());

  struct Case {
    const char* what;
    bool skip;         // record 100 not sent
    std::string code;  // the answer to the deferred record
  };
  for (const Case& c :
       {Case{"a record missing", true, "R4"}, Case{"a record with other data", false, "R7"}}) {
    SCOPED_TRACE(c.what);
    Wire wire(DeviceFor(0));
    for (std::size_t i = 0; i + 1 < solvan_.size(); ++i) {
      if (i == 100 && c.skip) continue;
      // Answers are ignored: with record 100 skipped, the later ones are out of order and refused
      // as well, including the deferred record, hence R4.
      wire.Request(i == 100 ? alteredFrame : solvan_[i].frame);
    }
    EXPECT_EQ(Ask(wire, solvan_.back().frame), c.code);
    EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::Mismatch);
    EXPECT_EQ(wire.device.FirmwareLevel(), 0x0100);
  }
}

TEST_F(BootloaderTest, RefusesBadFramesAndImagesForOtherDevices) {
  Wire wire(DeviceFor(0));
  Bytes corrupted = solvan_[0].frame;
  // Changed after encoding, so the CRC no longer fits, unlike the altered frame of the test
  // before.
  corrupted[50] ^= 0x20;
  EXPECT_EQ(Ask(wire, corrupted), "R4") << "bad CRC";
  Bytes badLength = {0x35, 0x57, 0x05, 0x00};
  // The length field alone is enough for a refusal; the device does not wait for more bytes.
  EXPECT_EQ(Ask(wire, badLength), "R4") << "length below the header";
  EXPECT_EQ(Ask(wire, Records(BuiltInCatalogue().slots[1].image)[0].frame), "R4")
      << "SOLVAN_CZ's Start to a SOLVAN_EN device";
  EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::None);
}

TEST_F(BootloaderTest, StartsOverAfterAFrameBrokenOffMidway) {
  Wire wire(DeviceFor(0));
  const Bytes identity = StoredFrame(IdentityRequest());
  wire.Request(Bytes(identity.begin(), identity.begin() + 20));
  // With the 20 ms that Request leaves, the gap is 70 ms. A device still collecting the old frame
  // would take the next request for its remainder.
  wire.now += 50 * kNsPerMs;
  EXPECT_EQ(Ask(wire, identity), "R1");
}

TEST_F(BootloaderTest, BridgeForwardsToTheDeviceBehindUntilTheNextBreak) {
  BootloaderConfig outer = DeviceFor(0);
  // Slots 0 and 3 differ at Word(6), 0x0231 against 0x0251, which tells the two devices apart
  // below.
  outer.bridge = std::make_shared<BootloaderConfig>(DeviceFor(3));
  Wire wire(outer);
  const Bytes identity = StoredFrame(IdentityRequest());
  const Bytes bridge = StoredFrame(BridgeRequest());
  ASSERT_NE(wire.device.Inner(), nullptr);

  ASSERT_EQ(Ask(wire, identity), "R1");
  EXPECT_EQ(Word(6), 0x0231);
  const std::string bridgeAnswer = Ask(wire, bridge);
  EXPECT_EQ(bridgeAnswer.substr(0, 1), "R") << bridgeAnswer;

  EXPECT_EQ(wire.Request(kProbe).at(0).bytes, kPresenceReply);
  ASSERT_EQ(Ask(wire, identity), "R1");
  EXPECT_EQ(Word(6), 0x0251);
  Program(wire, BuiltInCatalogue().slots[3].image);
  EXPECT_EQ(wire.device.Inner()->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_EQ(wire.device.CheckFlash(BuiltInCatalogue()), FlashCheck::None);
  // The outer device counts its own identity and bridge requests, not those it forwards.
  EXPECT_EQ(wire.device.RequestsHeard(), 2u);

  wire.Break();
  ASSERT_EQ(Ask(wire, identity), "R1");
  EXPECT_EQ(Word(6), 0x0231);
  EXPECT_EQ(Word(12), 0x0100);
}

TEST_F(BootloaderTest, WithoutADeviceBehindItTheBridgeRequestIsNotAnswered) {
  Wire wire(DeviceFor(0));
  EXPECT_EQ(wire.device.Inner(), nullptr);
  EXPECT_EQ(Ask(wire, StoredFrame(BridgeRequest())), "none");
  // Heard but unanswered; the request below shows that the device does not stay stuck waiting.
  EXPECT_EQ(wire.device.RequestsHeard(), 1u);
  EXPECT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "R1");
}

TEST_F(BootloaderTest, RecordFaultsHitTheirRecordOnly) {
  struct Case {
    const char* what;
    void (*set)(BootloaderConfig&);
    std::vector<std::string> attempts;  // answers to three attempts at record 5
  };
  // failRecord and wrongCodeRecord act on all three attempts, while corruptRecord damages only the
  // first answer, after which the repeat gets a good R8.
  const Case cases[] = {
      {"failRecord", [](BootloaderConfig& c) { c.failRecord = 5; }, {"R4", "R4", "R4"}},
      {"wrongCodeRecord", [](BootloaderConfig& c) { c.wrongCodeRecord = 5; }, {"R5", "R5", "R5"}},
      {"corruptRecord", [](BootloaderConfig& c) { c.corruptRecord = 5; }, {"invalid", "R8", "R8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderConfig config = DeviceFor(0);
    c.set(config);
    Wire wire(config);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(Ask(wire, solvan_[i].frame), ExpectedCode(solvan_[i].type));
    std::vector<std::string> attempts;
    for (int i = 0; i < 3; ++i) attempts.push_back(Ask(wire, solvan_[5].frame));
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST_F(BootloaderTest, WrongCodeToTheDeferredRecordIsAGoodR8) {
  BootloaderConfig config = DeviceFor(0);
  // Record numbers start at 0, so this is the last record. Its normal answer is R6; R8 is a
  // well-formed frame with the wrong code, and the level stays as it was.
  config.wrongCodeRecord = static_cast<int>(solvan_.size()) - 1;
  Wire wire(config);
  for (std::size_t i = 0; i + 1 < solvan_.size(); ++i) wire.Request(solvan_[i].frame);
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(Ask(wire, solvan_.back().frame), "R8");
  EXPECT_EQ(wire.device.FirmwareLevel(), 0x0100);
}

TEST_F(BootloaderTest, UnpluggedAtARecordTheDeviceLeavesTheLine) {
  BootloaderConfig config = DeviceFor(0);
  config.unplugAtRecord = 3;
  Wire wire(config);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Ask(wire, solvan_[i].frame), ExpectedCode(solvan_[i].type));
  EXPECT_EQ(Ask(wire, solvan_[3].frame), "none");
  // Checked before the next Request, which overwrites lastRequestEnd. The device goes at the last
  // byte of record 3.
  EXPECT_EQ(wire.line.unplugs, std::vector<SimTime>{wire.lastRequestEnd});
  EXPECT_TRUE(wire.Request(kProbe).empty());
  EXPECT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "none");
}

TEST_F(BootloaderTest, SilentDeviceAnswersOnlyProbes) {
  BootloaderConfig config = DeviceFor(0);
  config.silent = true;
  Wire wire(config);
  EXPECT_EQ(wire.Request(kProbe).size(), 1u);
  EXPECT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "none");
  EXPECT_EQ(Ask(wire, solvan_[0].frame), "none");
  // Silence affects the answer, not the count: both framed requests are heard, the probe is not
  // counted.
  EXPECT_EQ(wire.device.RequestsHeard(), 2u);
}

TEST_F(BootloaderTest, ShortIdentityIsAGoodR1WithFewerThan17PayloadBytes) {
  BootloaderConfig config = DeviceFor(0);
  config.shortIdentity = true;
  Wire wire(config);
  ASSERT_EQ(Ask(wire, StoredFrame(IdentityRequest())), "R1");
  EXPECT_LT(linkState.reply[2], 17);
  // Only the first word is read, as later positions may lie beyond the short payload.
  EXPECT_EQ(Word(6), 0x0231);
}

TEST_F(BootloaderTest, RandomCorruptionFollowsItsProbabilityAndSeed) {
  // Builds a fresh Wire for each run, so equal arguments must give equal results. Requests and
  // probes alternate, 100 each, so both kinds of answer are exposed to corruption.
  auto answers = [](double probability, std::uint32_t seed) {
    BootloaderConfig config;
    config.corruptProbability = probability;
    config.seed = seed;
    Wire wire(config);
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
      seen.push_back(i % 2 == 0
                         ? Ask(wire, StoredFrame(IdentityRequest()))
                         : (wire.Request(kProbe).at(0).bytes == kPresenceReply ? "AC3A" : "bad"));
    }
    return seen;
  };
  auto count = [](const std::vector<std::string>& seen, const char* what) {
    return std::count(seen.begin(), seen.end(), what);
  };
  EXPECT_EQ(count(answers(0, 1), "R1") + count(answers(0, 1), "AC3A"), 200);
  EXPECT_EQ(count(answers(1, 1), "invalid") + count(answers(1, 1), "bad"), 200);
  const std::vector<std::string> some = answers(0.25, 42);
  const auto corrupted = count(some, "invalid") + count(some, "bad");
  // Of 200 answers, 50 are expected at 0.25, with a standard deviation of about 6. Bounds 25 away
  // leave room for chance, and the fixed seed makes the outcome repeatable.
  EXPECT_GT(corrupted, 25);
  EXPECT_LT(corrupted, 75);
  EXPECT_EQ(answers(0.25, 42), some);
  EXPECT_NE(answers(0.25, 43), some);
}

}  // namespace
}  // namespace korvel::sim
