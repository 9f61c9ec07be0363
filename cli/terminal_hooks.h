// The operator hooks of korvel-cli. The worker calls them on its own thread and they print
// there and then, so every change of the status log is printed, in order: on a terminal as
// TerminalView draws it, otherwise as one plain line "[ms] add TEXT" per change, as
// korvel-sim session prints them, or with --json as events. Message boxes are printed in full;
// the question is answered from --another or by the operator on the terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/cli_options.h"
#include "cli/terminal_view.h"
#include "events/event_stream.h"
#include "status/hooks.h"
#include "status/status_log_changes.h"

namespace korvel::cli {

class TerminalHooks final : public OperatorHooks {
 public:
  // `out` is drawn on as a terminal when `outIsTerminal`; the question is asked on `in` only
  // when `inIsTerminal`. With `events`, every change and box goes there instead of to `out`.
  TerminalHooks(AnotherDevice another, std::FILE* out, bool outIsTerminal, std::FILE* in,
                bool inIsTerminal, EventStream* events = nullptr);

  void RequestRepaint() override;
  // The worker returns from WorkerMain right after, and the program ends then.
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override;

  // For the end of the program from any thread: ends a line left open on the terminal. Gives
  // up after a moment when the worker is stuck printing (a terminal on hold). Nothing is
  // printed after it.
  void EndOutput();
  // True once the output could not be written: no one sees the lines any more.
  bool OutputGone() const { return outputGone_ || (events_ != nullptr && events_->OutputGone()); }

 private:
  MessageBoxAnswer Answer(const char* question);
  bool ReadYes();
  // Writes and flushes with `lock` (on mutex_) let go meanwhile, so that EndOutput can tell
  // a write that does not end.
  void Write(std::unique_lock<std::mutex>& lock, const std::string& text);
  void WritePlain(std::unique_lock<std::mutex>& lock, const std::string& line);

  const AnotherDevice another_;
  std::FILE* const out_;
  const bool outIsTerminal_;
  std::FILE* const in_;
  const bool inIsTerminal_;
  EventStream* const events_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  std::atomic<bool> outputGone_{false};
  std::mutex mutex_;  // what follows, against EndOutput
  std::condition_variable written_;
  bool writing_ = false;  // the worker is in a write
  bool ended_ = false;    // EndOutput was called
  StatusLogChanges changes_;
  TerminalView view_;
};

}  // namespace korvel::cli
