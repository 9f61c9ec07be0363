/*
 * Checks the result, duration and health counts of a request/reply exchange on a simulated line in
 * virtual time, so that waits can be compared in milliseconds. Most tests plug a scripted device
 * with queued answers and open the link, then disturb the line or switch echoMode, send a request
 * and read what the exchange left in the shared linkState. The order matters: the device is
 * plugged and the link open before the request goes out, and loops that plug a device unplug it
 * before the next round.
 */
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fixture.h"
#include "link/link_state.h"

namespace korvel {
namespace {

using testing::SimulatedProgram;

// Sits at byte 1 of the request. A reply must carry the same tag, so kTag + 1 gives a well-formed
// reply that belongs to some other request.
constexpr std::uint8_t kTag = 0x49;

// A 40-byte request; `withReplyStart` puts a byte 0xAD into it.
std::vector<std::uint8_t> Request(bool withReplyStart = false) {
  std::vector<std::uint8_t> request(40);
  // The filler runs from 0x04 at index 2 to 0x29 at index 39, so no byte is 0xAD unless the caller
  // asks for one at index 17.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i + 2);
  request[0] = 0x35;
  request[1] = kTag;
  if (withReplyStart) request[17] = 0xAD;
  return request;
}

const std::vector<std::uint8_t> kPayload = {'R', '8', 0x12, 0x34};

class ExchangeTest : public SimulatedProgram {
 protected:
  // Plugs a device that answers the request with `answer` 2 ms after hearing it.
  std::shared_ptr<sim::ScriptedDevice> PlugAnswering(std::vector<std::vector<std::uint8_t>> answers,
                                                     bool echo) {
    sim.SetEcho(echo);
    // The 40 equals the length of Request(), so the two have to change together.
    auto device = std::make_shared<sim::ScriptedDevice>(Ms(2), 40);
    for (auto& answer : answers) device->QueueAnswer(std::move(answer));
    sim.PlugDeviceAt(device, Ms(NowMs()));
    OpenLink();
    return device;
  }
  // Makes a single attempt. A test that calls this twice makes two attempts.
  int Send(const std::vector<std::uint8_t>& request, std::uint32_t timeout = kReplyTimeoutMs) {
    StageRequest(request.data(), static_cast<std::uint32_t>(request.size()));
    return Exchange(timeout);
  }
  std::vector<std::uint8_t> ReplyPayload() const {
    // A frame has 3 bytes ahead of the payload and 2 behind it: with a replyCount of 9 this copies
    // bytes 3 to 6. Call it after an accepted reply, since a count below 5 would put the end ahead
    // of the start.
    return {linkState.reply + 3, linkState.reply + linkState.replyCount - 2};
  }
};

// Each limit is "more than", checked after a 1 ms poll pause, so a phase of limit L ends
// after L + 2 ms: 102 ms for the echo, timeout + 2 for the reply, then the 20 ms pause.
TEST_F(ExchangeTest, SilentDeviceWithEchoModeOnGivesUpAfterBothPhases) {
  sim.SetEcho(false);
  OpenLink();
  for (std::uint32_t timeout : {kReplyTimeoutMs, kLongReplyTimeoutMs}) {
    const std::uint64_t start = NowMs();
    EXPECT_EQ(Send(Request(), timeout), kExchangeNoEcho);
    EXPECT_EQ(NowMs() - start, 102 + timeout + 2 + 20);
  }
  // Silence on the line is not an adapter failure, so the flag stays down.
  EXPECT_EQ(linkState.adapterLost, 0);
}

TEST_F(ExchangeTest, EchoThenReplyIsAcceptedAndDescrambled) {
  PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, true);
  const std::uint64_t start = NowMs();
  EXPECT_EQ(Send(Request()), kExchangeReply);
  EXPECT_EQ(linkState.replyCount, kPayload.size() + 5);
  EXPECT_EQ(ReplyPayload(), kPayload);
  EXPECT_TRUE(ReplyCodeIs('8'));
  // 40 bytes out (10.4 ms), 2 ms device delay, 9 bytes back (2.3 ms), then the 20 ms pause.
  EXPECT_GE(NowMs() - start, 35u);
  // The sum is 34.7 ms; the bounds leave room for polling in whole milliseconds.
  EXPECT_LE(NowMs() - start, 37u);
}

// The noise holds two false starts: 0x35, 0x49 breaks off at 0x77, where the request has 0x04, and
// the second 0x35 breaks off at 0x01. The search for the copy has to start afresh after both.
TEST_F(ExchangeTest, StrayBytesAheadOfTheCopyAreSkipped) {
  PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, true);
  // Noise that starts like the request, queued just ahead of the copy.
  sim.InjectReceived({0x35, kTag, 0x77, 0x35, 0x01}, Ms(NowMs()) + 1);
  EXPECT_EQ(Send(Request()), kExchangeReply);
  EXPECT_EQ(ReplyPayload(), kPayload);
}

