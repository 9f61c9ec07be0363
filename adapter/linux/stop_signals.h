// The stop signals of a Linux program: SIGINT (Ctrl-C), SIGTERM (a shut-down) and SIGHUP
// (the terminal gone). They are blocked first thing in main, so that no thread the program
// starts (the worker, the record's sender, Qt's) is ever ended by one; they are then taken by
// one thread that waits for them, or by a wait that lets them through (pselect).
#pragma once

#include <signal.h>

namespace korvel {

// SIGINT, SIGTERM and SIGHUP.
sigset_t StopSignals();

// Blocks the stop signals in the calling thread, and so in every thread started from it from
// then on. Called in main before any thread starts: a thread started before keeps them open,
// and one of them arriving there would end the program at once. Returns the calling thread's
// mask from before, without the stop signals: the mask of a wait that lets them through.
sigset_t BlockStopSignals();

// Calls `stop`, which must end the process or have it ended, on a thread of its own at the
// first stop signal. BlockStopSignals must have been called in main.
void CatchStopSignals(void (*stop)());

}  // namespace korvel
