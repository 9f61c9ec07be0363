/*
 * Requests a 1 ms system timer period on construction and withdraws it on destruction, only if it
 * was granted.
 */
#include "adapter/windows/timer_resolution.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

namespace korvel {

MillisecondTimerResolution::MillisecondTimerResolution()
    : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

MillisecondTimerResolution::~MillisecondTimerResolution() {
  if (raised_) timeEndPeriod(1);
}

}  // namespace korvel
