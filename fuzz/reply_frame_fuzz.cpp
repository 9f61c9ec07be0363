// fuzz-reply-frame: the reply check and the descrambling on arbitrary received bytes.
//
// The input is taken twice: as the bytes of a received frame, and as a tag and payload that
// the bootloader frames. Everything in the reply buffer past the reply count is poisoned, so
// any look beyond the received bytes is caught.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/reply_frame.h"
#include "sim/sim_adapter.h"

namespace korvel::fuzz {
namespace {

constexpr std::size_t kMaxPayload = 0xFF;

class ReceivedReply {
 public:
  explicit ReceivedReply(const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), linkState.reply);
    linkState.replyCount = static_cast<std::uint32_t>(bytes.size());
    ASAN_POISON_MEMORY_REGION(linkState.reply + bytes.size(), kLinkBufferSize - bytes.size());
  }
  ~ReceivedReply() { ASAN_UNPOISON_MEMORY_REGION(linkState.reply, kLinkBufferSize); }
  ReceivedReply(const ReceivedReply&) = delete;
  ReceivedReply& operator=(const ReceivedReply&) = delete;
};

std::vector<std::uint8_t> DescrambledPayload() {
  return {linkState.reply + 3, linkState.reply + linkState.replyCount - 2};
}

// A received frame that passes the check is one the bootloader could have sent: framing its
// descrambled payload again gives the same bytes.
void CheckReceived(const std::vector<std::uint8_t>& bytes) {
  const ReceivedReply reply(bytes);
  const int check = ValidateReply();
  FUZZ_CHECK(check >= kReplyGood && check <= kReplyBadCrc);
  ReplyCodeIs('8');
  if (check != kReplyGood) return;
  FUZZ_CHECK(bytes.size() >= kMinReplyLength && bytes.size() - kMinReplyLength <= kMaxPayload);
  DescrambleReply();
  FUZZ_CHECK(sim::BuildReplyFrame(bytes[1], DescrambledPayload()) == bytes);
}

// A frame the bootloader built passes and descrambles to its payload; with any one byte
// changed it is refused, as the CRC-16 sees every error within 16 bits.
void CheckFramed(std::uint8_t tag, const std::vector<std::uint8_t>& payload, std::uint8_t position,
                 std::uint8_t flip) {
  const std::vector<std::uint8_t> frame = sim::BuildReplyFrame(tag, payload);
  {
    const ReceivedReply reply(frame);
    FUZZ_CHECK(ValidateReply() == kReplyGood);
    DescrambleReply();
    FUZZ_CHECK(DescrambledPayload() == payload);
    const char digit = payload.size() >= 2 ? static_cast<char>(payload[1]) : '8';
    FUZZ_CHECK(ReplyCodeIs(digit) == (payload.size() >= 2 && payload[0] == 'R'));
  }
  std::vector<std::uint8_t> changed = frame;
  changed[position % changed.size()] ^= flip != 0 ? flip : 0xFF;
  const ReceivedReply reply(changed);
  FUZZ_CHECK(ValidateReply() != kReplyGood);
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  const std::size_t received = std::min<std::size_t>(size, kLinkBufferSize);
  fuzz::CheckReceived({data, data + received});
  if (size >= 3) {
    const std::size_t payload = std::min(size - 3, fuzz::kMaxPayload);
    fuzz::CheckFramed(data[0], {data + 3, data + 3 + payload}, data[1], data[2]);
  }
  return 0;
}
