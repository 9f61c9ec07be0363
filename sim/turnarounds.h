// How late the program answers a device: the time from the last byte sent to it to its next
// write, counted in steps of 10 µs; the last step holds the longer ones too. After a reply it
// is the time the program took to read it plus the pause it makes before the next request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::sim {

constexpr std::uint64_t kTurnaroundStepNs = 10'000;
constexpr std::size_t kTurnaroundSteps = 5'000;
// The pauses the program makes whatever the line does: after every exchange, and after every
// failed attempt of a record.
constexpr double kExchangePauseMs = 20;
constexpr double kFailedAttemptPauseMs = 200;

// Counts a turnaround of `ns` in `counts`, which has kTurnaroundSteps steps.
void CountTurnaround(std::vector<std::uint64_t>& counts, std::uint64_t ns);

struct Lateness {
  double medianMs = 0;
  double p99Ms = 0;
};

// Of the turnarounds counted, those that are a reply, its reading and the pause (those of 20
// to 40 ms: a probe's are shorter, a failed attempt's longer), less the pause.
Lateness ReplyLateness(const std::vector<std::uint64_t>& counts);

}  // namespace korvel::sim
