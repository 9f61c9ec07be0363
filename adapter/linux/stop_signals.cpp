#include "adapter/linux/stop_signals.h"

#include <signal.h>

#include <thread>

namespace korvel {

void CatchStopSignals(void (*stop)()) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // A handler could do next to nothing safely; a thread that waits for the signal may close
  // the adapter and end the program as any other thread would.
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, stop] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    stop();
  }).detach();
}

}  // namespace korvel
