#include "win32/win32_hooks.h"

#include "resources/resource_ids.h"

namespace korvel {

void Win32OperatorHooks::RequestRepaint() {
  InvalidateRect(mainWindow_, nullptr, TRUE);
}

void Win32OperatorHooks::PostExit() {
  PostMessageA(mainWindow_, WM_COMMAND, IDM_EXIT, 0);
}

MessageBoxAnswer Win32OperatorHooks::ShowMessageBox(const char* text, const char* caption,
                                                    MessageBoxKind kind) {
  if (kind == MessageBoxKind::Error) {
    MessageBoxA(mainWindow_, text, caption, MB_ICONERROR | MB_OK);
    return MessageBoxAnswer::Ok;
  }
  const int answer =
      MessageBoxA(mainWindow_, text, caption, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
  return answer == IDYES ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

}  // namespace korvel
