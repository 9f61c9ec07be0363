// The time of a programming run as the front-ends show it: how long it has run since its
// progress text first came, and an estimate of the time left, one estimate for the
// terminal's bar and the event stream alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/programming.h"
#include "status/status_log_changes.h"

namespace korvel {

// 42 for "Programming, please wait ( 42%)", -1 for every other text.
int ProgressPercent(const std::string& text);
// The percentage of a live progress text, -1 for every other change.
int ProgressPercent(const StatusLogChange& change);

// Times as "m:ss". The time since the start counts the whole seconds gone, as a clock does; the
// time left counts a second begun as a whole one, so that it reads 0:01 until the end and 0:00
// only when nothing is left.
std::string ElapsedText(std::uint64_t ms);
std::string LeftText(std::uint64_t ms);

struct ProgressTime {
  std::uint64_t elapsedMs = 0;
  std::optional<std::uint64_t> leftMs;  // once the run has sent a record
  bool finishing = false;               // the erase and the final record are underway
};

// What the terminal's progress line and the window's bar say of the time left: "finishing",
// "about 0:31 left", or "" before the first record is done.
std::string TimeLeftWords(const ProgressTime& time);

// The time left is the frames still to send at the line's speed, a turnaround for each
// exchange still to make, and the device's known waits ahead. The turnaround is what the
// exchanges took beyond their frames over the later half of the run so far: it follows the
// link and the machine as they are now, and forgets a slow start or a retry in time.
class ProgrammingClock {
 public:
  // Called for every change of the status log, seen `nowMs` after any fixed moment: `percent`
  // is that of a progress text, shown with `progress`, or -1 for any other change. A
  // percentage lower than the one before starts a new run, as for the device behind a bridge
  // and then the bridge itself.
  ProgressTime See(int percent, const ProgrammingProgress& progress, std::uint64_t nowMs);

 private:
  struct Sample {
    std::uint64_t atMs;
    std::uint32_t bytesSent;
    int requestsDone;
    std::uint32_t waitsAheadMs;
  };

  std::optional<std::uint64_t> LeftMs(const ProgrammingProgress& progress) const;

  bool programming_ = false;
  int lastPercent_ = 0;
  std::vector<Sample> samples_;  // one for each progress text of the run, the first at its start
};

}  // namespace korvel
