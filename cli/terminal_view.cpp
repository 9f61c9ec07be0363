#include "cli/terminal_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal_text.h"

namespace korvel::cli {
namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowestBar = 5;

// On a narrow terminal the bar narrows down to kNarrowestBar, then goes, then the time since
// the start goes, so that the percentage and the time left stay; the line is then cut.
std::string ProgressLine(const std::string& text, int percent, const ProgressTime& time,
                         std::size_t width) {
  const std::string left = TimeLeftWords(time);
  const std::string elapsed = ElapsedText(time.elapsedMs) + (left.empty() ? "" : ", " + left);
  const std::size_t room = width == 0 ? 0 : width - 1;
  const std::size_t fixed = Columns(text) + 4 + Columns(elapsed);  // " [" and "] " around the bar
  if (room > 0 && fixed + kNarrowestBar > room) {
    return FitLine(text + " " + (Columns(text) + 1 + Columns(elapsed) <= room ? elapsed : left),
                   width);
  }
  const int bar =
      room == 0 ? kBarWidth : static_cast<int>(std::min<std::size_t>(kBarWidth, room - fixed));
  const int filled = percent * bar / 100;
  return text + " [" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " + elapsed;
}

// An appended text may hold Windows line breaks ("\r\n FT_SetChars Failed"); a terminal
// takes "\n" alone, and a bare "\r" would send the cursor back over the line.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string lines;
  for (const char c : text) {
    if (c != '\r') lines += c;
  }
  return lines;
}

}  // namespace

std::string TerminalView::Show(const StatusLogChange& change, const ProgrammingProgress& progress,
                               std::uint64_t nowMs) {
  const int percent = ProgressPercent(change);
  const bool programming = percent >= 0;
  const ProgressTime time = clock_.See(percent, progress, nowMs);

  std::string text;
  switch (change.kind) {
    case StatusLogChangeKind::Clear:
      // An empty line between what came before and after, once.
      text = EndLine() + (printedSinceClear_ ? "\n" : "");
      printedSinceClear_ = false;
      return text;
    case StatusLogChangeKind::Add:
      text = EndLine() + WithoutCarriageReturns(change.text) + "\n";
      break;
    case StatusLogChangeKind::Live:
      text = Redraw(programming ? ProgressLine(change.text, percent, time, width_)
                                : FitLine(EscapeLineBreaks(change.text), width_));
      break;
  }
  printedSinceClear_ = true;
  return text;
}

std::string TerminalView::Box(const std::string& caption, const std::string& text) {
  printedSinceClear_ = true;
  return EndLine() + FitLine(caption, width_) + ":\n" + WrapWords(text, width_, "  ");
}

std::string TerminalView::Prompt(const std::string& text) {
  std::string prompt = EndLine() + text;
  lineOpen_ = true;
  printedSinceClear_ = true;
  return prompt;
}

std::string TerminalView::EndLine() {
  const bool open = lineOpen_ || liveWidth_ > 0;
  lineOpen_ = false;
  liveWidth_ = 0;
  return open ? "\n" : "";
}

std::string TerminalView::Redraw(const std::string& line) {
  // Spaces over what is left of a longer line before; no escape sequences, which not every
  // Windows console reads.
  std::string text = "\r" + line;
  // Never past the width: the spaces over a line drawn before the terminal narrowed would
  // wrap onto a line of their own.
  const std::size_t columns = Columns(line);
  const std::size_t over = width_ == 0 ? liveWidth_ : std::min(liveWidth_, width_ - 1);
  if (columns < over) text.append(over - columns, ' ');
  liveWidth_ = columns;
  return text;
}

}  // namespace korvel::cli
