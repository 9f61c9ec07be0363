// What a terminal shows of the status log, as text to write: each appended line as a line,
// the live text (the programming progress, the reconnect notice) redrawn in place on a line
// of its own. The progress comes with a bar, the time since the programming began and an
// estimate of the time left, or "finishing" once the device's closing work is all that is
// left. A live line stays on screen when the next line comes, so the finished progress is kept
// above it. With the terminal's width known, the live line is cut to it and a message box's
// text is wrapped between words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "events/progress_clock.h"
#include "status/status_log_changes.h"

namespace korvel::cli {

class TerminalView {
 public:
  // The terminal's columns, read again before each change as the terminal may be resized; 0
  // when not known.
  void SetWidth(std::size_t columns) { width_ = columns; }
  // The text for one change seen `nowMs` after any fixed moment, a progress text with the
  // run's figures as they were when it was shown.
  std::string Show(const StatusLogChange& change, const ProgrammingProgress& progress,
                   std::uint64_t nowMs);
  // An error box: its caption, and its text indented below it.
  std::string Box(const std::string& caption, const std::string& text);
  // A text the operator answers on the same line; the line stays open until LineEnded.
  std::string Prompt(const std::string& text);
  // The operator's Enter has ended the open line.
  void LineEnded() { lineOpen_ = false; }
  // Ends the live line or prompt on screen, if any, so that what follows starts on a line of
  // its own.
  std::string EndLine();

 private:
  std::string Redraw(const std::string& line);

  std::size_t width_ = 0;
  bool lineOpen_ = false;
  std::size_t liveWidth_ = 0;  // characters of the live line drawn in place; 0 when none
  bool printedSinceClear_ = false;
  ProgrammingClock clock_;
};

}  // namespace korvel::cli
