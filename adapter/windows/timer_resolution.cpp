#include "adapter/windows/timer_resolution.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

namespace korvel {
namespace {

// Looked up by name: Windows before 8 has no SetProcessInformation, and one before 11, which
// has no such throttling, may refuse the request; either way the program goes on without it.
void HonourTimerResolutionWhenHidden() {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return;
  // A detour through the generic function pointer type keeps -Wcast-function-type quiet.
  const auto setProcessInformation = reinterpret_cast<decltype(&SetProcessInformation)>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetProcessInformation")));
  if (setProcessInformation == nullptr) return;
  // The bit in ControlMask takes over the decision, the bit clear in StateMask makes it "do
  // not ignore this process's timer resolution".
  PROCESS_POWER_THROTTLING_STATE state = {};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
  state.StateMask = 0;
  setProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

MillisecondTimerResolution::MillisecondTimerResolution()
    : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {
  HonourTimerResolutionWhenHidden();
}

MillisecondTimerResolution::~MillisecondTimerResolution() {
  if (raised_) timeEndPeriod(1);
}

}  // namespace korvel
