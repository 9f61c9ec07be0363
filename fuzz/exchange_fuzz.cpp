// fuzz-exchange: Exchange on arbitrary timelines of received bytes and failing D2XX calls.
//
// Input: per exchange a setting byte (bit 0 echo mode, bit 1 the long timeout, bit 2 a
// request length of two bytes instead of one, bit 7 another exchange follows), the request
// length and bytes; the program's start tick and first reaction follow the first setting,
// and the driver reads one reaction per write.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/fuzz_program.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/reply_frame.h"
#include "sim/sim_adapter.h"

namespace korvel::fuzz {
namespace {

// The polling and the pause that closes every exchange, on top of the echo wait and timeout.
constexpr std::uint64_t kExchangeSlackMs = 30;
constexpr int kMaxExchanges = 3;

struct ExchangeSetting {
  bool echo;
  std::uint32_t timeout;
  std::vector<std::uint8_t> request;
  bool another;
};

ExchangeSetting ReadSetting(ScriptReader& script) {
  const std::uint8_t bits = script.U8();
  const std::size_t length =
      (bits & 0x04) ? 1 + script.U16() % kLinkBufferSize : 1 + std::size_t{script.U8()};
  return {(bits & 0x01) != 0, (bits & 0x02) ? kLongReplyTimeoutMs : kReplyTimeoutMs,
          script.Bytes(length), (bits & 0x80) != 0};
}

bool Contains(const std::uint8_t* begin, const std::uint8_t* end,
              const std::vector<std::uint8_t>& part) {
  return std::search(begin, end, part.begin(), part.end()) != end;
}

// A line that does nothing but return the request (in echo mode) and then one good reply
// with the request's tag in time: the exchange must take that reply.
bool OnlyAGoodReplyInTime(const TimelineDriver& driver, const ExchangeSetting& setting) {
  const Reaction& reaction = driver.LastReaction();
  if (!driver.QuietAtLastWrite() || reaction.flags != (setting.echo ? kEcho : 0)) return false;
  if (reaction.segments.size() != 1 || reaction.segments[0].kind != SegmentKind::Reply) {
    return false;
  }
  const Segment& reply = reaction.segments[0];
  if (setting.request.size() < 2 || (reply.tag != 0 && reply.tag != setting.request[1])) {
    return false;
  }
  if (setting.echo && (reaction.echoDelayMs > kEchoWaitMs || reply.gapMs < reaction.echoDelayMs)) {
    return false;
  }
  const bool split = reply.splitAt % (reply.bytes.size() + kMinReplyLength) != 0;
  return reply.gapMs + (split ? reply.splitGapMs : 0) <= setting.timeout;
}

void RunExchange(FuzzProgram& program, const ExchangeSetting& setting) {
  TimelineDriver& driver = program.driver;
  const std::size_t writesBefore = driver.Writes().size();
  const int lostBefore = linkState.adapterLost;
  const std::uint64_t start = program.ElapsedMs();

  linkState.echoMode = setting.echo;
  StageRequest(setting.request.data(), static_cast<std::uint32_t>(setting.request.size()));
  const int result = Exchange(setting.timeout);

  FUZZ_CHECK(result == kExchangeReply || result == kExchangeNoEcho || result == kExchangeNoReply);
  FUZZ_CHECK(result != kExchangeNoEcho || setting.echo);
  FUZZ_CHECK(program.ElapsedMs() - start <= setting.timeout + kEchoWaitMs + kExchangeSlackMs);
  FUZZ_CHECK(driver.Writes().size() == writesBefore + 1);
  FUZZ_CHECK(driver.Writes().back() == setting.request);
  const bool writeFailed = (driver.LastReaction().flags & kWriteFails) != 0;
  FUZZ_CHECK(linkState.adapterLost == lostBefore + (writeFailed ? 1 : 0));
  FUZZ_CHECK(linkState.replyCount <= kLinkBufferSize);

  const std::vector<std::uint8_t>& delivered = driver.Delivered();
  const std::uint8_t* sinceWrite = delivered.data() + driver.DeliveredAtLastWrite();
  const std::uint8_t* end = delivered.data() + delivered.size();
  const std::uint8_t* replyStart = end;
  if (result == kExchangeReply) {
    // The reply is a good frame with the request's tag, and the last bytes read.
    FUZZ_CHECK(linkState.replyCount >= kMinReplyLength);
    FUZZ_CHECK(linkState.reply[1] == linkState.request[1]);
    const std::vector<std::uint8_t> frame = sim::BuildReplyFrame(
        linkState.reply[1], {linkState.reply + 3, linkState.reply + linkState.replyCount - 2});
    FUZZ_CHECK(frame.size() == linkState.replyCount);
    FUZZ_CHECK(static_cast<std::size_t>(end - sinceWrite) >= frame.size());
    replyStart = end - frame.size();
    FUZZ_CHECK(std::equal(frame.begin(), frame.end(), replyStart));
  }
  // In echo mode nothing counts before the request has come back.
  if (setting.echo && result != kExchangeNoEcho) {
    FUZZ_CHECK(Contains(sinceWrite, replyStart, setting.request));
  }
  if (OnlyAGoodReplyInTime(driver, setting)) {
    const std::vector<std::uint8_t>& payload = driver.LastReaction().segments[0].bytes;
    FUZZ_CHECK(result == kExchangeReply);
    FUZZ_CHECK(linkState.replyCount == payload.size() + kMinReplyLength);
    FUZZ_CHECK(std::equal(payload.begin(), payload.end(), linkState.reply + 3));
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  ScriptReader script(data, size);
  ExchangeSetting setting = ReadSetting(script);
  FuzzProgram program(script);
  for (int exchange = 0;; ++exchange) {
    RunExchange(program, setting);
    if (!setting.another || exchange + 1 == kMaxExchanges) break;
    setting = ReadSetting(script);
  }
  return 0;
}
