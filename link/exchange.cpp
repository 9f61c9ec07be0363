#include "link/exchange.h"

#include <cstring>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "link/link_state.h"
#include "link/reply_frame.h"

namespace korvel {
namespace {

constexpr std::uint32_t kExchangeEndPauseMs = 20;

RequestCounts& Counts() {
  return linkState.health[linkState.requestKind];
}

std::uint32_t QueuedBytes() {
  std::uint32_t rxQueue = 0;
  std::uint32_t txQueue = 0;
  std::uint32_t eventStatus = 0;
  if (FT_GetStatus(linkState.adapterHandle, &rxQueue, &txQueue, &eventStatus) != FT_OK) return 0;
  return rxQueue;
}

void Drain(std::uint8_t* scratch) {
  for (;;) {
    std::uint32_t count = QueuedBytes();
    if (count == 0) return;
    if (count > kLinkBufferSize) count = kLinkBufferSize;
    std::uint32_t got = 0;
    if (FT_Read(linkState.adapterHandle, scratch, count, &got) != FT_OK || got == 0) return;
    Counts().bytesReceived += got;
  }
}

// Every byte an exchange received after the drain, in both phases, for the counts alone.
struct Heard {
  std::uint8_t bytes[2 * kLinkBufferSize];
  std::uint32_t count = 0;
};

// What one look at the receive queue took from it.
struct Received {
  std::uint32_t count = 0;
  bool emptied = false;  // it took every byte that was queued
};

// One read of what is queued, at most `most` bytes: a phase asks for no more than it can take
// before its frame could complete, so that it never consumes a byte that follows it.
Received ReceiveUpTo(std::uint8_t* scratch, std::uint32_t most, Heard* heard) {
  const std::uint32_t queued = QueuedBytes();
  if (queued == 0) return {};
  const std::uint32_t wanted = queued < most ? queued : most;
  std::uint32_t got = 0;
  if (FT_Read(linkState.adapterHandle, scratch, wanted, &got) != FT_OK || got == 0) return {};
  Counts().bytesReceived += got;
  for (std::uint32_t i = 0; i < got && heard->count < sizeof heard->bytes; ++i) {
    heard->bytes[heard->count++] = scratch[i];
  }
  return {got, got == queued};
}

// A phase that began at `start` looks at the queue until a tick more than `limit` ms later,
// the last look, and then takes one byte at most.
bool IsLastLook(std::uint32_t start, std::uint32_t t, std::uint32_t limit) {
  return static_cast<std::uint32_t>(t - start) > limit;
}

// Waits for `bytes` more, or until the tick of the last look: the wake that a pause of 1 ms
// after each empty look gave, brought forward to the bytes' arrival.
void AwaitMore(std::uint32_t start, std::uint32_t t, std::uint32_t limit, std::uint32_t bytes) {
  const std::uint32_t elapsed = t - start;
  AwaitReceived(linkState.adapterHandle, bytes, elapsed > limit ? 1 : limit + 1 - elapsed);
}

// The echo phase: true once the last request-length bytes received are the request.
bool AwaitEcho(std::uint8_t* scratch, Heard* heard) {
  std::uint8_t* reply = linkState.reply;
  const std::uint32_t length = linkState.requestLength;
  const std::uint32_t start = TickCount();
  for (;;) {
    const std::uint32_t t = TickCount();
    const bool lastLook = IsLastLook(start, t, kEchoWaitMs);
    // The copy cannot complete before the bytes it still lacks have come.
    const std::uint32_t lacking = length - linkState.replyCount;
    const Received received = ReceiveUpTo(scratch, lastLook ? 1 : lacking, heard);
    for (std::uint32_t i = 0; i < received.count; ++i) {
      const std::uint8_t byte = scratch[i];
      if (linkState.replyCount < kLinkBufferSize) reply[linkState.replyCount++] = byte;
      if (linkState.replyCount == 1 && byte != linkState.request[0]) linkState.replyCount = 0;
      if (linkState.replyCount == length) {
        if (std::memcmp(reply, linkState.request, length) == 0) return true;
        std::memmove(reply, reply + 1, length - 1);
        --linkState.replyCount;
      }
    }
    if (received.count == 0 || (received.emptied && !lastLook)) {
      AwaitMore(start, t, kEchoWaitMs, length - linkState.replyCount);
    }
    if (lastLook) return false;
  }
}

// How many bytes the frame begun lacks before it could complete: its first five, then its
// length; 0 once it is past that and can no longer complete.
std::uint32_t BytesTheFrameLacks() {
  const std::uint32_t count = linkState.replyCount;
  if (count < 3) return kMinReplyLength - count;
  const std::uint32_t length = linkState.reply[2] + kMinReplyLength;
  return count < length ? length - count : 0;
}

// The reply phase: gathers bytes until a good frame with the request's tag completes (only
// while `acceptReply`) or the timeout passes. It never resynchronises once a frame has begun.
bool AwaitReply(std::uint8_t* scratch, std::uint32_t timeout, bool acceptReply, Heard* heard) {
  std::uint8_t* reply = linkState.reply;
  const std::uint32_t start = TickCount();
  for (;;) {
    const std::uint32_t t = TickCount();
    const bool lastLook = IsLastLook(start, t, timeout);
    const std::uint32_t lacking = acceptReply ? BytesTheFrameLacks() : 0;
    const std::uint32_t most = lastLook ? 1 : lacking != 0 ? lacking : kLinkBufferSize;
    const Received received = ReceiveUpTo(scratch, most, heard);
    for (std::uint32_t i = 0; i < received.count; ++i) {
      const std::uint8_t byte = scratch[i];
      ++linkState.replyBytesHeard;
      if (linkState.replyCount < kLinkBufferSize) reply[linkState.replyCount++] = byte;
      if (linkState.replyCount == 1 && byte != kPresenceStart && byte != kReplyStart) {
        linkState.replyCount = 0;
      }
      if (acceptReply && linkState.replyCount >= kMinReplyLength &&
          reply[1] == linkState.request[1] && ValidateReply() == kReplyGood) {
        DescrambleReply();
        return true;
      }
    }
    if (received.count == 0 || (received.emptied && !lastLook)) {
      const std::uint32_t stillLacking = acceptReply ? BytesTheFrameLacks() : 0;
      AwaitMore(start, t, timeout, stillLacking != 0 ? stillLacking : 1);
    }
    if (lastLook) return false;
  }
}

bool StartsWithCopy(const Heard& heard) {
  const std::uint32_t length = linkState.requestLength;
  return heard.count >= length && std::memcmp(heard.bytes, linkState.request, length) == 0;
}

// Nothing came but (the start of) the request's own copy, as a line that returns what is sent
// brings when the device says nothing.
bool OnlyCopy(const Heard& heard) {
  return heard.count <= linkState.requestLength &&
         std::memcmp(heard.bytes, linkState.request, heard.count) == 0;
}

// A good frame with the request's tag is somewhere among the bytes heard.
bool HeardGoodFrame(const Heard& heard) {
  for (std::uint32_t at = 0; at + kMinReplyLength <= heard.count; ++at) {
    const std::uint8_t* frame = heard.bytes + at;
    const std::uint32_t length = frame[2] + kMinReplyLength;
    if (frame[0] == kReplyStart && frame[1] == linkState.request[1] && at + length <= heard.count &&
        ValidateFrame(frame, length) == kReplyGood) {
      return true;
    }
  }
  return false;
}

// A failed attempt in one of three: nothing came back (missing); the echo was not what the
// attempt expected while its reply was good (echo mismatch); the reply came damaged (bad).
void CountFailedAttempt(RequestCounts& counts, const Heard& heard, bool echoSeen) {
  // Expected and absent, or not expected and back in front of the reply.
  const bool echoFailed = linkState.echoMode ? !echoSeen : StartsWithCopy(heard);
  if (OnlyCopy(heard)) {
    ++counts.missingReplies;
  } else if (echoFailed && HeardGoodFrame(heard)) {
    ++counts.echoMismatches;
  } else {
    ++counts.badReplies;
  }
}

}  // namespace

void StageRequest(const std::uint8_t* bytes, std::uint32_t n) {
  std::memcpy(linkState.request, bytes, n);
  linkState.requestLength = n;
}

int Exchange(std::uint32_t timeout) {
  std::uint8_t scratch[kLinkBufferSize];
  RequestCounts& counts = Counts();
  if (++linkState.requestAttempts > 1) ++counts.retries;
  int result = kExchangeNoEcho;

  Drain(scratch);
  std::uint32_t written = 0;
  if (FT_Write(linkState.adapterHandle, linkState.request, linkState.requestLength, &written) !=
      FT_OK) {
    ++linkState.adapterLost;
  }
  counts.bytesSent += written;

  linkState.replyCount = 0;
  linkState.replyBytesHeard = 0;
  Heard heard;
  const bool echoSeen = linkState.echoMode ? AwaitEcho(scratch, &heard) : false;
  if (!linkState.echoMode || echoSeen) {
    linkState.replyCount = 0;
    result = kExchangeNoReply;
  }
  const std::uint32_t requestEnd = TickCount();
  if (AwaitReply(scratch, timeout, result == kExchangeNoReply, &heard)) {
    result = kExchangeReply;
    const std::uint32_t wait = TickCount() - requestEnd;
    if (wait > counts.longestWaitMs) counts.longestWaitMs = wait;
  } else {
    CountFailedAttempt(counts, heard, echoSeen);
  }

  Pause(kExchangeEndPauseMs);
  return result;
}

bool ReplyCodeIs(char digit) {
  return linkState.replyCount >= kMinReplyLength + 2 && linkState.reply[3] == 'R' &&
         linkState.reply[4] == static_cast<std::uint8_t>(digit);
}

}  // namespace korvel
