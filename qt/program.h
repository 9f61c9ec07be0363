// The program's entry: the window, the worker thread and the interface thread's event loop.
#pragma once

namespace korvel {

// The exit status when the window cannot be shown: sysexits' EX_UNAVAILABLE, which no other
// outcome of korvel uses, so that a script that started it on a headless machine tells.
constexpr int kNoDisplay = 69;

// Starts WorkerMain on a thread that the program never joins; false when none could start.
bool StartWorkerThread();

// Runs the program and ends the process: with 0 once the main window is closed, wherever the
// worker stands; with 1 after "CreateThread Error !" when `startWorker` fails; with
// kNoDisplay and no window when none can be made (no display), after a line that says so.
// The first two end through `end` when given (the program's ProgramEnd), else at once.
[[noreturn]] void RunProgram(const char* programName, bool (*startWorker)() = StartWorkerThread,
                             void (*end)(int status) = nullptr);

}  // namespace korvel
