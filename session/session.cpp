#include "session/session.h"

#include <cstdio>
#include <cstring>

#include "adapter/adapter.h"
#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "link/link_health.h"
#include "link/link_state.h"
#include "link/presence.h"
#include "session/identity.h"
#include "session/programming.h"
#include "session/session_facts.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kBridgeAttempts = 3;
constexpr std::uint32_t kAfterBreakPauseMs = 200;
constexpr std::uint32_t kErrorPauseMs = 2000;
constexpr std::uint32_t kDisconnectPollMs = 100;
constexpr int kUnansweredProbesNeeded = 3;
constexpr std::size_t kPendingLineSize = 260;
constexpr std::size_t kSupportedLineLimit = 80;

// Appends to a zero-terminated text in a buffer of `size` bytes, cutting what does not fit.
void Append(char* text, std::size_t size, const char* piece) {
  const std::size_t used = std::strlen(text);
  std::snprintf(text + used, size - used, "%s", piece);
}

void ShowUnsupportedDevice() {
  char message[kMessageTextSize] = "";
  char identity[35];
  FormatIdentity(identity);
  Append(message, sizeof message, "Firmware for your device is not included.");
  Append(message, sizeof message, "\r\n");
  Append(message, sizeof message, "Your device:");
  Append(message, sizeof message, " ");
  Append(message, sizeof message, identity);
  Append(message, sizeof message, "\r\n\r\n");
  Append(message, sizeof message, "Supported devices:");
  Append(message, sizeof message, "\r\n");
  FormatSupportedList(message);
  ShowMessageBox(message, "Unsupported device", MessageBoxKind::Error);
}

// For the account of the session only: the session does not depend on it.
void NoteAdapterSerial() {
  FT_DEVICE type = 0;
  std::uint32_t id = 0;
  char serialNumber[kSerialNumberSize] = "";
  char description[64] = "";
  if (FT_GetDeviceInfo(linkState.adapterHandle, &type, &id, serialNumber, description, nullptr) ==
      FT_OK) {
    std::snprintf(sessionFacts.adapterSerial, sizeof sessionFacts.adapterSerial, "%s",
                  serialNumber);
  }
}

void CloseAdapter() {
  if (linkState.adapterHandle != nullptr) FT_Close(linkState.adapterHandle);
  linkState.adapterHandle = nullptr;
}

// Returns once three presence probes in a row have gone unanswered.
void AwaitDisconnect() {
  int unanswered = 0;
  while (unanswered < kUnansweredProbesNeeded) {
    Pause(kDisconnectPollMs);
    for (unanswered = 0; unanswered < kUnansweredProbesNeeded; ++unanswered) {
      if (ProbeOnce() == 0) break;
    }
  }
}

}  // namespace

int RequestBridge() {
  const StoredRequest& request = BridgeRequest();
  StageRequest(request.Frame(), request.FrameLength());
  BeginRequest(RequestKind::Bridge);
  bool answerHeard = false;
  for (int attempt = 0; attempt < kBridgeAttempts; ++attempt) {
    // A device that took the request but whose answer was lost is forwarding already, and
    // the retry would reach the device behind it; the break ends the forwarding. The pause
    // lets the rest of a damaged or late answer go by; after silence none is on its way.
    if (attempt > 0) {
      SendBreak(RequestKind::Bridge);
      if (linkState.replyBytesHeard > 0) Pause(kAfterBreakPauseMs);
    }
    if (Exchange(kReplyTimeoutMs) == kExchangeReply) return 0;
    answerHeard = answerHeard || linkState.replyBytesHeard > 0;
  }
  // A device without a bridge stays silent; one that answered, however garbled, may be
  // forwarding to a device the ordinary pass would never reach.
  return answerHeard ? kSessionBridgeUnknown : kSessionBridgeRefused;
}

