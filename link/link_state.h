// The state of the link to the device, touched only by the worker thread.
#pragma once

#include <cstdint>

#include "adapter/d2xx.h"
#include "link/link_health.h"

namespace korvel {

constexpr std::uint32_t kLinkBufferSize = 4096;
constexpr std::uint32_t kDeferredRecordBufferSize = 4120;

struct LinkState {
  FT_HANDLE adapterHandle = nullptr;
  // On: the link returns every byte sent, ahead of the reply. Written only by ReadIdentity.
  bool echoMode = true;
  // Nonzero once the adapter is gone: Exchange adds 1 per failed write, AwaitDevice sets 1.
  int adapterLost = 0;

  std::uint8_t request[kLinkBufferSize] = {};
  std::uint32_t requestLength = 0;
  std::uint8_t reply[kLinkBufferSize] = {};
  std::uint32_t replyCount = 0;
  // Every byte the reply phase of the last exchange received, kept or dropped: whether the
  // device sent anything at all, which a damaged reply does and silence does not.
  std::uint32_t replyBytesHeard = 0;

  // The counts of the session in progress, and the request its exchanges are attempts at.
  LinkHealth health;
  RequestKind requestKind = RequestKind::Identity;
  std::uint32_t requestAttempts = 0;

  std::uint8_t deferredRecord[kDeferredRecordBufferSize] = {};
  std::uint32_t deferredRecordLength = 0;

  // Index of the reconnect notice's spinner character; lives as long as the program.
  int spinnerIndex = 0;
};

extern LinkState linkState;

// Back to the state at program start.
void ResetLinkState();

}  // namespace korvel
