// The operator hooks served by the Qt window. The worker calls them from its own thread:
// repaint and exit are queued to the interface thread; a message box blocks the worker, not
// the window, which goes on painting while the box is open. A repaint follows the programming
// run there and then, with the figures of the percentage it is shown, so that the bar's time
// left is the terminal's estimate.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "events/progress_clock.h"
#include "qt/main_window.h"
#include "status/hooks.h"
#include "status/status_log_changes.h"

class QWidget;

namespace korvel {

class QtOperatorHooks final : public OperatorHooks {
 public:
  explicit QtOperatorHooks(MainWindow& window);

  void RequestRepaint() override;
  void PostExit() override;
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override;

 private:
  ProgressShown Progress();

  MainWindow& window_;
  // One queued repaint at a time: the paint reads the log as it is when it runs, and the bar
  // the run as it was at the latest change.
  std::atomic<bool> repaintQueued_{false};

  std::mutex mutex_;  // what follows
  StatusLogChanges changes_;
  ProgrammingClock clock_;
  std::uint32_t lastTick_;
  std::uint64_t nowMs_ = 0;  // the program's ticks since the hooks were made, never wrapping
  ProgressShown progress_;
};

// A modal message box owned by `owner`, on the interface thread.
MessageBoxAnswer RunMessageBox(QWidget* owner, const char* text, const char* caption,
                               MessageBoxKind kind);

}  // namespace korvel
