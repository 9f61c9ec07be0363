// korvel-cli's life: the platform's adapter driver, the terminal's hooks, the worker on the
// main thread, and the one way the program ends, from whichever thread comes first.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "adapter/guarded_driver.h"
#include "cli/cli_options.h"
#include "cli/terminal_hooks.h"
#include "events/adapter_watch.h"
#include "events/event_stream.h"
#include "record_db/record_sender.h"
#include "session/session_facts.h"

#ifdef _WIN32
#include "adapter/windows/ftd2xx_library.h"
#include "adapter/windows/timer_resolution.h"
#else
#include "adapter/linux/linux_serial_driver.h"
#endif

namespace korvel::cli {

class Program final : public SessionObserver {
 public:
  explicit Program(const CliOptions& options);

  // Runs the worker until the program ends: once the operator declines another update
  // (0), after the first session with --once (its result), or at a stop signal (130), once
  // the record has the line of the session cut short, if that met a device. On Windows, at once
  // with 3 when ftd2xx.dll is missing or incomplete: without it no adapter can ever be found, and
  // the worker would add its error line ten times a second. With a record database, the lines
  // of the record get a few seconds to reach it before the program ends, unless stopped.
  [[noreturn]] void Run();

  // Tells the session's end as an event with --json; with --once, ends the program with the
  // session's result.
  void OnSessionEnd(const SessionFacts& facts) override;

 private:
  // The worker is never stopped and may still be running, so the process ends at once,
  // without destructors; only the adapter is closed first, a line left open ended and, on
  // Windows, the timer resolution given back. `note` goes to stderr, after the output.
  // `stopped`: by a stop signal, on a thread of its own, which gives the worker a moment to
  // tell the record of the session it was in; an update cut short is said before `note`.
  [[noreturn]] void End(int status, const std::string& note, bool stopped = false);
  static void Stop();

  const CliOptions options_;
#ifdef _WIN32
  std::optional<MillisecondTimerResolution> timerResolution_{std::in_place};
  Ftd2xxLibrary platformDriver_;
#else
  LinuxSerialDriver platformDriver_;
#endif
  GuardedDriver driver_;
  std::optional<EventStream> events_;  // with --json
  std::optional<AdapterWatch> adapterWatch_;
  TerminalHooks hooks_;
  std::mutex ending_;
  std::atomic<bool> stopping_{false};     // a stop signal came
  RecordSender* recordSender_ = nullptr;  // with a record database
};

}  // namespace korvel::cli
