// What a front end without a painted log shows: each change of the status log as it happens.
// The writers ask for a repaint after every change, so a front end that looks at the log from
// its repaint hook sees one change at a time and can tell which it was from the log before and
// after. The plain form of the changes and of the message boxes is one line each, the same in
// every program that prints them (korvel-sim session, korvel-cli).
#pragma once

#include <string>

#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {

enum class StatusLogChangeKind { Add, Live, Clear };

struct StatusLogChange {
  StatusLogChangeKind kind = StatusLogChangeKind::Live;
  std::string text;  // the line appended or the live text; empty for a clear
};

class StatusLogChanges {
 public:
  // `shown`: the log as the front end last showed it.
  explicit StatusLogChanges(const StatusLogState& shown = {}) : shown_(shown) {}

  // The one change that turned the log last shown into `now`, which is shown from then on.
  // A full log of ten equal lines is the one it cannot read: an append to it counts as live.
  StatusLogChange Next(const StatusLogState& now);

 private:
  StatusLogState shown_;
};

// "\r" and "\n" written as backslash and letter, so that a text stays on one line.
std::string EscapeLineBreaks(const std::string& text);

// "add TEXT", "live TEXT" or "clear", the text escaped.
std::string FormatStatusLogChange(const StatusLogChange& change);
// "box CAPTION | TEXT | error -> ok": the box, its text escaped, and the answer it got.
std::string FormatMessageBox(const char* text, const char* caption, MessageBoxKind kind,
                             MessageBoxAnswer answer);

}  // namespace korvel
