#include "events/progress_clock.h"

#include <cstdio>

namespace korvel {

int ProgressPercent(const std::string& text) {
  int percent = -1;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "Programming, please wait (%3d%%)%n", &percent, &consumed) != 1 ||
      static_cast<std::size_t>(consumed) != text.size() || percent < 0 || percent > 100) {
    return -1;
  }
  return percent;
}

ProgressTime ProgrammingClock::See(int percent, std::uint64_t nowMs) {
  const bool programming = percent >= 0;
  if (programming && (!programming_ || percent < lastPercent_)) startMs_ = nowMs;
  programming_ = programming;
  lastPercent_ = percent;
  ProgressTime time;
  if (!programming) return time;
  time.elapsedMs = nowMs - startMs_;
  if (percent > 0 && percent < 100) {
    time.leftMs = time.elapsedMs * static_cast<std::uint64_t>(100 - percent) /
                  static_cast<std::uint64_t>(percent);
  }
  return time;
}

}  // namespace korvel