TEST_F(ExchangeTest, AlteredCopyIsNoEcho) {
  PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, true);
  // The reply itself is intact and has arrived after about 15 ms, well inside the echo phase, so
  // kExchangeNoEcho shows that a bad copy outweighs a good reply.
  sim.AlterNextEcho(5, 0x01);
  const std::uint64_t start = NowMs();
  EXPECT_EQ(Send(Request()), kExchangeNoEcho);
  EXPECT_EQ(NowMs() - start, 102 + kReplyTimeoutMs + 2 + 20)
      << "the reply phase still runs its full timeout but may not accept the reply";
}

TEST_F(ExchangeTest, EchoModeOffOnAnEchoingLink) {
  struct Case {
    bool copyHoldsReplyStart;
    int expected;
  };
  // With echo mode off the copy comes in as unexpected bytes ahead of the reply. Without 0xAD they
  // are dropped and the reply is found; with 0xAD at index 17 the copy is taken for the start of a
  // reply and the real one is lost behind it.
  for (const Case c : {Case{false, kExchangeReply}, Case{true, kExchangeNoReply}}) {
    SCOPED_TRACE(c.copyHoldsReplyStart);
    PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, true);
    linkState.echoMode = false;
    EXPECT_EQ(Send(Request(c.copyHoldsReplyStart)), c.expected);
    if (c.expected == kExchangeReply) {
      EXPECT_EQ(ReplyPayload(), kPayload);
    }
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(ExchangeTest, StrayBytesAheadOfTheReplyAreDroppedButAPresenceStartIsNot) {
  for (std::uint8_t stray : {0x00, 0x35, 0xAC}) {
    SCOPED_TRACE(static_cast<int>(stray));
    PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, false);
    linkState.echoMode = false;
    // At 5 ms the request is still going out, so the strays come in before the reply, which starts
    // after about 12.4 ms.
    sim.InjectReceived({stray, stray}, Ms(NowMs()) + Ms(5));
    EXPECT_EQ(Send(Request()), stray == 0xAC ? kExchangeNoReply : kExchangeReply);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

// Each failed attempt counts once, as what failed it; the first attempt at a request is no
// retry, the next is.
TEST_F(ExchangeTest, EachFailedAttemptCountsOnceAsItsCause) {
  enum Cause { kNone, kBad, kMissing, kEcho };
  const std::vector<std::uint8_t> good = sim::BuildReplyFrame(kTag, kPayload);
  std::vector<std::uint8_t> damaged = good;
  // Byte 5 lies in the payload, so the frame keeps its length and tag but its content no longer
  // checks out.
  damaged[5] ^= 0x10;
  // The table fixes which cause wins when two apply. A damaged or foreign reply counts as bad even
  // if the copy was wrong too; a wrong copy counts as an echo mismatch where a good reply came
  // with it; with no reply the attempt counts as missing, whatever the copy did.
  const struct {
    const char* what;
    bool lineEchoes;
    bool echoMode;
    bool copyHoldsReplyStart;
    bool alterEcho;
    std::vector<std::vector<std::uint8_t>> answers;
    Cause cause;
  } cases[] = {
      {"good reply", true, true, false, false, {good}, kNone},
      {"damaged reply", true, true, false, false, {damaged}, kBad},
      {"reply of another tag",
       true,
       true,
       false,
       false,
       {sim::BuildReplyFrame(kTag + 1, kPayload)},
       kBad},
      {"only the copy comes back", true, true, false, false, {}, kMissing},
      {"nothing comes back", false, false, false, false, {}, kMissing},
      {"altered copy, good reply", true, true, false, true, {good}, kEcho},
      {"no copy on a line without echo, good reply", false, true, false, false, {good}, kEcho},
      {"no copy on a line without echo, damaged reply", false, true, false, false, {damaged}, kBad},
      {"unexpected copy hides a good reply", true, false, true, false, {good}, kEcho},
      {"unexpected copy, nothing behind it", true, false, true, false, {}, kMissing},
      {"unexpected copy, damaged reply behind it", true, false, true, false, {damaged}, kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlugAnswering(c.answers, c.lineEchoes);
    linkState.echoMode = c.echoMode;
    if (c.alterEcho) sim.AlterNextEcho(5, 0x01);
    // Counts are zeroed and the request begun once per case. BeginRequest is not repeated before
    // the second Send, which is why that one counts as a retry.
    linkState.health = LinkHealth{};
    BeginRequest(RequestKind::Record);
    Send(Request(c.copyHoldsReplyStart));
    const RequestCounts& counts = linkState.health[RequestKind::Record];
    EXPECT_EQ(counts.exchanges, 1u);
    EXPECT_EQ(counts.retries, 0u);
    EXPECT_EQ(counts.badReplies, c.cause == kBad ? 1u : 0u);
    EXPECT_EQ(counts.missingReplies, c.cause == kMissing ? 1u : 0u);
    EXPECT_EQ(counts.echoMismatches, c.cause == kEcho ? 1u : 0u);
    EXPECT_EQ(counts.bytesSent, 40u);
    if (c.cause == kNone) {
      // After the copy: the device's 2 ms and the reply's 9 bytes on the wire.
      EXPECT_GE(counts.longestWaitMs, 4u);
      EXPECT_LE(counts.longestWaitMs, 6u);
      // The copy counts as received too: 40 + 9 = 49 bytes.
      EXPECT_EQ(counts.bytesReceived, 40u + good.size());
    }
    Send(Request(c.copyHoldsReplyStart));
    EXPECT_EQ(counts.retries, 1u);
    EXPECT_EQ(linkState.health[RequestKind::Identity].exchanges, 0u) << "only the kind begun";
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

TEST_F(ExchangeTest, WrongTagRunsIntoTheTimeout) {
  PlugAnswering({sim::BuildReplyFrame(kTag + 1, kPayload)}, true);
  const std::uint64_t start = NowMs();
  EXPECT_EQ(Send(Request()), kExchangeNoReply);
  EXPECT_GT(NowMs() - start, kReplyTimeoutMs);
}

TEST_F(ExchangeTest, SecondOfTwoRepliesBackToBackIsDrainedByTheNextExchange) {
  std::vector<std::uint8_t> both = sim::BuildReplyFrame(kTag, {'R', '1'});
  const std::vector<std::uint8_t> second = sim::BuildReplyFrame(kTag, {'R', '2'});
  both.insert(both.end(), second.begin(), second.end());
  // Both frames go out as one answer and nothing more is queued, so a reply accepted by the second
  // Send could only be the leftover.
  PlugAnswering({both}, true);
  EXPECT_EQ(Send(Request()), kExchangeReply);
  EXPECT_TRUE(ReplyCodeIs('1'));
  EXPECT_EQ(Send(Request()), kExchangeNoReply) << "the leftover reply must not answer this one";
}

TEST_F(ExchangeTest, EachFailedWriteRaisesTheAdapterLostFlag) {
  PlugAnswering({}, true);
  sim.FailCall(sim::SimCall::Write, 2);
  EXPECT_EQ(Send(Request()), kExchangeNoEcho);
  EXPECT_EQ(Send(Request()), kExchangeNoEcho);
  EXPECT_EQ(linkState.adapterLost, 2);
}

// Whatever the line delivers, the reply count stays within the 4096-byte buffer.
TEST_F(ExchangeTest, AnyByteStreamStaysInsideTheBuffers) {
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    PlugAnswering({}, round % 2 == 0);
    // The line echoes in rounds 0, 2 and 4, echo mode is off in 0 and 3, and from round 3 on the
    // request fills the whole buffer. Short and long requests thus both meet a line that matches
    // the mode and one that does not.
    linkState.echoMode = round % 3 != 0;
    std::vector<std::uint8_t> noise(9000);
    for (std::uint8_t& b : noise)
      b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xAD : random());
    noise[0] = 0xAD;
    sim.InjectReceived(noise, Ms(NowMs()) + 1);
    std::vector<std::uint8_t> longest(kLinkBufferSize, 0x35);
    const int result = Send(round < 3 ? Request() : longest, 3000);
    EXPECT_NE(result, kExchangeReply);
    EXPECT_LE(linkState.replyCount, kLinkBufferSize);
    sim.UnplugDeviceAt(Ms(NowMs()));
  }
}

class WrappingClockExchangeTest : public ExchangeTest {
 protected:
  // Starts 31 ticks before the 32-bit counter returns to zero. An exchange takes about 35 ms, so
  // the wrap falls inside the first one.
  WrappingClockExchangeTest() { clock = VirtualClock(0xFFFFFFFFu - 30); }
};

TEST_F(WrappingClockExchangeTest, TickWrapDuringAnExchangeChangesNothing) {
  PlugAnswering({sim::BuildReplyFrame(kTag, kPayload)}, true);
  ASSERT_LT(TickCount(), 0xFFFFFFFFu);
  std::uint64_t start = NowMs();
  EXPECT_EQ(Send(Request()), kExchangeReply);
  EXPECT_LT(TickCount(), 100u) << "the tick counter has wrapped during the exchange";
  EXPECT_LE(NowMs() - start, 37u);

  // The one queued answer is used up, so this exchange, just after the wrap, has to last exactly
  // as long as it would on an unwrapped clock.
  sim.SetEcho(false);
  start = NowMs();
  EXPECT_EQ(Send(Request()), kExchangeNoEcho);
  EXPECT_EQ(NowMs() - start, 102 + kReplyTimeoutMs + 2 + 20);
}

}  // namespace
}  // namespace korvel
