#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "cli/console.h"

namespace korvel::cli {
namespace {

sigset_t ResizeSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGWINCH);
  return signals;
}

winsize TerminalSize(std::FILE* stream) {
  winsize size{};
  if (!IsTerminal(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return {};
  return size;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

bool EnableCursorMovement(std::FILE* stream) {
  return IsTerminal(stream);
}

std::size_t TerminalWidth(std::FILE* stream) {
  return TerminalSize(stream).ws_col;
}

std::size_t TerminalHeight(std::FILE* stream) {
  return TerminalSize(stream).ws_row;
}

void BlockTerminalResizes() {
  const sigset_t signals = ResizeSignal();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void CatchTerminalResizes(void (*resized)()) {
  const sigset_t signals = ResizeSignal();
  std::thread([signals, resized] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&signals, &signal) == 0) resized();
    }
  }).detach();
}

}  // namespace korvel::cli
