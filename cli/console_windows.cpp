#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include "cli/console.h"

namespace korvel::cli {
namespace {

void (*stopProgram)() = nullptr;

// Windows runs it on a thread of its own; for a closed console the process is ended anyway
// once it returns, so it never does.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      stopProgram();
      return TRUE;
  }
  return FALSE;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

void CatchStopSignals(void (*stop)()) {
  stopProgram = stop;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace korvel::cli
