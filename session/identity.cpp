#include "session/identity.h"

#include <cstdio>

#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "link/link_health.h"
#include "link/link_state.h"
#include "link/presence.h"
#include "session/session_facts.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kIdentityAttempts = 5;
// The identity fields end at reply byte 19, so a shorter payload did not carry them all.
constexpr std::uint32_t kIdentityPayloadBytes = 17;

std::uint32_t ReplyWord(int position) {
  return linkState.reply[position] + 256u * linkState.reply[position + 1];
}

bool IsIdentityReply() {
  return ReplyCodeIs('1') && linkState.reply[2] >= kIdentityPayloadBytes;
}

}  // namespace

DeviceIdentity deviceIdentity;

int ReadIdentity() {
  linkState.echoMode = true;
  const StoredRequest& request = IdentityRequest();
  BeginRequest(RequestKind::Identity);
  for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
    StageRequest(request.Frame(), request.FrameLength());
    if (Exchange(kReplyTimeoutMs) == kExchangeReply) {
      if (IsIdentityReply()) {
        deviceIdentity =
            DeviceIdentity{ReplyWord(6), ReplyWord(9), ReplyWord(12), ReplyWord(15), ReplyWord(18)};
        return 0;
      }
      CountWrongAnswer();
    }
    linkState.echoMode = !linkState.echoMode;
    ProbeOnce();
  }
  deviceIdentity = DeviceIdentity{};
  AddLine("Error_GetDeviceInfo !!!");
  return kIdentityNotRead;
}

void FormatIdentity(char* text) {
  // Each field holds a 16-bit value, so the text is at most 34 characters.
  const auto field = [](std::uint32_t value) { return static_cast<std::uint16_t>(value); };
  std::snprintf(text, 35, "(%05u:%05u) H:%04X B:%04X S:%04X", field(deviceIdentity.X),
                field(deviceIdentity.Y), field(deviceIdentity.H), field(deviceIdentity.B),
                field(deviceIdentity.S));
}

void PrintIdentity() {
  if (deviceIdentity.H == 0) return;
  char identity[35];
  FormatIdentity(identity);
  char line[kStatusLineSize];
  std::snprintf(line, sizeof line, "ID %s", identity);
  AddLine(line);
}

int SelectImage() {
  const FirmwareCatalogue& catalogue = ActiveCatalogue();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const ImageSlot& entry = catalogue.slots[slot];
    if (entry.image.bytes == nullptr) continue;
    const ImageHeader header = ReadImageHeader(entry.image);
    if (header.marker == kMarkerSwitchedOff) continue;
    if (header.marker != kMarkerUsable) {
      char line[kStatusLineSize];
      std::snprintf(line, sizeof line, "Error - pu[0]!=0x01 (%02X)", header.marker);
      AddLine(line);
      continue;
    }
    if (deviceIdentity.H != header.H || deviceIdentity.B != header.B) continue;
    if (!(deviceIdentity.S <= header.S || header.S == kAnyFirmwareLevel)) continue;

    char line[kStatusLineSize];
    FormatImageLine(entry, line, sizeof line);
    AddLine(line);
    std::snprintf(sessionFacts.image, sizeof sessionFacts.image, "%s", line);
    return deviceIdentity.S == header.S ? kDeviceUpToDate : slot;
  }
  return kNoImageFits;
}

}  // namespace korvel
