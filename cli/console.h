// What korvel-cli needs of the console that Linux and Windows give in their own ways.
#pragma once

#include <cstdio>

namespace korvel::cli {

bool IsTerminal(std::FILE* stream);

// Calls `stop`, which must end the process, on a thread of its own at the first Ctrl-C,
// SIGTERM or SIGHUP (the terminal gone) on Linux, or Ctrl-C, Ctrl-Break or closing the
// console on Windows. On Linux it must be called before any other thread starts: it blocks
// those signals for every thread and one thread waits for them.
void CatchStopSignals(void (*stop)());

}  // namespace korvel::cli
