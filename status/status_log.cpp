/*
 * Keeps ten fixed-size lines under one mutex, filled from the top and scrolled once the last is
 * used. AddLine writes at currentLine and moves on, SetLiveLine writes there and stays; full tells
 * a written last line from one still free, since currentLine is 9 in both cases.
 */
#include "status/status_log.h"

#include <cstring>

#include "status/hooks.h"

namespace korvel {
namespace {
// Texts of 260 characters or more do not fit a line and are refused whole.
bool Fits(const char* text) {
  return std::strlen(text) < static_cast<size_t>(kStatusLineSize);
}
}  // namespace

StatusLog statusLog;

void StatusLog::AddLine(const char* text) {
  if (!Fits(text)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full) {
      for (int i = 0; i + 1 < kStatusLineCount; ++i) lines[i] = lines[i + 1];
    }
    std::strcpy(lines[currentLine].data(), text);
    if (currentLine < kStatusLineCount - 1) {
      ++currentLine;
    } else {
      full = 1;
    }
  }
  RequestRepaint();
}

void StatusLog::SetLiveLine(const char* text) {
  if (!Fits(text)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Until the log is full the next AddLine overwrites this text; once full, it replaces the
    // newest line and scrolls up with it.
    std::strcpy(lines[currentLine].data(), text);
  }
  RequestRepaint();
}

void StatusLog::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (StatusLine& line : lines) line[0] = '\0';
    currentLine = 0;
    full = 0;
  }
  RequestRepaint();
}

StatusLines StatusLog::CopyLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines;
}

int StatusLog::CurrentLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentLine;
}

bool StatusLog::Full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return full != 0;
}

StatusLogState StatusLog::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lines, currentLine, full != 0};
}

void AddLine(const char* text) {
  statusLog.AddLine(text);
}
void SetLiveLine(const char* text) {
  statusLog.SetLiveLine(text);
}
void Clear() {
  statusLog.Clear();
}

}  // namespace korvel
