/*
 * Works out which single call changed the status log by comparing two copies of it, and formats
 * changes and message boxes as one-line text. Next must see every change in turn, because it
 * compares against the copy it stored the call before.
 */
#include "status/status_log_changes.h"

#include <algorithm>

namespace korvel {

StatusLogChange StatusLogChanges::Next(const StatusLogState& now) {
  const StatusLines& lines = now.lines;
  const bool empty = std::all_of(lines.begin(), lines.end(),
                                 [](const StatusLine& line) { return line[0] == '\0'; });
  // These compare whole 260-byte lines. A scroll copies whole lines too, so bytes left behind a
  // terminator move along and still match.
  const bool restUnchanged = std::equal(lines.begin(), lines.end() - 1, shown_.lines.begin());
  const bool scrolled = std::equal(lines.begin(), lines.end() - 1, shown_.lines.begin() + 1);
  StatusLogChange change;
  if (empty && now.currentLine == 0 && !now.full) {
    change.kind = StatusLogChangeKind::Clear;
  } else if (!shown_.full && (now.currentLine == shown_.currentLine + 1 || now.full)) {
    // Filling: the new line stands where the writing position was.
    change.kind = StatusLogChangeKind::Add;
    // The tenth line leaves currentLine at 9 and only sets full, which is why the condition
    // accepts either sign.
    change.text = lines[shown_.currentLine].data();
  } else if (shown_.full && scrolled && !restUnchanged) {
    // A full log keeps currentLine at 9, so only the shift by one line gives an append away.
    change.kind = StatusLogChangeKind::Add;
    change.text = lines[now.currentLine].data();
  } else {
    change.kind = StatusLogChangeKind::Live;
    change.text = lines[now.currentLine].data();
  }
  shown_ = now;
  return change;
}

std::string EscapeLineBreaks(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string FormatStatusLogChange(const StatusLogChange& change) {
  switch (change.kind) {
    case StatusLogChangeKind::Add:
      return "add " + EscapeLineBreaks(change.text);
    case StatusLogChangeKind::Live:
      return "live " + EscapeLineBreaks(change.text);
    case StatusLogChangeKind::Clear:
      break;
  }
  return "clear";
}

namespace {
const char* AnswerName(MessageBoxAnswer answer) {
  switch (answer) {
    case MessageBoxAnswer::Ok:
      return "ok";
    case MessageBoxAnswer::Yes:
      return "yes";
    case MessageBoxAnswer::No:
      return "no";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}
}  // namespace

std::string FormatMessageBox(const char* text, const char* caption, MessageBoxKind kind,
                             MessageBoxAnswer answer) {
  return std::string("box ") + caption + " | " + EscapeLineBreaks(text) + " | " +
         (kind == MessageBoxKind::Error ? "error" : "question") + " -> " + AnswerName(answer);
}

}  // namespace korvel
