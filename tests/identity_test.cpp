/*
 * Checks how the program reads a device's identity over the link, picks the catalogue image that
 * fits it and formats it for the operator. The tests that read it plug a simulated device and open
 * the adapter before calling ReadIdentity; the selection and formatting tests write the global
 * deviceIdentity directly and need no link. Results are judged by return codes, deviceIdentity,
 * the echo mode in linkState, the lines in the status log and the number of writes the simulated
 * adapter recorded. Those globals are shared state, and the base fixture resets the process state
 * around each test.
 */
#include "session/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "link/link_state.h"
#include "sim/bootloader.h"
#include "test_images.h"

namespace korvel {
namespace {

using testing::MakeImage;
using testing::SimulatedProgram;
using testing::TestCatalogue;

class IdentityTest : public SimulatedProgram {
 protected:
  // The adapter's echo setting is taken from the same config as the bootloader's, so both ends
  // agree on the kind of line. An ASSERT that fails in OpenLink returns only from OpenLink, so the
  // test body still runs on after a failed open.
  void PlugBootloader(sim::BootloaderConfig config) {
    sim.SetEcho(config.echo);
    sim.PlugDeviceAt(std::make_shared<sim::Bootloader>(config), Ms(NowMs()));
    OpenLink();
  }
  // A device that answers every identity request with `payload` in a reply frame.
  void PlugAnswering(const std::vector<std::uint8_t>& payload, int answers = 5) {
    sim.SetEcho(true);
    // The reply carries the tag of the request it answers, which is byte 1 of the identity
    // request's frame. The default of five answers covers the five attempts ReadIdentity makes
    // before it gives up.
    const std::uint8_t tag = IdentityRequest().Frame()[1];
    auto device = std::make_shared<sim::ScriptedDevice>(Ms(1), IdentityRequest().FrameLength());
    for (int i = 0; i < answers; ++i) device->QueueAnswer(sim::BuildReplyFrame(tag, payload));
    sim.PlugDeviceAt(device, Ms(NowMs()));
    OpenLink();
  }
  void SetIdentity(std::uint32_t H, std::uint32_t B, std::uint32_t S) {
    deviceIdentity = DeviceIdentity{H, B, S, 12, 345};
  }
  // Blank log lines are dropped, so back() is the lowest line with text and an empty result means
  // nothing was written.
  std::vector<std::string> Written() const {
    std::vector<std::string> written;
    for (const std::string& line : Lines()) {
      if (!line.empty()) written.push_back(line);
    }
    return written;
  }
};

// With H 0231 and B 0204, an S of 0100 gives slot 0, 01BF counts as up to date and 01C0, one
// higher, fits no image. The image's name is written even when the device is up to date, but
// nothing is written when no image fits.
TEST_F(IdentityTest, SelectImageOverTheBuiltInCatalogue) {
  const struct {
    std::uint32_t H, B, S;
    int result;
    const char* line;
  } cases[] = {
      {0x0231, 0x0204, 0x01BF, kDeviceUpToDate, "SOLVAN_EN ver. 01.85"},
      {0x0231, 0x0204, 0x0100, 0, "SOLVAN_EN ver. 01.85"},
      {0x0232, 0x0204, 0x0100, 1, "SOLVAN_CZ ver. 01.85"},
      {0x0255, 0x0230, 0x0000, 5, "ORKEMAL_US ver. 01.20"},
      {0x0231, 0x0204, 0x01C0, kNoImageFits, nullptr},
      {0x0251, 0x0204, 0x0100, kNoImageFits, nullptr},
      {0x0000, 0x0000, 0x0000, kNoImageFits, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.H);
    // The log outlives a pass of the loop, so without this the exact comparison below would also
    // see the previous case's line.
    Clear();
    SetIdentity(c.H, c.B, c.S);
    EXPECT_EQ(SelectImage(), c.result);
    EXPECT_EQ(Written(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

TEST_F(IdentityTest, SelectImageSkipsSwitchedOffAndReportsInvalidSlots) {
  // A slot whose first byte is FE is passed over without a word, while one with 02 is reported
  // with that byte and the search goes on, so the usable image is found in slot 2.
  TestCatalogue catalogue;
  catalogue.Add("OFF", 0x0101, MakeImage(0xFE, 0x0300, 0x0001, 0x0200, {}));
  catalogue.Add("BROKEN", 0x0101, MakeImage(0x02, 0x0300, 0x0001, 0x0200, {}));
  catalogue.Add("ANY_LEVEL", 0x0120, MakeImage(0x01, 0x0300, 0x0001, 0xFEED, {}));
  UseCatalogue(&catalogue.Catalogue());

  // An image level of FEED accepts devices on both sides of it: FFFF still gets slot 2, although a
  // higher S was refused in the built-in catalogue. Only an exact FEED reads as up to date.
  for (std::uint32_t level : {0x0000u, 0xFEECu, 0xFEEDu, 0xFFFFu}) {
    SCOPED_TRACE(level);
    Clear();
    SetIdentity(0x0300, 0x0001, level);
    EXPECT_EQ(SelectImage(), level == 0xFEED ? kDeviceUpToDate : 2);
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"Error - pu[0]!=0x01 (02)", "ANY_LEVEL ver. 01.20"}));
  }
}

TEST_F(IdentityTest, ReadsTheIdentityAtTheFirstAttemptOnAnEchoingLink) {
  sim::BootloaderConfig config;
  config.H = 0x0251;
  config.B = 0x0230;
  config.S = 0x013F;
  config.X = 7;
  config.Y = 65535;
  PlugBootloader(config);
  EXPECT_EQ(ReadIdentity(), 0);
  EXPECT_TRUE(linkState.echoMode);
  // Echo mode is on when a read starts, so an echoing link needs one request and no presence
  // probe.
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 1u);
  PrintIdentity();
  EXPECT_EQ(Written().back(), "ID (00007:65535) H:0251 B:0230 S:013F");
}

TEST_F(IdentityTest, LinkWithoutEchoIsFoundAtTheSecondAttemptAndStaysOff) {
  sim::BootloaderConfig config;
  config.echo = false;
  PlugBootloader(config);
  EXPECT_EQ(ReadIdentity(), 0);
  EXPECT_FALSE(linkState.echoMode);
  EXPECT_EQ(deviceIdentity.H, 0x0231u);
  // Attempt, presence probe, attempt.
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 3u);
  // The next read starts over with echo mode on.
  EXPECT_EQ(ReadIdentity(), 0);
  EXPECT_FALSE(linkState.echoMode);
  // Events accumulate over the whole test: three writes from the first read and three more from
  // the second.
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 6u);
}