void FormatSupportedList(char* text) {
  const FirmwareCatalogue& catalogue = ActiveCatalogue();
  char pending[kPendingLineSize] = "";
  bool listed = false;
  for (const ImageSlot& slot : catalogue.slots) {
    if (slot.name == nullptr || ReadImageHeader(slot.image).marker != kMarkerUsable) continue;
    if (listed) {
      if (std::strlen(pending) <= kSupportedLineLimit) {
        Append(pending, sizeof pending, ", ");
      } else {
        Append(pending, sizeof pending, ",\r\n");
        Append(text, kMessageTextSize, pending);
        pending[0] = '\0';
      }
    }
    const std::uint16_t variant = ReadImageHeader(slot.image).H;
    char entry[kPendingLineSize];
    std::snprintf(entry, sizeof entry, "%s (H:%02X%02X)", slot.name, variant >> 8, variant & 0xFF);
    Append(pending, sizeof pending, entry);
    listed = true;
  }
  Append(text, kMessageTextSize, pending);
}

int RunSession() {
  AcquireAdapter();
  NoteAdapterSerial();
  ConfigureLink();
  SendBreak(RequestKind::Probe);
  int r = SearchDevice(10);
  if (r != 0) return r;
  NoteDeviceFound();
  r = ReadIdentity();
  if (r != 0) return r;
  sessionFacts.identityRead = true;
  sessionFacts.firstIdentity = deviceIdentity;
  PrintIdentity();

  r = RequestBridge();
  if (r == kSessionBridgeUnknown) {
    AddLine(kBridgeUnknownLine);
    return r;
  }
  const bool bridge = r == 0;
  sessionFacts.bridgePass = bridge;
  if (bridge) {
    AddLine("Bridge mode activated");
    r = SearchDevice(1);
    if (r != 0) return r;
    r = ReadIdentity();
    if (r != 0) return r;
    PrintIdentity();
    linkState.deferredRecordLength = 0;
    r = ProgramImage();
    // A device behind the bridge that is up to date needs nothing; the bridge itself may.
    if (r != 0 && r != kSessionUpToDate) return r;
    if (r == 0) {
      r = ReadIdentity();
      if (r != 0) return r;
      PrintIdentity();
      sessionFacts.finalRecordUnderway = true;
      r = SendDeferredRecord();
      if (r != 0) return r;
      sessionFacts.finalRecordUnderway = false;  // the device behind the bridge holds its image
    }
  }

  // Ends any forwarding the bridge request began.
  SendBreak(RequestKind::Bridge);
  Pause(kAfterBreakPauseMs);
  r = ReadIdentity();
  if (r != 0) return r;
  if (bridge) PrintIdentity();

  linkState.deferredRecordLength = 0;
  r = ProgramImage();
  if (r == kSessionNoImage) {
    ShowUnsupportedDevice();
    return r;
  }
  if (r != 0) return r;
  r = ReadIdentity();
  if (r != 0) return r;
  sessionFacts.finalIdentityRead = true;
  sessionFacts.finalLevel = deviceIdentity.S;
  PrintIdentity();
  sessionFacts.finalRecordUnderway = true;
  return SendDeferredRecord();
}

int WorkerMain(void* /*parameter*/) {
  for (;;) {
    BeginSessionFacts();
    const int r = RunSession();
    if (r == kSessionNoDevice) {
      EndSessionFacts(r);
      continue;
    }
    if (r == kSessionDone) {
      AddLine("");
      AddLine(kUpdateDoneLine);
      AddLine("Disconnect device please.");
      CloseAdapter();
      EndSessionFacts(r);
      if (ShowMessageBox("Update another device?", "Update done o.k.", MessageBoxKind::Question) ==
          MessageBoxAnswer::Yes) {
        continue;
      }
      PostExit();
      return 0;
    }
    AddLine(kUpdateErrorLine);
    EndSessionFacts(r);
    Pause(kErrorPauseMs);
    AwaitDisconnect();
    CloseAdapter();
  }
}

}  // namespace korvel
