#include "link/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "link/link_state.h"

namespace korvel {
namespace {

using testing::SimulatedProgram;

class PresenceTest : public SimulatedProgram {
 protected:
  void PlugDevice(std::uint64_t answerDelayMs, std::uint64_t atMs = 0) {
    sim.PlugDeviceAt(std::make_shared<sim::ScriptedDevice>(Ms(answerDelayMs), 40), Ms(atMs));
  }
  // The reconnect notices in the order they were shown.
  std::vector<std::string> Notices() const {
    std::vector<std::string> notices;
    for (const auto& snapshot : hooks.snapshots) {
      for (const std::string& line : snapshot.lines) {
        if (line.rfind("Reconnect device please.", 0) == 0 &&
            (notices.empty() || notices.back() != line)) {
          notices.push_back(line);
        }
      }
    }
    return notices;
  }
  std::uint32_t Queued() {
    std::uint32_t rx = 0, tx = 0, events = 0;
    FT_GetStatus(linkState.adapterHandle, &rx, &tx, &events);
    return rx;
  }
};

TEST_F(PresenceTest, DeviceAnsweringEveryProbeIsFoundInTheFourthPass) {
  sim.SetEcho(false);
  PlugDevice(1);
  OpenLink();
  EXPECT_EQ(AwaitDevice(), 0);
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 4u);
  EXPECT_EQ(NowMs(), 4u * 6);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(PresenceTest, EchoedProbesAreNoPresenceReplies) {
  sim.SetEcho(true);
  auto device = std::make_shared<sim::ScriptedDevice>(Ms(1), 40);
  device->AnswerProbes(false);
  sim.PlugDeviceAt(device, 0);
  OpenLink();
  EXPECT_EQ(AwaitDevice(), 1);
  EXPECT_EQ(NowMs(), 2502u);
}

TEST_F(PresenceTest, FourRepliesInOneReadSucceedAtOnce) {
  OpenLink();
  sim.InjectReceived({0x00, 0xAC, 0x3A, 0xAC, 0x3A, 0xAC, 0x3A, 0x3A, 0xAC, 0x3A}, 1);
  EXPECT_EQ(AwaitDevice(), 0);
  EXPECT_EQ(EventsOf(sim::SimEventKind::Write).size(), 1u);
}

TEST_F(PresenceTest, ReplySplitBetweenTwoReadsIsNotCounted) {
  OpenLink();
  // Each pass reads what arrived during its 6 ms wait: 0xAC in one read, 0x3A in the next.
  for (int pass = 0; pass < 8; ++pass) {
    sim.InjectReceived({0xAC}, Ms(6 * pass + 3));
    sim.InjectReceived({0x3A}, Ms(6 * pass + 7));
  }
  EXPECT_EQ(AwaitDevice(), 1);
}

TEST_F(PresenceTest, NoDeviceSearchesTenAttemptsWithASpinnerThatRunsOn) {
  OpenLink();
  EXPECT_EQ(SearchDevice(10), 1);
  // 417 passes of 6 ms make one attempt: 2502 ms.
  EXPECT_EQ(NowMs(), 10u * 2502);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[1], "Device searching...");
  EXPECT_EQ(lines[2], "Device not detected.");

  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 50u) << "five notices per attempt";
  const char spinner[] = {'-', '\\', '|', '/'};
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i], std::string("Reconnect device please. (") + spinner[i % 4] + ")");
  }
  // The spinner carries on across calls.
  hooks.snapshots.clear();
  EXPECT_EQ(AwaitDevice(), 1);
  EXPECT_EQ(Notices().front(), "Reconnect device please. (|)");
}

TEST_F(PresenceTest, NoticeTimerMovesOnByExactlyFiveHundred) {
  OpenLink();
  EXPECT_EQ(AwaitDevice(), 1);
  std::vector<std::uint64_t> times;
  std::string previous;
  for (const auto& snapshot : hooks.snapshots) {
    if (snapshot.lines[1] != previous) times.push_back(snapshot.atMs);
    previous = snapshot.lines[1];
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{504, 1002, 1500, 2004, 2502}));
}

TEST_F(PresenceTest, DeviceFoundAfterSomeAttemptsReplacesTheNotice) {
  OpenLink();
  PlugDevice(1, 6000);
  EXPECT_EQ(SearchDevice(10), 0);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[0], "USB adapter o.k.");
  EXPECT_EQ(lines[1], "Device searching...");
  EXPECT_EQ(lines[2], "Device detected.");
  EXPECT_EQ(lines[3], "");
  EXPECT_GT(NowMs(), 6000u);
  EXPECT_LT(NowMs(), 6100u);
}

TEST_F(PresenceTest, UnpluggedAdapterEndsEachAttemptAfterOnePass) {
  OpenLink();
  sim.UnplugAdapterAt(Ms(1000));
  EXPECT_EQ(SearchDevice(10), 1);
  EXPECT_EQ(linkState.adapterLost, 1);
  // The first attempt ends in the pass that notices the loss; nine single passes follow.
  EXPECT_EQ(NowMs(), 1002u + 9 * 6);
}

TEST_F(PresenceTest, AdapterLostEarlierEndsTheAttemptAfterItsFirstPass) {
  OpenLink();
  linkState.adapterLost = 2;
  EXPECT_EQ(AwaitDevice(), 1);
  EXPECT_EQ(NowMs(), 6u);
}

TEST_F(PresenceTest, SearchMakesAtLeastOneAttempt) {
  OpenLink();
  for (int attempts : {1, 0, -5}) {
    const std::uint64_t start = NowMs();
    EXPECT_EQ(SearchDevice(attempts), 1);
    EXPECT_EQ(NowMs() - start, 2502u);
  }
}

TEST_F(PresenceTest, ProbeOnceWaitsTwentyMilliseconds) {
  sim.SetEcho(false);
  for (std::uint64_t delay : {5u, 19u, 25u}) {
    SCOPED_TRACE(delay);
    PlugDevice(delay, NowMs());
    OpenLink();
    const std::uint64_t start = NowMs();
    // The reply must have fully arrived (two bytes, about half a millisecond) by then.
    EXPECT_EQ(ProbeOnce(), delay < 19 ? 0 : 1);
    EXPECT_EQ(NowMs() - start, 20u);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(PresenceTest, ProbeOnceFindsTheReplyAnywhereInTheFirstRead) {
  OpenLink();
  std::vector<std::uint8_t> noise(258, 0x11);
  noise.push_back(0xAC);
  noise.push_back(0x3A);
  sim.InjectReceived(noise, Ms(10));
  EXPECT_EQ(ProbeOnce(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(linkState.request, linkState.request + 5),
            (std::vector<std::uint8_t>{0x35, 0x3A, 0xF0, 0x01, 0x64}));
}

}  // namespace
}  // namespace korvel
