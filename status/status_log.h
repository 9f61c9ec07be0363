// The ten status lines the operator reads. The worker writes them; the painter copies them.
#pragma once

#include <array>
#include <mutex>

namespace korvel {

constexpr int kStatusLineCount = 10;
constexpr int kStatusLineSize = 260;  // bytes, terminator included

using StatusLine = std::array<char, kStatusLineSize>;
using StatusLines = std::array<StatusLine, kStatusLineCount>;

// The lines with the writing position, as one consistent copy.
struct StatusLogState {
  StatusLines lines{};
  int currentLine = 0;
  bool full = false;
};

class StatusLog {
 public:
  // Each ends with RequestRepaint, called after the lock is released so a front end may
  // read the log from inside its repaint hook.
  void AddLine(const char* text);
  void SetLiveLine(const char* text);
  void Clear();

  // A consistent copy for the painter, taken under the same lock as the writers.
  StatusLines CopyLines() const;
  int CurrentLine() const;
  bool Full() const;
  // All three under one lock.
  StatusLogState State() const;

 private:
  mutable std::mutex mutex_;
  int currentLine = 0;
  int full = 0;
  StatusLines lines{};
};

// The process-wide log.
extern StatusLog statusLog;

void AddLine(const char* text);
void SetLiveLine(const char* text);
void Clear();

}  // namespace korvel
