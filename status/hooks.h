// The three operator hooks: the only way the update logic reaches the window.
// A front end (the Qt window, the Win32 window, korvel-sim, a test) installs one
// OperatorHooks; without one no main window exists, so a repaint does nothing.
#pragma once

namespace korvel {

enum class MessageBoxKind { Error, Question };
enum class MessageBoxAnswer { Ok, Yes, No };

class OperatorHooks {
 public:
  virtual ~OperatorHooks() = default;
  // Marks the main window for repainting and returns at once; any thread may call it.
  virtual void RequestRepaint() = 0;
  // Queues the Exit command to the main window and returns at once.
  virtual void PostExit() = 0;
  // Modal box owned by the main window; blocks the caller until the operator answers.
  virtual MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                          MessageBoxKind kind) = 0;
};

void InstallOperatorHooks(OperatorHooks* hooks);

void RequestRepaint();
void PostExit();
// Without a window there is nobody to answer: an error box counts as closed, a question as No.
MessageBoxAnswer ShowMessageBox(const char* text, const char* caption, MessageBoxKind kind);

}  // namespace korvel
