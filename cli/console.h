// What korvel-cli needs of the console that Linux and Windows give in their own ways.
#pragma once

#include <cstddef>
#include <cstdio>

#ifndef _WIN32
#include "adapter/linux/stop_signals.h"
#endif

namespace korvel::cli {

bool IsTerminal(std::FILE* stream);

// The width in columns of the terminal `stream` writes to; 0 when it is none.
std::size_t TerminalWidth(std::FILE* stream);
// Its height in lines; 0 when it is none.
std::size_t TerminalHeight(std::FILE* stream);

// True when the terminal `stream` writes to moves its cursor at ANSI escape sequences, which
// it is asked to do on Windows (virtual-terminal processing, from Windows 10 on); false on an
// older console and where `stream` is no terminal.
bool EnableCursorMovement(std::FILE* stream);

#ifndef _WIN32
// Blocks SIGWINCH, the news of a change of the terminal's size, in the calling thread and in
// those it starts from then on, as BlockStopSignals does the stop signals: called in main with
// it, so that every SIGWINCH waits for the thread of CatchTerminalResizes.
void BlockTerminalResizes();

// Calls `resized` on a thread of its own at each change of the terminal's size; a handler
// could do next to nothing safely, where that thread may draw. Changes that come together may
// be told once.
void CatchTerminalResizes(void (*resized)());
#endif

#ifdef _WIN32
// Calls `stop`, which must end the process, on a thread of its own at the first Ctrl-C,
// Ctrl-Break or closing the console. (Linux: adapter/linux/stop_signals.h.)
void CatchStopSignals(void (*stop)());
#endif

}  // namespace korvel::cli
