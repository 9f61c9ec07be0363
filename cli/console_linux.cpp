/*
 * Answers the console questions on Linux from the stream's file descriptor.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"

namespace korvel::cli {

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

bool EnableCursorMovement(std::FILE* stream) {
  return IsTerminal(stream);
}

std::size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  // A terminal that has no size set reports 0 columns, the same answer as no terminal.
  if (!IsTerminal(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace korvel::cli
