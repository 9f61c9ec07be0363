#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/console.h"

namespace korvel::cli {

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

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

}  // namespace korvel::cli
