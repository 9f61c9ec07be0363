#include "adapter/linux/stop_signals.h"

#include <thread>

namespace korvel {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

sigset_t BlockStopSignals() {
  const sigset_t signals = StopSignals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &signals, &before);
  sigdelset(&before, SIGINT);
  sigdelset(&before, SIGTERM);
  sigdelset(&before, SIGHUP);
  return before;
}

void CatchStopSignals(void (*stop)()) {
  // A handler could do next to nothing safely; a thread that waits for the signal may close
  // the adapter and end the program as any other thread would.
  const sigset_t signals = StopSignals();
  std::thread([signals, stop] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    stop();
  }).detach();
}

}  // namespace korvel
