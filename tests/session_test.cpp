/*
 * Runs whole update sessions against a simulated adapter and device on a simulated clock, so that
 * waits of many seconds can be checked to the millisecond. A test plugs in a configured unit and
 * then runs either `RunSession` for one session or `WorkerMain` for the loop that goes from
 * session to session until the closing question is not answered with Yes. Hooks called on repaints
 * and message boxes let a test pull or swap units while that loop is running. The results are read
 * from the log snapshots, the boxes, the recorded link events and what the simulated unit holds in
 * flash. The clock and the event list run on through a test, so loops over cases plug in at the
 * present time and unplug before the next case.
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "session/identity.h"
#include "session/session_facts.h"
#include "sim/bootloader.h"
#include "test_images.h"

namespace korvel {
namespace {

using sim::BootloaderConfig;
using sim::FlashCheck;
using testing::MakeImage;
using testing::SimulatedProgram;
using testing::TestCatalogue;

using Texts = std::vector<std::string>;

// Sets only the three values that tests vary; the rest keep the defaults of the config, which is
// why the expected log lines show 00001:00001.
BootloaderConfig Device(std::uint16_t H, std::uint16_t B, std::uint16_t S) {
  BootloaderConfig config;
  config.H = H;
  config.B = B;
  config.S = S;
  return config;
}

class SessionTest : public SimulatedProgram {
 protected:
  // The returned pointer lets a test look into the unit's flash after it was unplugged. The echo
  // is set on the adapter before the unit goes in, since it is the adapter that takes the setting.
  // Loops over cases must pass the present time, as the default of 0 only suits the start of a
  // test.
  std::shared_ptr<sim::Bootloader> Plug(const BootloaderConfig& config, std::uint64_t atMs = 0) {
    auto device = std::make_shared<sim::Bootloader>(config);
    sim.SetEcho(config.echo);
    sim.PlugDeviceAt(device, Ms(atMs));
    return device;
  }
  // The operator pulls the device `unplugMs` after the error line and plugs `next` in at
  // `plugMs`, once the worker has stopped waiting for the first one to go.
  void OnErrorSwapFor(std::shared_ptr<sim::Bootloader> next, std::uint64_t unplugMs,
                      std::uint64_t plugMs) {
    // The error line stays in the log over later repaints, so the check of `errorAtMs_` makes the
    // swap happen once, for the first error only. Both delays count from that snapshot. The
    // arguments are captured by value because the hook runs after this method has returned.
    hooks.onRepaint = [this, next, unplugMs, plugMs](const testing::LogSnapshot& snapshot) {
      if (errorAtMs_ == 0 && Contains(snapshot, "Update error. Try again please.")) {
        errorAtMs_ = snapshot.atMs;
        sim.UnplugDeviceAt(Ms(snapshot.atMs + unplugMs));
        sim.PlugDeviceAt(next, Ms(snapshot.atMs + plugMs));
      }
    };
  }
  // Compares whole lines, so a text that is only part of a line does not count.
  static bool Contains(const testing::LogSnapshot& snapshot, const std::string& text) {
    for (const std::string& line : snapshot.lines) {
      if (line == text) return true;
    }
    return false;
  }
  // The time of the first empty log after `afterMs`: the start of the next session.
  std::uint64_t NextClearAfter(std::uint64_t afterMs) const {
    // The comparison is strict: to accept a clear in the same millisecond as an event, callers
    // pass that time less one. A result of 0 means that no such snapshot exists.
    for (const auto& snapshot : hooks.snapshots) {
      bool empty = true;
      for (const std::string& line : snapshot.lines) empty = empty && line.empty();
      if (empty && snapshot.atMs > afterMs) return snapshot.atMs;
    }
    return 0;
  }
  // Counts writes of exactly five bytes whose second is 0x3A, the form of the presence probe
  // spelled out in `PatternProbeDevice`. The start of the span is included and its end is not.
  std::size_t ProbesBetween(std::uint64_t fromMs, std::uint64_t toMs) const {
    std::size_t probes = 0;
    for (const auto& write : EventsOf(sim::SimEventKind::Write)) {
      probes += write.bytes.size() == 5 && write.bytes[1] == 0x3A && write.at >= Ms(fromMs) &&
                write.at < Ms(toMs);
    }
    return probes;
  }

  // 0 means that no error line has been seen yet; `OnErrorSwapFor` relies on this to act only
  // once.
  std::uint64_t errorAtMs_ = 0;
};

TEST_F(SessionTest, FirstAttemptSuccessLeavesTheTenLinesAndAsks) {
  auto device = Plug(Device(0x0231, 0x0204, 0x0100));
  EXPECT_EQ(WorkerMain(nullptr), 0);
  // The second ID line still shows S:0100 after the image was programmed, because that identity is
  // read before the final record sets the new level.
  EXPECT_EQ(Lines(), (Texts{"USB adapter o.k.", "Device searching...", "Device detected.",
                            "ID (00001:00001) H:0231 B:0204 S:0100", "SOLVAN_EN ver. 01.85", "",
                            "ID (00001:00001) H:0231 B:0204 S:0100", "", "Update done o.k.",
                            "Disconnect device please."}));
  ASSERT_EQ(hooks.boxes.size(), 1u);
  EXPECT_EQ(hooks.boxes[0].text, "Update another device?");
  EXPECT_EQ(hooks.boxes[0].caption, "Update done o.k.");
  EXPECT_EQ(hooks.boxes[0].kind, MessageBoxKind::Question);
  EXPECT_EQ(hooks.exits, 1);
  EXPECT_EQ(linkState.adapterHandle, nullptr);
  // The last close may carry the same time as the box, since the simulated clock need not move
  // between the two; it must not be later.
  const auto closes = EventsOf(sim::SimEventKind::Close);
  ASSERT_FALSE(closes.empty());
  EXPECT_LE(closes.back().at, Ms(hooks.boxes[0].atMs)) << "the adapter is closed before asking";
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_EQ(device->FirmwareLevel(), 0x01BF);
}

TEST_F(SessionTest, YesStartsAnotherSessionOnAnEmptyLog) {
  auto first = Plug(Device(0x0231, 0x0204, 0x0100));
  auto second = std::make_shared<sim::Bootloader>(Device(0x0255, 0x0230, 0x0120));
  // One Yes gives exactly two boxes: the second question finds no answer left in the list, and the
  // worker ends.
  hooks.answers = {MessageBoxAnswer::Yes};
  // The second unit goes in 1 s after the first is pulled, so the new session starts searching
  // with nothing connected.
  hooks.onBox = [&](const testing::ShownBox& box) {
    sim.UnplugDeviceAt(Ms(box.atMs));
    sim.PlugDeviceAt(second, Ms(box.atMs + 1000));
  };
  EXPECT_EQ(WorkerMain(nullptr), 0);
  EXPECT_EQ(hooks.boxes.size(), 2u);
  // The log is cleared in the very millisecond of the answer; one is taken off because
  // `NextClearAfter` looks strictly later.
  EXPECT_EQ(NextClearAfter(hooks.boxes[0].atMs - 1), hooks.boxes[0].atMs);
  EXPECT_EQ(first->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_EQ(second->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_EQ(Lines()[4], "ORKEMAL_US ver. 01.20");
}

TEST_F(SessionTest, BridgeSessionProgramsTheDeviceBehindTheBridgeThenTheBridge) {
  BootloaderConfig outer = Device(0x0231, 0x0204, 0x0100);
  // The outer config is the bridge itself, and the config it points to is the unit behind it. Both
  // need programming here, each with its own image.
  outer.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x0100));
  auto device = Plug(outer);
  EXPECT_EQ(RunSession(), kSessionDone);
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  ASSERT_NE(device->Inner(), nullptr);
  EXPECT_EQ(device->Inner()->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_GE(FirstShown("Bridge mode activated"), 0);
  // `FirstShown` gives the index of a snapshot, negative when the line never appeared, so a
  // greater index means shown later: the unit behind the bridge is served first.
  EXPECT_GT(FirstShown("SOLVAN_EN ver. 01.85"), FirstShown("ORKEMAL_EN ver. 01.20"));
  // Both identities after the break are shown, the last after the ordinary programming.
  EXPECT_EQ(Lines().back(), "ID (00001:00001) H:0231 B:0204 S:0100");
}

TEST_F(SessionTest, ALostOrLateBridgeAnswerStillReachesTheDeviceBehindTheBridge) {
  const struct {
    const char* what;
    int corruptReplies;
    std::uint64_t lateMs;
  } cases[] = {
      {"first answer corrupted", 1, 0},
      {"first two answers corrupted", 2, 0},
      {"first answer comes after the reply limit", 0, 1600},
  };
  // One or two damaged answers still leave a good one within the three requests that are made;
  // three damaged answers end the session, as the table of failures further down shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderConfig outer = Device(0x0231, 0x0204, 0x0100);
    outer.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x0100));
    outer.corruptBridgeReplies = c.corruptReplies;
    outer.firstBridgeReplyLateNs = Ms(c.lateMs);
    auto device = Plug(outer, NowMs());
    EXPECT_EQ(RunSession(), kSessionDone);
    EXPECT_EQ(device->Inner()->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
    EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
    EXPECT_EQ(device->Inner()->FirmwareLevel(), 0x013F);
    // Takes this case's unit away before the next one is plugged in at the same simulated time.
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

// Each retry begins with a break; the 200 ms after it only follow an answer heard, whose rest
// may still be on its way. A unit without a bridge answers nothing: its two breaks cost 40 ms.
TEST_F(SessionTest, BridgeRetriesBeginWithABreakAndPauseAfterAnAnswerHeardOnly) {
  struct Case {
    const char* unit;
    int corruptBridgeReplies;  // -1: no bridge
    std::uint64_t afterBreakMs;
  };
  // `RequestBridge` is called here without `RunSession`, so the test opens the link itself and
  // does an identity exchange first.
  OpenLink();
  for (const Case& c : {Case{"without bridge", -1, 20}, Case{"damaged answers", 3, 20 + 200}}) {
    SCOPED_TRACE(c.unit);
    BootloaderConfig unit = Device(0x0231, 0x0204, 0x0100);
    if (c.corruptBridgeReplies >= 0) {
      unit.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x0100));
      unit.corruptBridgeReplies = c.corruptBridgeReplies;
    }
    Plug(unit, NowMs());
    StageRequest(IdentityRequest().Frame(), IdentityRequest().FrameLength());
    ASSERT_EQ(Exchange(kReplyTimeoutMs), kExchangeReply);  // the link as a session leaves it
    // Events pile up over both cases, so only the growth in the number of breaks is compared.
    const std::size_t breaksBefore = EventsOf(sim::SimEventKind::BreakOn).size();
    RequestBridge();
    EXPECT_EQ(EventsOf(sim::SimEventKind::BreakOn).size() - breaksBefore, 2u);
    const auto writes = EventsOf(sim::SimEventKind::Write);
    ASSERT_GE(writes.size(), 3u);
    const auto breaks = EventsOf(sim::SimEventKind::BreakOn);
    // Pairs the requests with the breaks from the end backwards: the third request with the second
    // break, then the second request with the first. The first request has no break of its own,
    // hence three writes but two breaks. The distance is 20 ms for a unit that stays silent and
    // 220 ms after a damaged answer.
    for (std::size_t i = 1; i <= 2; ++i) {
      EXPECT_EQ(writes[writes.size() - i].at - breaks[breaks.size() - i].at, Ms(c.afterBreakMs));
    }
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(SessionTest, UpToDateDeviceBehindTheBridgeLeavesTheBridgeToBeUpdated) {
  BootloaderConfig outer = Device(0x0231, 0x0204, 0x0100);
  outer.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x013F));
  auto device = Plug(outer);
  EXPECT_EQ(RunSession(), kSessionDone);
  EXPECT_GE(FirstShown("Device is up to date"), 0);
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  // `None` says that nothing was programmed in this run, while `HoldsImage` says that the unit had
  // the image already. Together they show that it was left alone and not written again.
  EXPECT_EQ(device->Inner()->CheckFlash(BuiltInCatalogue()), FlashCheck::None);
  EXPECT_TRUE(device->Inner()->HoldsImage(BuiltInCatalogue()));
  EXPECT_EQ(device->FirmwareLevel(), 0x01BF);
}

// Keeps a copy of the facts of each session, since the observer is only lent a reference, and
// reads the log at that same moment to show which lines were already there.
class FactsRecorder : public SessionObserver {
 public:
  void OnSessionEnd(const SessionFacts& facts) override {
    facts_.push_back(facts);
    // `CurrentLine` is the next line to be written, so the last one shown is the one before it;
    // once the log is full, the last line is the bottom one. At least one line must have been
    // written by then.
    const int last = statusLog.Full() ? kStatusLineCount - 1 : statusLog.CurrentLine() - 1;
    lastLine = statusLog.CopyLines()[last].data();
  }
  std::vector<SessionFacts> facts_;
  std::string lastLine;  // the log's last line when the observer was told
};

TEST_F(SessionTest, TheObserverHearsEachSessionsFactsAfterItsOutcomeLines) {
  FactsRecorder recorder;
  // The recorder is a local of this test, so it is taken out again below before it goes out of
  // scope.
  InstallSessionObserver(&recorder);
  sim.SetSerialNumber("A9XK2Q7B");
  BootloaderConfig failing = Device(0x0251, 0x0230, 0x0100);
  failing.failRecord = 7;
  failing.X = 12;
  Plug(failing);
  BootloaderConfig bridged = Device(0x0231, 0x0204, 0x0100);
  bridged.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x013F));
  // The failing unit goes at once and the bridged one comes 3 s after the error line, when the
  // wait for the first to disappear is over.
  OnErrorSwapFor(std::make_shared<sim::Bootloader>(bridged), 0, 3000);
  EXPECT_EQ(WorkerMain(nullptr), 0);
  InstallSessionObserver(nullptr);

  ASSERT_EQ(recorder.facts_.size(), 2u);
  const SessionFacts& failed = recorder.facts_[0];
  EXPECT_EQ(failed.result, kSessionRecordFailed);
  EXPECT_STREQ(failed.adapterSerial, "A9XK2Q7B");
  EXPECT_TRUE(failed.deviceFound && failed.identityRead);
  EXPECT_EQ(failed.firstIdentity.H, 0x0251u);
  EXPECT_EQ(failed.firstIdentity.X, 12u);
  // The image was chosen before record 7 failed, so its name is kept with the failure, while no
  // final identity was reached.
  EXPECT_STREQ(failed.image, "ORKEMAL_EN ver. 01.20");
  EXPECT_FALSE(failed.bridgePass);
  EXPECT_FALSE(failed.finalIdentityRead);

  const SessionFacts& done = recorder.facts_[1];
  EXPECT_EQ(done.result, kSessionDone);
  EXPECT_EQ(recorder.lastLine, "Disconnect device please.");
  EXPECT_TRUE(done.bridgePass);
  // The first identity and the image are those of the bridge: the unit behind it was already up to
  // date, so only the bridge was programmed.
  EXPECT_EQ(done.firstIdentity.H, 0x0231u);
  EXPECT_STREQ(done.image, "SOLVAN_EN ver. 01.85");
  EXPECT_TRUE(done.finalIdentityRead);
  EXPECT_EQ(done.finalLevel, 0x0100u) << "read before the final record sets the new level";
  // The search waited for the device plugged in 3 s after the error line.
  EXPECT_GT(done.durationMs, 19000u);
  EXPECT_STREQ(DescribeSessionResult(done.result), "done");
}

TEST_F(SessionTest, UnsupportedDeviceGetsTheMessageWordForWord) {
  BootloaderConfig config = Device(0x0241, 0x0204, 0x0100);
  // Values of different lengths show the padding: 12 and 345 come out in decimal as 00012 and
  // 00345, while H, B and S are printed as four hexadecimal digits.
  config.X = 12;
  config.Y = 345;
  Plug(config);
  EXPECT_EQ(RunSession(), kSessionNoImage);
  ASSERT_EQ(hooks.boxes.size(), 1u);
  EXPECT_EQ(hooks.boxes[0].caption, "Unsupported device");
  EXPECT_EQ(hooks.boxes[0].kind, MessageBoxKind::Error);
  EXPECT_EQ(hooks.boxes[0].text,
            "Firmware for your device is not included.\r\n"
            "Your device: (00012:00345) H:0241 B:0204 S:0100\r\n\r\n"
            "Supported devices:\r\n"
            "SOLVAN_EN (H:0231), SOLVAN_CZ (H:0232), SOLVAN_FR (H:0233), ORKEMAL_EN (H:0251), "
            "ORKEMAL_FR (H:0253),\r\n"
            "ORKEMAL_US (H:0255)");
  EXPECT_EQ(Lines()[statusLog.CurrentLine() - 1], "Error: No update data found");
}

TEST_F(SessionTest, FailuresInsideTheSessionEndItWithTheirResult) {
  BootloaderConfig unsupportedBehindBridge = Device(0x0231, 0x0204, 0x0100);
  unsupportedBehindBridge.bridge = std::make_shared<BootloaderConfig>(Device(0x0241, 0x0204, 0));
  BootloaderConfig silent = Device(0x0231, 0x0204, 0x0100);
  silent.silent = true;
  BootloaderConfig failing = Device(0x0231, 0x0204, 0x0100);
  failing.failRecord = 7;
  BootloaderConfig neverAcknowledging = Device(0x0231, 0x0204, 0x0100);
  neverAcknowledging.wrongCodeRecord = 226;
  // Taken for a unit without a bridge, only the outer device would be programmed.
  BootloaderConfig bridgeAlwaysGarbled = Device(0x0231, 0x0204, 0x0100);
  bridgeAlwaysGarbled.bridge = std::make_shared<BootloaderConfig>(Device(0x0251, 0x0230, 0x0100));
  bridgeAlwaysGarbled.corruptBridgeReplies = 3;
  // Copied after the damaged replies were set, so the two configs differ only in the echo.
  BootloaderConfig bridgeAlwaysGarbledNoEcho = bridgeAlwaysGarbled;
  bridgeAlwaysGarbledNoEcho.echo = false;
  const struct {
    const char* what;
    BootloaderConfig config;
    int result;
    const char* line;
  } cases[] = {
      {"up to date", Device(0x0231, 0x0204, 0x01BF), kSessionUpToDate, "Device is up to date"},
      {"no image behind the bridge: no box", unsupportedBehindBridge, kSessionNoImage,
       "Error: No update data found"},
      {"identity never read", silent, kSessionNoIdentity, "Error_GetDeviceInfo !!!"},
      {"record rejected", failing, kSessionRecordFailed, "Error_flash_prog_1 !!!"},
      {"final record never acknowledged", neverAcknowledging, kSessionNoFinalReply,
       "ID (00001:00001) H:0231 B:0204 S:0100"},
      {"every bridge answer damaged", bridgeAlwaysGarbled, kSessionBridgeUnknown,
       kBridgeUnknownLine},
      {"every bridge answer damaged, no echo", bridgeAlwaysGarbledNoEcho, kSessionBridgeUnknown,
       kBridgeUnknownLine},
  };
  // The newest log line tells the outcomes apart. When the final record is never acknowledged,
  // that line is still the identity read just before it. None of these cases raises a box, not
  // even the missing image behind the bridge, unlike an unsupported unit that is connected
  // directly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = Plug(c.config, NowMs());
    EXPECT_EQ(RunSession(), c.result);
    EXPECT_EQ(Lines()[statusLog.CurrentLine() - 1], c.line);
    if (c.result == kSessionBridgeUnknown) {
      // With a bridge that cannot be made out, the outer unit must stay untouched, or it would be
      // programmed while the one behind it was passed over.
      EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::None);
    }
    EXPECT_TRUE(hooks.boxes.empty());
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(SessionTest, ErrorWaitsUntilTheDeviceIsPulledOut) {
  Plug(Device(0x0231, 0x0204, 0x01BF));
  auto next = std::make_shared<sim::Bootloader>(Device(0x0231, 0x0204, 0x0100));
  OnErrorSwapFor(next, 3000, 4000);
  EXPECT_EQ(WorkerMain(nullptr), 0);
  ASSERT_GT(errorAtMs_, 0u);
  const std::uint64_t nextSession = NextClearAfter(errorAtMs_);
  EXPECT_GT(nextSession, errorAtMs_ + 3000);
  // The upper bound leaves room for the rest of a pause and the three unanswered probes of 20 ms
  // that end the wait.
  EXPECT_LT(nextSession, errorAtMs_ + 3300);
  // While the device stays, one answered probe about every 120 ms.
  const std::size_t probes = ProbesBetween(errorAtMs_ + 2000, errorAtMs_ + 3000);
  // One second holds about 1000 / 120 = 8 probes, give or take one at the edges of the span.
  EXPECT_GE(probes, 7u);
  EXPECT_LE(probes, 9u);
  EXPECT_EQ(next->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
}

TEST_F(SessionTest, DeviceUnpluggedDuringProgrammingEndsInAnErrorAndANewSession) {
  BootloaderConfig config = Device(0x0231, 0x0204, 0x0100);
  config.unplugAtRecord = 50;
  Plug(config);
  auto next = std::make_shared<sim::Bootloader>(Device(0x0232, 0x0204, 0x0100));
  // The next unit comes 3000 ms after the error, later than the 2160 ms the wait takes. Plugged in
  // sooner, it would answer the probes and be taken for the old unit still connected.
  OnErrorSwapFor(next, 0, 3000);
  EXPECT_EQ(WorkerMain(nullptr), 0);
  EXPECT_GE(FirstShown("Error_flash_prog_1 !!!"), 0);
  // 2 s, then 100 ms and three unanswered 20 ms probes.
  EXPECT_EQ(NextClearAfter(errorAtMs_), errorAtMs_ + 2000 + 100 + 3 * 20);
  EXPECT_EQ(next->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
}

// An adapter pulled out keeps the session's result, and its meaning says so; a device pulled
// out of an adapter that stays is no lost adapter.
TEST_F(SessionTest, AnAdapterPulledOutIsSaidInTheMeaningOfTheResult) {
  const struct {
    const char* what;
    const char* pullAt;  // the adapter goes as this line is shown; nullptr: the device goes
    int result;
    const char* meaning;
  } cases[] = {
      {"in the middle of the image", "Programming, please wait ( 10%)", kSessionRecordFailed,
       "an image record failed: the adapter was pulled out"},
      {"as the identity is read", "Device detected.", kSessionNoIdentity,
       "identity not read: the adapter was pulled out"},
      {"the device pulled out instead", nullptr, kSessionRecordFailed, "an image record failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderConfig config = Device(0x0231, 0x0204, 0x0100);
    // In the case without a line to wait for, the unit goes at record 50 and the adapter stays,
    // which gives the same result but no lost adapter.
    if (c.pullAt == nullptr) config.unplugAtRecord = 50;
    Plug(config, NowMs());
    bool pulled = false;
    hooks.onRepaint = [&](const testing::LogSnapshot& snapshot) {
      // The awaited line may be seen in several repaints; the flag has the adapter pulled only at
      // the first.
      if (pulled || c.pullAt == nullptr || !Contains(snapshot, c.pullAt)) return;
      pulled = true;
      sim.UnplugAdapterAt(Ms(snapshot.atMs));
    };
    // The test runs one session directly, so it has to begin and end the facts around it before
    // the meaning can be read from them.
    BeginSessionFacts();
    const int result = RunSession();
    EndSessionFacts(result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sessionFacts.adapterLost, c.pullAt != nullptr);
    EXPECT_EQ(DescribeSessionEnd(sessionFacts), c.meaning);
    // The hook holds references to `pulled` and to this case, so it is removed before they go out
    // of scope.
    hooks.onRepaint = nullptr;
    sim.UnplugDeviceAt(Ms(NowMs()));
    // The adapter has to be back before the next case opens it.
    sim.ReplugAdapterAt(Ms(NowMs()));
  }
  // A session stopped with the program is interrupted, whatever its adapter.
  EXPECT_EQ(DescribeSessionEnd(kSessionStopped, true), DescribeSessionResult(kSessionStopped));
}

// Answers presence probes by a pattern and no request at all.
class PatternProbeDevice : public sim::Device {
 public:
  explicit PatternProbeDevice(std::vector<bool> pattern) : pattern_(std::move(pattern)) {}
  void OnByte(std::uint8_t byte, sim::SimTime at, sim::DeviceLine& line) override {
    heard_.push_back(byte);
    static const std::uint8_t probe[] = {0x35, 0x3A, 0xF0, 0x01, 0x64};
    // Compares the last five bytes heard, so a probe is recognised whatever other requests came
    // before it.
    if (heard_.size() >= 5 && std::memcmp(heard_.data() + heard_.size() - 5, probe, 5) == 0) {
      // Each probe uses up one entry of the pattern, answered or not; past its end no probe is
      // answered.
      const bool answer = probes_ < pattern_.size() && pattern_[probes_];
      ++probes_;
      static const std::uint8_t reply[] = {0xAC, 0x3A};
      // The answer starts 1 ms after the byte that completed the probe.
      if (answer) line.Send(reply, 2, at + sim::kNsPerMs);
    }
  }
  void OnBreak(sim::SimTime, sim::SimTime, sim::DeviceLine&) override {}

 private:
  std::vector<bool> pattern_;
  std::size_t probes_ = 0;
  std::vector<std::uint8_t> heard_;
};

TEST_F(SessionTest, AnAnsweredProbeStartsTheCountOfUnansweredOnesAgain) {
  // Four probes to be found, five after the identity attempts, then the disconnect wait.
  std::vector<bool> pattern(9, true);
  // The disconnect wait ends after three unanswered probes in a row. Here two go unanswered, the
  // third is answered and three more are not, so it takes six; without starting the count again it
  // would end at the fourth.
  for (bool answered : {false, false, true, false, false, false}) pattern.push_back(answered);
  sim.SetEcho(false);
  sim.PlugDeviceAt(std::make_shared<PatternProbeDevice>(pattern), 0);
  auto next = std::make_shared<sim::Bootloader>(Device(0x0231, 0x0204, 0x0100));
  bool swapped = false;
  hooks.onRepaint = [&](const testing::LogSnapshot& snapshot) {
    if (errorAtMs_ == 0 && Contains(snapshot, "Update error. Try again please.")) {
      errorAtMs_ = snapshot.atMs;
    } else if (!swapped && errorAtMs_ != 0 && snapshot.lines[0].empty()) {
      // The first empty log after the error marks the start of the next session. Only then is the
      // pattern device replaced, so that the whole wait runs on its pattern; the echo is switched
      // back on for the simulated bootloader.
      swapped = true;
      sim.UnplugDeviceAt(Ms(snapshot.atMs));
      sim.SetEcho(true);
      sim.PlugDeviceAt(next, Ms(snapshot.atMs + 1000));
    }
  };
  EXPECT_EQ(WorkerMain(nullptr), 0);
  const std::uint64_t nextSession = NextClearAfter(errorAtMs_);
  EXPECT_EQ(ProbesBetween(errorAtMs_, nextSession), 6u);
  // Two pauses of 100 ms and six probes of 20 ms after the 2 s.
  EXPECT_EQ(nextSession, errorAtMs_ + 2000 + 2 * 100 + 6 * 20);
}

TEST_F(SessionTest, NoDeviceStartsANewSessionAtOnce) {
  // Plugged in at 30 s, after the first search has given up at 25040 ms, so it is the second
  // session that finds it.
  auto device = Plug(Device(0x0233, 0x0204, 0x0100), 30000);
  EXPECT_EQ(WorkerMain(nullptr), 0);
  const int notDetected = FirstShown("Device not detected.");
  ASSERT_GE(notDetected, 0);
  const std::uint64_t at = hooks.snapshots[notDetected].atMs;
  EXPECT_EQ(at, 25020u + 20) << "ten attempts of 2502 ms after the break pulse";
  // The next session begins in the same millisecond, without the wait for a unit to be pulled that
  // follows an error.
  EXPECT_EQ(NextClearAfter(at - 1), at);
  EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), FlashCheck::Match);
  EXPECT_EQ(hooks.boxes.size(), 1u);
}

TEST_F(SessionTest, SupportedListBreaksLinesAfterEightyCharacters) {
  EXPECT_STREQ(
      [] {
        // Static because the lambda returns a pointer into it.
        static char text[kMessageTextSize];
        // `FormatSupportedList` appends to what the buffer holds, so it must start as an empty
        // string.
        text[0] = '\0';
        FormatSupportedList(text);
        return text;
      }(),
      "SOLVAN_EN (H:0231), SOLVAN_CZ (H:0232), SOLVAN_FR (H:0233), ORKEMAL_EN (H:0251), "
      "ORKEMAL_FR (H:0253),\r\nORKEMAL_US (H:0255)");

  // The first entry is the pending line: its name plus the 9 characters " (H:0300)".
  const struct {
    std::size_t pendingLength;
    const char* separator;
  } cases[] = {{80, ", "}, {81, ",\r\n"}};
  // The length is tested before the next entry is added, so a line can run past 80. In the list
  // above, four entries make 79 characters and a fifth is still added, giving 100; only then comes
  // the break. In these cases a name of 71 characters gives a line of exactly 80, which goes on,
  // and one of 72 gives 81, which breaks.
  for (const auto& c : cases) {
    TestCatalogue catalogue;
    const std::string name(c.pendingLength - 9, 'N');
    catalogue.Add(name, 0x0101, MakeImage(0x01, 0x0300, 1, 1, {}));
    // This entry is left out of the list and leaves no separator behind, so the first and the last
    // stand side by side.
    catalogue.Add("OFF", 0x0101, MakeImage(0xFE, 0x0301, 1, 1, {}));
    catalogue.Add("LAST", 0x0101, MakeImage(0x01, 0x0302, 1, 1, {}));
    UseCatalogue(&catalogue.Catalogue());
    // The text already in the buffer does not count towards the line: with these six characters
    // the 80-character case would otherwise break.
    char text[kMessageTextSize] = "Start:";
    FormatSupportedList(text);
    EXPECT_EQ(std::string(text), "Start:" + name + " (H:0300)" + c.separator + "LAST (H:0302)");
  }

  // With no entry to list, nothing is appended and the buffer stays as it was.
  TestCatalogue nothingListed;
  nothingListed.Add("BROKEN", 0x0101, MakeImage(0x02, 0x0300, 1, 1, {}));
  UseCatalogue(&nothingListed.Catalogue());
  char text[kMessageTextSize] = "unchanged";
  FormatSupportedList(text);
  EXPECT_STREQ(text, "unchanged");
}

}  // namespace
}  // namespace korvel
