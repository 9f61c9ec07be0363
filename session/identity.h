// Reading the device's identity and choosing the firmware image that fits it.
#pragma once

#include <cstdint>

namespace korvel {

struct DeviceIdentity {
  std::uint32_t H = 0;
  std::uint32_t B = 0;
  std::uint32_t S = 0;
  std::uint32_t X = 0;
  std::uint32_t Y = 0;
};

extern DeviceIdentity deviceIdentity;

constexpr int kIdentityNotRead = 7;
constexpr int kNoImageFits = -1;
constexpr int kDeviceUpToDate = -2;

int ReadIdentity();
// Writes "(%05d:%05d) H:%04X B:%04X S:%04X" into a buffer of at least 35 bytes.
void FormatIdentity(char* text);
void PrintIdentity();
// The slot index 0 to 6, kNoImageFits or kDeviceUpToDate.
int SelectImage();

}  // namespace korvel
