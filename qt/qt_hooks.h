// The operator hooks served by the Qt window. The worker calls them from its own thread:
// repaint and exit are queued to the interface thread; a message box blocks the worker, not
// the window, which goes on painting while the box is open.
#pragma once

#include <atomic>

#include "status/hooks.h"

class QWidget;

namespace korvel {

class MainWindow;

class QtOperatorHooks final : public OperatorHooks {
 public:
  explicit QtOperatorHooks(MainWindow& window) : window_(window) {}

  void RequestRepaint() override;
  void PostExit() override;
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override;

 private:
  MainWindow& window_;
  // One queued repaint at a time: the paint reads the log as it is when it runs.
  std::atomic<bool> repaintQueued_{false};
};

// A modal message box owned by `owner`, on the interface thread.
MessageBoxAnswer RunMessageBox(QWidget* owner, const char* text, const char* caption,
                               MessageBoxKind kind);

}  // namespace korvel
