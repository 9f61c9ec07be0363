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

// The part of the console's buffer on screen; none (a width and height of 0) where `stream`
// writes to no console.
SMALL_RECT ConsoleWindow(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (_isatty(_fileno(stream)) == 0 || !GetConsoleScreenBufferInfo(console, &info)) {
    return {0, 0, -1, -1};
  }
  return info.srWindow;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

bool EnableCursorMovement(std::FILE* stream) {
  // Not named by every version of the headers.
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (!IsTerminal(stream) || !GetConsoleMode(console, &mode)) return false;
  return (mode & kVirtualTerminalProcessing) != 0 ||
         SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
}

std::size_t TerminalWidth(std::FILE* stream) {
  const SMALL_RECT window = ConsoleWindow(stream);
  return static_cast<std::size_t>(window.Right - window.Left + 1);
}

std::size_t TerminalHeight(std::FILE* stream) {
  const SMALL_RECT window = ConsoleWindow(stream);
  return static_cast<std::size_t>(window.Bottom - window.Top + 1);
}

void CatchStopSignals(void (*stop)()) {
  stopProgram = stop;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace korvel::cli
