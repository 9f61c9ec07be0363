// The operator hooks served by the Win32 main window.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "status/hooks.h"

namespace korvel {

class Win32OperatorHooks final : public OperatorHooks {
 public:
  // Installed once the main window exists; the handle never changes afterwards.
  explicit Win32OperatorHooks(HWND mainWindow) : mainWindow_(mainWindow) {}

  void RequestRepaint() override;
  void PostExit() override;
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override;

 private:
  const HWND mainWindow_;
};

}  // namespace korvel
