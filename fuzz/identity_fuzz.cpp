// fuzz-identity: ReadIdentity on arbitrary replies, then the identity's text and the image
// chosen for it from the built-in catalogue.
//
// Input: the program's start tick and first reaction, then the reactions to the identity
// requests and the probes between them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_program.h"
#include "session/identity.h"
#include "sim/frame_format.h"
#include "status/status_log.h"

namespace korvel::fuzz {
namespace {

constexpr std::size_t kIdentityTextSize = 35;

bool IsZero(const DeviceIdentity& identity) {
  return identity.H == 0 && identity.B == 0 && identity.S == 0 && identity.X == 0 &&
         identity.Y == 0;
}

// Runs first, because the two checks after it work on the deviceIdentity it leaves behind.
// ReadIdentity is judged by its result, by the requests the driver recorded and by that shared
// state.
void CheckReadIdentity(const TimelineDriver& driver) {
  const int result = ReadIdentity();
  FUZZ_CHECK(result == 0 || result == kIdentityNotRead);
  const StoredRequest& request = IdentityRequest();
  const std::vector<std::uint8_t> identityRequest(request.Frame(),
                                                  request.Frame() + request.FrameLength());
  const std::vector<std::uint8_t> probe(sim::kPresenceProbe.begin(), sim::kPresenceProbe.end());
  for (const std::vector<std::uint8_t>& written : driver.Writes()) {
    FUZZ_CHECK(written == identityRequest || written == probe);
  }
  // A success has to come from an identity request, so a probe may not be the last thing written.
  if (result == 0) {
    FUZZ_CHECK(driver.Writes().back() == identityRequest);
    // The text check relies on this bound: 0xFFFF takes four hex digits and 65535 five decimal
    // ones, which are the widths its sscanf reads.
    for (std::uint32_t field : {deviceIdentity.H, deviceIdentity.B, deviceIdentity.S,
                                deviceIdentity.X, deviceIdentity.Y}) {
      FUZZ_CHECK(field <= 0xFFFF);
    }
  } else {
    FUZZ_CHECK(IsZero(deviceIdentity));
    FUZZ_CHECK(LastLineAdded() == "Error_GetDeviceInfo !!!");
  }
}

// The text fits its 35 bytes and reads back as the identity.
void CheckIdentityText() {
  // A heap block of exactly the allowed size, so that a byte written past the text's limit falls
  // outside the allocation.
  const auto text = std::make_unique<char[]>(kIdentityTextSize);
  FormatIdentity(text.get());
  FUZZ_CHECK(std::strlen(text.get()) < kIdentityTextSize);
  unsigned x = 0, y = 0, h = 0, b = 0, s = 0;
  FUZZ_CHECK(std::sscanf(text.get(), "(%5u:%5u) H:%4X B:%4X S:%4X", &x, &y, &h, &b, &s) == 5);
  FUZZ_CHECK(x == deviceIdentity.X && y == deviceIdentity.Y && h == deviceIdentity.H &&
             b == deviceIdentity.B && s == deviceIdentity.S);

  const int linesBefore = statusLog.CurrentLine();
  PrintIdentity();
  // H is zero after a failed read, and then PrintIdentity must leave the status log as it was.
  if (deviceIdentity.H != 0) {
    FUZZ_CHECK(LastLineAdded() == std::string("ID ") + text.get());
  } else {
    FUZZ_CHECK(statusLog.CurrentLine() == linesBefore);
  }
}

// The image chosen is for this device and not older than its firmware.
void CheckImageChoice() {
  const int slot = SelectImage();
  FUZZ_CHECK(slot == kNoImageFits || slot == kDeviceUpToDate || (slot >= 0 && slot < kSlotCount));
  const auto fits = [](const ImageHeader& header) {
    return header.marker == kMarkerUsable && header.H == deviceIdentity.H &&
           header.B == deviceIdentity.B;
  };
  if (slot >= 0) {
    const ImageHeader header = ReadImageHeader(ActiveCatalogue().slots[slot].image);
    FUZZ_CHECK(fits(header));
    // An image of the device's own level may not be offered: with S at 0x01BF, an image of 0x01BF
    // fails here and one of 0x01C0 passes. kAnyFirmwareLevel skips the comparison.
    FUZZ_CHECK(header.S == kAnyFirmwareLevel || deviceIdentity.S < header.S);
  }
  // Up to date needs a fitting image of exactly the device's level somewhere in the catalogue.
  if (slot == kDeviceUpToDate) {
    bool found = false;
    for (const ImageSlot& entry : ActiveCatalogue().slots) {
      const ImageHeader header = ReadImageHeader(entry.image);
      found = found || (fits(header) && header.S == deviceIdentity.S);
    }
    FUZZ_CHECK(found);
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  // Declared before the program, whose driver goes on drawing reactions from it with each write,
  // so it is destroyed after the driver.
  ScriptReader script(data, size);
  FuzzProgram program(script);
  CheckReadIdentity(program.driver);
  CheckIdentityText();
  CheckImageChoice();
  return 0;
}
