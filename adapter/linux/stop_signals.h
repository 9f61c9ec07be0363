// The stop signals of a Linux front-end: the program ends on a thread of its own, which may
// close the adapter and tell the stopped session as any other thread could.
#pragma once

namespace korvel {

// Calls `stop`, which must end the process, on a thread of its own at the first SIGINT
// (Ctrl-C), SIGTERM or SIGHUP (the terminal gone). It must be called before any other thread
// starts: it blocks those signals for every thread and one thread waits for them.
void CatchStopSignals(void (*stop)());

}  // namespace korvel
