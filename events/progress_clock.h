// The time of a programming run as the front-ends show it: how long it has run since its
// progress text first came, and from 1 % on an estimate of the time left, one estimate for the
// terminal's bar and the event stream alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// 42 for "Programming, please wait ( 42%)", -1 for every other text.
int ProgressPercent(const std::string& text);

struct ProgressTime {
  std::uint64_t elapsedMs = 0;
  std::optional<std::uint64_t> leftMs;  // from 1 % to 99 %
  bool finishing = false;               // the final record is underway: shown instead of leftMs
};

class ProgrammingClock {
 public:
  // Called for every change of the status log, seen `nowMs` after any fixed moment: `percent`
  // is that of a progress text, -1 for any other change. A percentage lower than the one
  // before starts a new run, as for the device behind a bridge and then the bridge itself.
  ProgressTime See(int percent, std::uint64_t nowMs);

 private:
  bool programming_ = false;
  int lastPercent_ = 0;
  std::uint64_t startMs_ = 0;
};

}  // namespace korvel
