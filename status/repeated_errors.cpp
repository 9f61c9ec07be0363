/*
 * Remembers which errors still stand between the passes of a retry loop and counts their repeats.
 * SayError marks an error as met, and EndErrorPass drops the unmarked ones, so each pass needs
 * BeginErrorPass first to wipe the marks. One mutex covers the list and the pass flag.
 */
#include "status/repeated_errors.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "status/status_log.h"

namespace korvel {
namespace {

struct StandingError {
  std::string line;
  unsigned times = 0;
  bool metInPass = false;
};

// The worker's loop says them; a test may run several workers.
std::mutex guard;
std::vector<StandingError> standing;
bool metInPass = false;

void SayEnded(const StandingError& error) {
  // Met once, the error is already in the log in full.
  if (error.times < 2) return;
  char line[kStatusLineSize];
  std::snprintf(line, sizeof line, "(same error %u times) %s", error.times, error.line.c_str());
  AddLine(line);
}

}  // namespace

void BeginErrorPass() {
  const std::lock_guard<std::mutex> lock(guard);
  metInPass = false;
  for (StandingError& error : standing) error.metInPass = false;
}

void SayError(const char* text) {
  // Cut to a status line, which would refuse a longer text whole.
  const std::string line = std::string(text).substr(0, kStatusLineSize - 1);
  const std::lock_guard<std::mutex> lock(guard);
  metInPass = true;
  for (StandingError& error : standing) {
    if (error.line == line) {
      ++error.times;
      error.metInPass = true;
      return;
    }
  }
  standing.push_back({line, 1, true});
  // The repaint hook runs inside this call with guard held, so it must not call back into these
  // functions.
  AddLine(line.c_str());
}

void EndErrorPass(bool gotThrough) {
  const std::lock_guard<std::mutex> lock(guard);
  std::vector<StandingError> kept;
  for (const StandingError& error : standing) {
    if (error.metInPass && !gotThrough) {
      kept.push_back(error);
    } else {
      // An error said once in each of three passes and missing in the fourth ends here with times
      // at 3.
      SayEnded(error);
    }
  }
  standing = std::move(kept);
}

bool ErrorMetInPass() {
  const std::lock_guard<std::mutex> lock(guard);
  return metInPass;
}

bool ErrorStanding() {
  const std::lock_guard<std::mutex> lock(guard);
  return !standing.empty();
}

void ForgetErrors() {
  const std::lock_guard<std::mutex> lock(guard);
  standing.clear();
  metInPass = false;
}

}  // namespace korvel
