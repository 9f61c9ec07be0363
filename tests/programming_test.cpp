/*
 * Runs ProgramImage and SendDeferredRecord against simulated devices and checks the requests sent,
 * the status lines and the progress figures. The fixture plugs in either a simulated bootloader
 * that takes a built-in image, or a scripted device that gives queued replies to a small image
 * built by the test. Both helpers open the link first and then note how many writes have gone out,
 * so that the counts cover the run alone. In a full run ProgramImage leaves the held record in
 * linkState and SendDeferredRecord sends it afterwards, which completes the flash.
 */
#include "session/programming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "session/identity.h"
#include "session/session.h"
#include "sim/bootloader.h"
#include "test_images.h"

namespace korvel {
namespace {

using testing::kTestFrameTag;
using testing::MakeImage;
using testing::SimulatedProgram;
using testing::TestCatalogue;

constexpr std::uint16_t kTestH = 0x0300;
constexpr std::uint16_t kTestB = 0x0001;
constexpr int kTestFrameLength = 8;

class ProgrammingTest : public SimulatedProgram {
 protected:
  // What the front-ends read with each repaint: whether the run is finishing.
  ProgrammingTest() {
    // The hook keeps finishingAtRepaint_ in step with hooks.snapshots by index. Resizing to the
    // snapshot count also drops stale entries after a test has cleared the snapshots, and back()
    // relies on the new snapshot being stored before the hook runs.
    hooks.onRepaint = [this](const testing::LogSnapshot&) {
      finishingAtRepaint_.resize(hooks.snapshots.size());
      finishingAtRepaint_.back() = programmingProgress.finishing;
    };
  }
  std::shared_ptr<sim::Bootloader> PlugBootloader(sim::BootloaderConfig config) {
    sim.SetEcho(config.echo);
    auto device = std::make_shared<sim::Bootloader>(config);
    sim.PlugDeviceAt(device, Ms(NowMs()));
    OpenLink();
    EXPECT_EQ(ReadIdentity(), 0);
    // Opening the link and reading the identity cause repaints and writes of their own. Dropping
    // those snapshots and taking the write count only here makes RequestsSent() start at 0 for the
    // run.
    hooks.snapshots.clear();
    writesBefore_ = EventsOf(sim::SimEventKind::Write).size();
    return device;
  }
  // Programs a test image of 8-byte frames against a device that answers with these codes.
  void UseTestImage(const std::vector<testing::TestRecord>& records) {
    catalogue_ = TestCatalogue{};
    catalogue_.Add("TEST", 0x0101, MakeImage(0x01, kTestH, kTestB, 0x0200, records));
    // The catalogue is handed over by address, so it lives in a fixture member and not in a local
    // that would be gone before ProgramImage reads it.
    UseCatalogue(&catalogue_.Catalogue());
    // Set by hand in place of ReadIdentity, so that the first queued code answers the first record
    // and not an identity request. The pair is the one the image was built with, which lets
    // ProgramImage find it.
    deviceIdentity = DeviceIdentity{kTestH, kTestB, 0x0100, 1, 1};
  }
  // Queues one R reply for each code, used up in order by the requests, retries included. With no
  // code left the device stays silent and the attempt runs into its timeout, as the tests with an
  // empty list need.
  std::shared_ptr<sim::ScriptedDevice> PlugAnswering(const std::vector<char>& codes) {
    sim.SetEcho(true);
    auto device = std::make_shared<sim::ScriptedDevice>(Ms(1), kTestFrameLength);
    for (char code : codes)
      device->QueueAnswer(
          sim::BuildReplyFrame(kTestFrameTag, {'R', static_cast<std::uint8_t>(code)}));
    sim.PlugDeviceAt(device, Ms(NowMs()));
    OpenLink();
    writesBefore_ = EventsOf(sim::SimEventKind::Write).size();
    return device;
  }
  std::size_t RequestsSent() const {
    return EventsOf(sim::SimEventKind::Write).size() - writesBefore_;
  }

  struct Progress {
    std::string text;
    std::size_t requestsSentBefore;
    bool finishing;  // as the run's figures said when the text was shown
  };
  // Every progress text written, with how many requests had gone out by then.
  std::vector<Progress> ProgressTexts() const {
    std::vector<Progress> texts;
    for (std::size_t i = 0; i < hooks.snapshots.size(); ++i) {
      const testing::LogSnapshot& snapshot = hooks.snapshots[i];
      for (const std::string& line : snapshot.lines) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test.
        if (line.rfind("Programming, please wait", 0) != 0) continue;
        std::size_t sent = 0;
        for (const auto& write : EventsOf(sim::SimEventKind::Write)) {
          // Writes are counted by time, strictly before the snapshot, from the beginning of the
          // simulation. That is why writesBefore_ is taken off below: 3 records sent after 2
          // earlier writes count 5 here and give 3.
          sent += write.at < Ms(snapshot.atMs);
        }
        texts.push_back({line, sent - writesBefore_, finishingAtRepaint_[i]});
      }
    }
    return texts;
  }
  static std::string ProgressText(int percent) {
    char text[64];
    // The number is padded to three places, so 5 gives "(  5%)" and 100 gives "(100%)". The exact
    // comparisons in the tests depend on that padding.
    std::snprintf(text, sizeof text, "Programming, please wait (%3d%%)", percent);
    return text;
  }

