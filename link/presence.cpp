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
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] == kPresenceStart && bytes[i + 1] == kPresenceReplyTag) ++found;
  }
  return found;
}

void StageProbe() {
  std::memcpy(linkState.request, kPresenceProbe, sizeof kPresenceProbe);
  linkState.requestLength = sizeof kPresenceProbe;
}

void SendStagedProbe() {
  std::uint32_t written = 0;
  FT_Write(linkState.adapterHandle, linkState.request, linkState.requestLength, &written);
}

void ShowReconnectNotice() {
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
  std::uint8_t buffer[kScanBufferSize];
  while (ReadQueued(buffer) != 0) {
  }
}

int ProbeOnce() {
  PurgeReceive();
  StageProbe();
  SendStagedProbe();
  Pause(kProbeWaitMs);
  std::uint8_t buffer[kScanBufferSize];
  const std::uint32_t count = ReadQueued(buffer);
  return CountPresenceReplies(buffer, count) > 0 ? 0 : 1;
}

int AwaitDevice() {
  std::uint32_t noticeTimer = TickCount();
  const std::uint32_t start = TickCount();
  PurgeReceive();
  StageProbe();
  int found = 0;
  for (;;) {
    SendStagedProbe();
    Pause(kAwaitProbeWaitMs);
    std::uint8_t buffer[kScanBufferSize];
    const std::uint32_t count = ReadQueued(buffer);
    for (int reply = CountPresenceReplies(buffer, count); reply > 0; --reply) {
      noticeTimer = TickCount();
      if (++found == kRepliesNeeded) {
        PurgeReceive();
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
