#include "cli/terminal_view.h"

#include <cstdio>

namespace korvel::cli {
namespace {

constexpr int kBarWidth = 20;

// "m:ss".
std::string Duration(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::string ProgressLine(const std::string& text, int percent, const ProgressTime& time) {
  const int filled = percent * kBarWidth / 100;
  std::string line = text + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') +
                     "] " + Duration(time.elapsedMs);
  if (time.finishing) {
    line += ", finishing";
  } else if (time.leftMs) {
    line += ", about " + Duration(*time.leftMs) + " left";
  }
  return line;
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
  const int percent = change.kind == StatusLogChangeKind::Live ? ProgressPercent(change.text) : -1;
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
      text = Redraw(programming ? ProgressLine(change.text, percent, time)
                                : EscapeLineBreaks(change.text));
      break;
  }
  printedSinceClear_ = true;
  return text;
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
  if (line.size() < liveWidth_) text.append(liveWidth_ - line.size(), ' ');
  liveWidth_ = line.size();
  return text;
}

}  // namespace korvel::cli