  TestCatalogue catalogue_;
  std::size_t writesBefore_ = 0;
  std::vector<bool> finishingAtRepaint_;  // one for each of hooks.snapshots
};

TEST_F(ProgrammingTest, SolvanImageWithEveryReplyGood) {
  auto device = PlugBootloader({});
  EXPECT_EQ(ProgramImage(), kSessionDone);
  EXPECT_EQ(RequestsSent(), 226u) << "records 0 to 225; record 226 is held back";
  EXPECT_EQ(linkState.deferredRecordLength, 170u);

  const std::vector<Progress> progress = ProgressTexts();
  ASSERT_EQ(progress.size(), 102u);
  EXPECT_EQ(progress[0].text, ProgressText(0));
  // The texts are an initial 0 %, then 0 to 99 as they come due, then 100, which makes 102.
  // Percentage p therefore stands at index p + 1, and index 100 is 99 %.
  for (int p = 0; p <= 99; ++p) EXPECT_EQ(progress[p + 1].text, ProgressText(p));
  EXPECT_EQ(progress.back().text, ProgressText(100));
  // 1 % after record 2, 2 % after record 4, 4 % after record 9, 99 % after record 224.
  EXPECT_EQ(progress[2].requestsSentBefore, 3u);
  // The counts fit a percentage p coming due once 100 * records done exceeds p * 227, the held
  // record included in the total. For 2 % that takes 5 records, as 500 > 454 while 400 is not; for
  // 99 % it takes 225, as 22500 > 22473.
  EXPECT_EQ(progress[3].requestsSentBefore, 5u);
  EXPECT_EQ(progress[5].requestsSentBefore, 10u);
  EXPECT_EQ(progress[100].requestsSentBefore, 225u);
  // Record 225 is the erase: the 99 % written after record 224 already says the run is
  // finishing, and so does the 100 %; the 98 % before them does not.
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].finishing, i >= 100) << progress[i].text << " (" << i << ")";
  }
  // What the run sends when nothing is retried: the image's records, the identity read after
  // it and the final record; all but those two are done.
  EXPECT_EQ(programmingProgress.requestsTotal, 228);
  EXPECT_EQ(programmingProgress.requestsDone, 226);
  EXPECT_EQ(programmingProgress.bytesTotal, 227u * 170 + 40);
  // The held record's 170 bytes and the 40 extra ones are still to go, so the total stays 210
  // above what was sent.
  EXPECT_EQ(programmingProgress.bytesSent, 226u * 170);
  EXPECT_EQ(programmingProgress.waitsAheadMs, 0u);

  EXPECT_EQ(Lines()[1], "SOLVAN_EN ver. 01.85");
  EXPECT_EQ(Lines()[2], "");
  EXPECT_EQ(Lines()[3], ProgressText(100));

  // The flash is compared only after this call, because record 226 is still in linkState when
  // ProgramImage returns.
  EXPECT_EQ(SendDeferredRecord(), kSessionDone);
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), sim::FlashCheck::Match);
  EXPECT_EQ(device->FirmwareLevel(), 0x01BF);
}

TEST_F(ProgrammingTest, OrkemalImageWithEveryReplyGood) {
  sim::BootloaderConfig config;
  config.H = 0x0253;
  config.B = 0x0230;
  config.S = 0x0100;
  auto device = PlugBootloader(config);
  EXPECT_EQ(ProgramImage(), kSessionDone);
  EXPECT_EQ(RequestsSent(), 222u);
  // This image ends in a shorter record, so the held length has to come from the record itself.
  // With it there are 223 records, and 99 % comes due after 221 of them, as 22100 > 22077.
  EXPECT_EQ(linkState.deferredRecordLength, 64u);
  const std::vector<Progress> progress = ProgressTexts();
  ASSERT_EQ(progress.size(), 102u);
  EXPECT_EQ(progress[100].requestsSentBefore, 221u) << "99 % after record 220";
  EXPECT_TRUE(progress[100].finishing) << "record 221 is the erase";
  EXPECT_FALSE(progress[99].finishing);
  EXPECT_EQ(SendDeferredRecord(), kSessionDone);
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), sim::FlashCheck::Match);
}

