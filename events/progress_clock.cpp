/*
 * Reads the percentage out of progress texts, keeps a sample of the run at each one, and works out
 * from the samples the time gone and the time left. See must get the changes in order, those
 * without a percentage too, since they end a run. The text functions turn its milliseconds into
 * what is shown.
 */
#include "events/progress_clock.h"

#include <cstdio>

#include "adapter/adapter.h"

namespace korvel {
namespace {

// Ten bit times per byte.
constexpr double kByteMs = 10'000.0 / kBaudRate;

// Stops at 0, where the unsigned subtraction would wrap round to a huge number.
std::uint64_t Less(std::uint64_t total, std::uint64_t done) {
  return total > done ? total - done : 0;
}

// Minutes are not carried into hours: 3725 seconds give "62:05".
std::string MinutesAndSeconds(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace

int ProgressPercent(const std::string& text) {
  int percent = -1;
  int consumed = 0;
  // sscanf does not count %n in its result. When the ending differs the result is still 1 but
  // consumed stays 0, so the comparison with the length refuses the text, as it does one that goes
  // on after the bracket.
  if (std::sscanf(text.c_str(), "Programming, please wait (%3d%%)%n", &percent, &consumed) != 1 ||
      static_cast<std::size_t>(consumed) != text.size() || percent < 0 || percent > 100) {
    return -1;
  }
  return percent;
}

int ProgressPercent(const StatusLogChange& change) {
  return change.kind == StatusLogChangeKind::Live ? ProgressPercent(change.text) : -1;
}

std::string TimeLeftWords(const ProgressTime& time) {
  if (time.finishing) return "finishing";
  if (time.leftMs) return "about " + LeftText(*time.leftMs) + " left";
  return "";
}

std::string ElapsedText(std::uint64_t ms) {
  return MinutesAndSeconds(ms / 1000);
}

std::string LeftText(std::uint64_t ms) {
  // Rounds up: 30000 ms give 0:30, and 30001 ms give 0:31.
  return MinutesAndSeconds(ms / 1000 + (ms % 1000 != 0));
}

ProgressTime ProgrammingClock::See(int percent, const ProgrammingProgress& progress,
                                   std::uint64_t nowMs) {
  const bool programming = percent >= 0;
  if (programming && (!programming_ || percent < lastPercent_)) samples_.clear();
  programming_ = programming;
  lastPercent_ = percent;
  ProgressTime time;
  if (!programming) return time;
  // Must come before LeftMs, which takes the last sample as the present.
  samples_.push_back({nowMs, progress.bytesSent, progress.requestsDone, progress.waitsAheadMs});
  time.elapsedMs = nowMs - samples_.front().atMs;
  time.leftMs = LeftMs(progress);
  time.finishing = progress.finishing;
  return time;
}

std::optional<std::uint64_t> ProgrammingClock::LeftMs(const ProgrammingProgress& progress) const {
  const Sample& now = samples_.back();
  // The last sample with at most half the requests done opens the window.
  const Sample* from = &samples_.front();
  // With samples at 0, 2, 4, 6 and 8 requests done, the window opens at 4.
  for (const Sample& sample : samples_) {
    if (2 * sample.requestsDone > now.requestsDone) break;
    from = &sample;
  }
  // The first sample of a run has nothing to be compared with, so there is no estimate yet; this
  // also keeps the division below from a divisor of zero.
  if (now.requestsDone <= from->requestsDone) return std::nullopt;
  const std::uint64_t requests = static_cast<std::uint64_t>(now.requestsDone - from->requestsDone);
  // The waits the device got through in the window were no turnaround of the link.
  const double linkMs =
      static_cast<double>(Less(now.atMs - from->atMs, Less(from->waitsAheadMs, now.waitsAheadMs)));
  const double framesMs = kByteMs * static_cast<double>(now.bytesSent - from->bytesSent);
  // A window of 100 ms with 60 ms of frames and 4 requests gives 10 ms for each; frames that
  // account for all the time give 0, never a negative turnaround.
  const double turnaroundMs = linkMs > framesMs ? (linkMs - framesMs) / requests : 0;

  const std::uint64_t requestsLeft = Less(progress.requestsTotal, progress.requestsDone);
  const std::uint64_t bytesLeft = Less(progress.bytesTotal, progress.bytesSent);
  return static_cast<std::uint64_t>(kByteMs * bytesLeft + turnaroundMs * requestsLeft + 0.5) +
         progress.waitsAheadMs;
}

}  // namespace korvel
