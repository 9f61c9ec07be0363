#include "link/presence.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "link/link_state.h"
#include "link/reply_frame.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr std::uint8_t kPresenceProbe[] = {0x35, 0x3A, 0xF0, 0x01, 0x64};
constexpr std::uint8_t kPresenceReplyTag = 0x3A;
constexpr std::uint32_t kScanBufferSize = 260;
constexpr std::uint32_t kProbeWaitMs = 20;
constexpr std::uint32_t kAwaitProbeWaitMs = 6;
constexpr int kRepliesNeeded = 4;
constexpr std::uint32_t kNoticeIntervalMs = 500;
constexpr std::uint32_t kAttemptMs = 2500;
constexpr char kSpinner[] = {'/', '-', '\\', '|'};

// One read of what is queued, at most 260 bytes; the count read, 0 on any failure.
std::uint32_t ReadQueued(std::uint8_t* buffer) {
  std::uint32_t rxQueue = 0;
  std::uint32_t txQueue = 0;
  std::uint32_t eventStatus = 0;
  if (FT_GetStatus(linkState.adapterHandle, &rxQueue, &txQueue, &eventStatus) != FT_OK ||
      rxQueue == 0) {
    return 0;
  }
  std::uint32_t got = 0;
  const std::uint32_t wanted = rxQueue < kScanBufferSize ? rxQueue : kScanBufferSize;
  if (FT_Read(linkState.adapterHandle, buffer, wanted, &got) != FT_OK) return 0;
  return got;
}

// Presence replies found in one read; a pair split between two reads is not counted.
int CountPresenceReplies(const std::uint8_t* bytes, std::uint32_t count) {
  int found = 0;
  // Written as i + 1 < count so that a count of 0 ends the loop at once, where count - 1 would
  // wrap.
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] == kPresenceStart && bytes[i + 1] == kPresenceReplyTag) ++found;
  }
  return found;
}

void StageProbe() {
  std::memcpy(linkState.request, kPresenceProbe, sizeof kPresenceProbe);
  linkState.requestLength = sizeof kPresenceProbe;
}

std::uint32_t SendStagedProbe() {
  std::uint32_t written = 0;
  FT_Write(linkState.adapterHandle, linkState.request, linkState.requestLength, &written);
  return written;
}

// The probe's answer time, `milliseconds` from now, waited out on the line: the read after it
// takes what came by then, as after a pause, but a wait that nothing ended asks nothing more.
void AwaitAnswerTime(std::uint32_t milliseconds) {
  const std::uint32_t start = TickCount();
  for (std::uint32_t waited = 0; waited < milliseconds;
       waited = static_cast<std::uint32_t>(TickCount() - start)) {
    AwaitReceived(linkState.adapterHandle, kScanBufferSize, milliseconds - waited);
  }
}

std::uint32_t Purge() {
  std::uint8_t buffer[kScanBufferSize];
  std::uint32_t total = 0;
  for (std::uint32_t got = ReadQueued(buffer); got != 0; got = ReadQueued(buffer)) total += got;
  return total;
}

// One probe of `sent` bytes and the read after it: answered when it held a presence reply,
// missing when it held nothing but (part of) the probe's own copy, bad otherwise.
void CountProbe(std::uint32_t sent, const std::uint8_t* bytes, std::uint32_t count, int replies) {
  RequestCounts& counts = linkState.health[RequestKind::Probe];
  ++counts.exchanges;
  counts.bytesSent += sent;
  counts.bytesReceived += count;
  // The length test comes first and keeps the comparison inside the five probe bytes. A count of 0
  // compares equal, so silence is missing; 35 3A alone is missing too, while a sixth byte without
  // a presence reply makes it bad.
  const bool onlyCopy =
      count <= sizeof kPresenceProbe && std::memcmp(bytes, kPresenceProbe, count) == 0;
  if (replies > 0) return;
  ++(onlyCopy ? counts.missingReplies : counts.badReplies);
}

void ShowReconnectNotice() {
  // Steps before it draws, so the first notice after program start shows '-' and the fourth '/'.
  linkState.spinnerIndex = (linkState.spinnerIndex + 1) % 4;
  char text[kStatusLineSize];
  std::snprintf(text, sizeof text, "Reconnect device please. (%c)",
                kSpinner[linkState.spinnerIndex]);
  SetLiveLine(text);
}

bool AdapterAnswers() {
  FT_DEVICE type = 0;
  std::uint32_t id = 0;
  char serialNumber[260];
  char description[260];
  return FT_GetDeviceInfo(linkState.adapterHandle, &type, &id, serialNumber, description,
                          nullptr) == FT_OK;
}

}  // namespace

void PurgeReceive() {
  Purge();
}

int ProbeOnce() {
  const std::uint32_t purged = Purge();
  StageProbe();
  const std::uint32_t sent = SendStagedProbe();
  AwaitAnswerTime(kProbeWaitMs);
  std::uint8_t buffer[kScanBufferSize];
  const std::uint32_t count = ReadQueued(buffer);
  const int replies = CountPresenceReplies(buffer, count);
  CountProbe(sent, buffer, count, replies);
  linkState.health[RequestKind::Probe].bytesReceived += purged;
  return replies > 0 ? 0 : 1;
}

int AwaitDevice() {
  std::uint32_t noticeTimer = TickCount();
  const std::uint32_t start = TickCount();
  PurgeReceive();
  StageProbe();
  int found = 0;
  // The probes before the first that brings anything back met no device: not counted.
  bool counting = false;
  for (;;) {
    const std::uint32_t sent = SendStagedProbe();
    AwaitAnswerTime(kAwaitProbeWaitMs);
    std::uint8_t buffer[kScanBufferSize];
    const std::uint32_t count = ReadQueued(buffer);
    const int replies = CountPresenceReplies(buffer, count);
    counting = counting || count > 0;
    if (counting) CountProbe(sent, buffer, count, replies);
    for (int reply = replies; reply > 0; --reply) {
      noticeTimer = TickCount();
      if (++found == kRepliesNeeded) {
        linkState.health[RequestKind::Probe].bytesReceived += Purge();
        return 0;
      }
    }
    if (static_cast<std::uint32_t>(TickCount() - noticeTimer) >= kNoticeIntervalMs) {
      noticeTimer += kNoticeIntervalMs;
      ShowReconnectNotice();
    }
    if (!AdapterAnswers()) linkState.adapterLost = 1;
    if (static_cast<std::uint32_t>(TickCount() - start) >= kAttemptMs ||
        linkState.adapterLost != 0) {
      return 1;
    }
  }
}

int SearchDevice(int attempts) {
  AddLine("Device searching...");
  int result = AwaitDevice();
  while (result != 0) {
    // Counts down after a failed attempt, so 3 allows three attempts, and 0 or less still had the
    // first.
    if (--attempts <= 0) {
      AddLine("Device not detected.");
      return result;
    }
    result = AwaitDevice();
  }
  AddLine(kDeviceDetectedLine);
  return 0;
}

}  // namespace korvel