TEST_F(ProgrammingTest, NothingIsSentToAnUpToDateOrUnknownDevice) {
  const struct {
    std::uint16_t S;
    std::uint16_t H;
    int result;
    const char* line;
  } cases[] = {
      {0x01BF, 0x0231, kSessionUpToDate, "Device is up to date"},
      {0x0100, 0x0241, kSessionNoImage, "Error: No update data found"},
  };
  for (const auto& c : cases) {
    sim::BootloaderConfig config;
    config.H = c.H;
    config.S = c.S;
    PlugBootloader(config);
    // An arbitrary length that no run here would produce. Finding it unchanged shows that
    // ProgramImage returned before it touched the held record.
    linkState.deferredRecordLength = 33;
    EXPECT_EQ(ProgramImage(), c.result);
    EXPECT_EQ(RequestsSent(), 0u);
    EXPECT_EQ(linkState.deferredRecordLength, 33u);
    EXPECT_TRUE(ProgressTexts().empty());
    EXPECT_EQ(Lines()[statusLog.CurrentLine() - 1], c.line);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(ProgrammingTest, RecordThatFailsTwiceIsRetriedAfterPausesAndTheRunGoesOn) {
  UseTestImage({{1, kTestFrameLength}, {1, kTestFrameLength}});
  // The first record takes '3', '3' and '8', and the second takes the last '8', which makes four
  // requests. The sending goes on only after a good reply, with a pause after each failed attempt.
  PlugAnswering({'3', '3', '8', '8'});
  const std::uint64_t start = NowMs();
  EXPECT_EQ(ProgramImage(), kSessionDone);
  EXPECT_EQ(RequestsSent(), 4u);
  // Four exchanges of about 24 ms each and two 200 ms pauses.
  EXPECT_GE(NowMs() - start, 2 * 200 + 4 * 20u);
  // The bounds are 480 and 520 ms. A third pause, or one left out, would move the time by 200 ms
  // and fall outside them.
  EXPECT_LT(NowMs() - start, 2 * 200 + 4 * 30u);
}

TEST_F(ProgrammingTest, RecordFailingFiveAttemptsEndsTheRun) {
  // An R5 reply to a type-1 record is a failed attempt like any other.
  UseTestImage({{3, kTestFrameLength}, {1, kTestFrameLength}, {1, kTestFrameLength}});
  // The type-3 record is held without being sent, so the five '5' codes all go to the first type-1
  // record. The '8' left over would let the next record succeed if the run wrongly went on.
  PlugAnswering({'5', '5', '5', '5', '5', '8'});
  EXPECT_EQ(ProgramImage(), kSessionRecordFailed);
  EXPECT_EQ(RequestsSent(), 5u) << "the records after the failed one are not sent";
  EXPECT_EQ(Lines()[statusLog.CurrentLine() - 1], "Error_flash_prog_1 !!!");
  EXPECT_EQ(linkState.deferredRecordLength, static_cast<std::uint32_t>(kTestFrameLength))
      << "a deferred record met earlier stays held";
}

TEST_F(ProgrammingTest, TypeTwoRecordsWaitLongerForTheirReply) {
  std::uint64_t elapsed[2];
  for (int type : {1, 2}) {
    UseTestImage({{type, kTestFrameLength}});
    PlugAnswering({});
    const std::uint64_t start = NowMs();
    EXPECT_EQ(ProgramImage(), kSessionRecordFailed);
    elapsed[type - 1] = NowMs() - start;
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
  // Five silent attempts differ only in the reply timeout, 4000 ms against 1500 ms, so whatever
  // else the two runs spend cancels out and exactly 12500 ms remain.
  EXPECT_EQ(elapsed[1] - elapsed[0], 5u * (4000 - 1500));
}

TEST_F(ProgrammingTest, RecordTypesThatAreNotSent) {
  const struct {
    const char* what;
    std::vector<testing::TestRecord> records;
    std::size_t sent;
    std::vector<int> percentages;
  } cases[] = {
      {"empty stream", {}, 0, {0, 100}},
      {"type 4 stops the run without 100 %",
       {{1, kTestFrameLength}, {4, kTestFrameLength}, {1, kTestFrameLength}},
       1,
       {0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}},
      {"types 6 to 15 are passed over and write what came due on the next record",
       {{7, 0xF00}, {15, 0}, {1, kTestFrameLength}},
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hooks.snapshots.clear();
    UseTestImage(c.records);
    PlugAnswering({'8', '8'});
    EXPECT_EQ(ProgramImage(), kSessionDone);
    EXPECT_EQ(RequestsSent(), c.sent);
    std::vector<int> percentages;
    for (const Progress& progress : ProgressTexts()) {
      // The conversion skips the padding blanks after the bracket and stops at the percent sign,
      // so "(  7%)" gives 7.
      percentages.push_back(std::stoi(progress.text.substr(progress.text.find('(') + 1)));
    }
    // An empty list marks the case whose texts are too many to write out; it is checked by its
    // count and a few positions instead. The type-4 case ends at 33 because one of three records
    // is done and 99 < 100, while 34 would need 102.
    if (!c.percentages.empty()) {
      EXPECT_EQ(percentages, c.percentages);
    } else {
      // Record 2, the last, is the first sent: every value up to 99 comes due at once.
      ASSERT_EQ(percentages.size(), 102u);
      EXPECT_EQ(percentages[1], 0);
      EXPECT_EQ(percentages[100], 99);
      EXPECT_EQ(percentages.back(), 100);
    }
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

// The front-ends say "finishing" from the progress text on that comes once nothing but the
// erase and what follows it is left: no text of its own marks it.
TEST_F(ProgrammingTest, FinishingIsSaidFromTheLastRecordAheadOfTheErase) {
  const struct {
    const char* what;
    std::vector<testing::TestRecord> records;
    int replies;
    int firstFinishing;  // the index of the first progress text said finishing; -1 none
  } cases[] = {
      // The initial 0 %, 0 to 24 % after record 0, 25 % the first after record 1.
      {"the erase third",
       {{1, kTestFrameLength}, {1, kTestFrameLength}, {2, kTestFrameLength}, {3, kTestFrameLength}},
       3,
       26},
      {"a record passed over before the erase",
       {{1, kTestFrameLength}, {7, kTestFrameLength}, {2, kTestFrameLength}, {3, kTestFrameLength}},
       2,
       1},
      {"a held record before the erase",
       {{1, kTestFrameLength}, {3, kTestFrameLength}, {2, kTestFrameLength}},
       2,
       1},
      {"the erase first",
       {{2, kTestFrameLength}, {1, kTestFrameLength}, {3, kTestFrameLength}},
       2,
       0},
      {"no erase", {{1, kTestFrameLength}, {1, kTestFrameLength}, {3, kTestFrameLength}}, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();  // the runs before leave their progress on the lines
    hooks.snapshots.clear();
    UseTestImage(c.records);
    // One good reply for each record that is really sent: type 3 is held and type 7 passed over,
    // so neither uses one up.
    PlugAnswering(std::vector<char>(static_cast<std::size_t>(c.replies), '8'));
    EXPECT_EQ(ProgramImage(), kSessionDone);
    const std::vector<Progress> progress = ProgressTexts();
    ASSERT_EQ(progress.size(), 102u) << "a text for each percentage and the first 0 %, no more";
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].finishing,
                c.firstFinishing >= 0 && i >= static_cast<std::size_t>(c.firstFinishing))
          << progress[i].text << " (" << i << ")";
    }
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(ProgrammingTest, DeferredRecordOutcomes) {
  UseTestImage({});
  {
    // The queued '6' would acknowledge a record, so a wrongly sent request would still return
    // kSessionDone. Only the request count tells the two apart.
    PlugAnswering({'6'});
    EXPECT_EQ(SendDeferredRecord(), kSessionDone) << "no deferred record: nothing sent";
    EXPECT_EQ(RequestsSent(), 0u);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
  const struct {
    const char* what;
    std::vector<char> codes;
    bool lineEchoes;
    bool echoMode;
    int result;
    std::size_t attempts;
  } cases[] = {
      {"acknowledged at the second attempt", {'8', '6'}, true, true, kSessionDone, 2},
      {"good replies that never acknowledge are no success",
       {'8', '8', '8', '8', '8'},
       true,
       true,
       kSessionNoFinalReply,
       5},
      {"silent device, echo mode on", {}, false, true, kSessionNoDevice, 5},
      {"silent device, echo mode off", {}, false, false, kSessionNoFinalReply, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlugAnswering(c.codes);
    // PlugAnswering turns the echo on, so the case's own setting must come after it. The line and
    // linkState.echoMode are set apart: a missing echo counts as no device only while echo mode
    // expects one.
    sim.SetEcho(c.lineEchoes);
    linkState.echoMode = c.echoMode;
    const std::vector<std::uint8_t> frame = MakeImage(1, 0, 0, 0, {{3, kTestFrameLength}});
    // Cuts the record's frame out of a one-record image by leaving off 18 bytes in front and 2 at
    // the end, and puts it where ProgramImage would have left it.
    std::copy(frame.begin() + 18, frame.end() - 2, linkState.deferredRecord);
    linkState.deferredRecordLength = kTestFrameLength;
    EXPECT_EQ(SendDeferredRecord(), c.result);
    EXPECT_EQ(RequestsSent(), c.attempts);
    // The held length survives success and failure alike, so SendDeferredRecord does not clear it
    // and a second call would send the record again.
    EXPECT_EQ(linkState.deferredRecordLength, static_cast<std::uint32_t>(kTestFrameLength));
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

}  // namespace
}  // namespace korvel
