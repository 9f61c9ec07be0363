// korvel-cli's life: the platform's adapter driver, the terminal's hooks, the worker on the
// main thread, and its ProgramEnd, the one way the program ends, from whichever thread comes
// first.
#pragma once

#include <optional>
#include <string>

#include "adapter/guarded_driver.h"
#include "cli/cli_options.h"
#include "cli/terminal_hooks.h"
#include "events/adapter_watch.h"
#include "events/event_stream.h"
#include "program_end/program_end.h"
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
  // of the record get a few seconds to reach it before the program ends, also at a stop.
  [[noreturn]] void Run();

  // Tells the session's end as an event with --json; with --once, ends the program with the
  // session's result.
  void OnSessionEnd(const SessionFacts& facts) override;

 private:
  // end_'s last step before its lines: the output ended and, on Windows, the timer
  // resolution given back.
  void EndOutput();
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
  ProgramEnd end_;
};

}  // namespace korvel::cli