TEST_F(IdentityTest, DeviceThatNeverAnswersLeavesAZeroIdentity) {
  sim::BootloaderConfig config;
  config.silent = true;
  PlugBootloader(config);
  // Non-zero values beforehand show that a failed read clears the old identity and doesn't merely
  // leave it alone.
  deviceIdentity = DeviceIdentity{1, 2, 3, 4, 5};
  EXPECT_EQ(ReadIdentity(), kIdentityNotRead);
  EXPECT_EQ(Written().back(), "Error_GetDeviceInfo !!!");
  EXPECT_EQ(
      deviceIdentity.H + deviceIdentity.B + deviceIdentity.S + deviceIdentity.X + deviceIdentity.Y,
      0u);
  EXPECT_FALSE(linkState.echoMode);
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 10u) << "five attempts, five probes";
  Clear();
  PrintIdentity();
  // PrintIdentity writes nothing for an all-zero identity.
  EXPECT_TRUE(Written().empty());
}

TEST_F(IdentityTest, RepliesThatAreNotAWholeIdentityCountAsFailedAttempts) {
  // After the two code characters come five groups of a zero, a low byte and a high byte, in the
  // order H, B, S, X, Y: 0, 31, 02 reads as H 0231. The payload is 17 bytes long.
  std::vector<std::uint8_t> full = {'R',  '1',  0, 0x31, 0x02, 0, 0x04, 0x02, 0,
                                    0x00, 0x01, 0, 12,   0,    0, 1,    0};
  std::vector<std::uint8_t> otherCode = full;
  otherCode[1] = '8';
  // Only the high byte of Y is missing, and that byte is zero, so it is the length that rejects
  // the reply and not a wrong value.
  const std::vector<std::uint8_t> shortened(full.begin(), full.end() - 1);
  for (const auto& payload : {otherCode, shortened}) {
    PlugAnswering(payload);
    EXPECT_EQ(ReadIdentity(), kIdentityNotRead);
    EXPECT_EQ(deviceIdentity.H, 0u);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
  // The unaltered payload goes through the same setup and succeeds, which ties the failures above
  // to the payloads.
  PlugAnswering(full);
  EXPECT_EQ(ReadIdentity(), 0);
  EXPECT_EQ(deviceIdentity.H, 0x0231u);
  EXPECT_EQ(deviceIdentity.X, 12u);
  EXPECT_EQ(deviceIdentity.Y, 1u);
  EXPECT_EQ(deviceIdentity.S, 0x0100u);
}

TEST_F(IdentityTest, FormatIdentityPadsEveryField) {
  deviceIdentity = DeviceIdentity{0x0231, 0x0204, 0x01BF, 12, 345};
  // The text is 34 characters for small and for largest values alike, plus the terminating zero.
  char text[35];
  FormatIdentity(text);
  EXPECT_STREQ(text, "(00012:00345) H:0231 B:0204 S:01BF");
  deviceIdentity = DeviceIdentity{0xFFFF, 0xFFFF, 0xFFFF, 65535, 65535};
  FormatIdentity(text);
  EXPECT_EQ(std::string(text).size(), 34u);
}

}  // namespace
}  // namespace korvel
