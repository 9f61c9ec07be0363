#include "cli/program.h"

#include <cstdio>
#include <cstdlib>

#include "adapter/adapter.h"
#include "cli/console.h"
#include "cli/stations.h"
#include "record_db/record_sender.h"
#include "session/session.h"

namespace korvel::cli {
namespace {

Program* runningProgram = nullptr;

#ifndef _WIN32
// --port, else KORVEL_PORT, names the tty used as the adapter whatever its description.
std::string PortOverride(const CliOptions& options) {
  return !options.port.empty() ? options.port : options.environmentPort;
}
#endif

// Each event goes out whole at once, for a reader that takes it as it comes.
bool WriteEventLine(const std::string& line) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return std::fflush(stdout) == 0 && written;
}

}  // namespace

Program::Program(const CliOptions& options)
    : options_(options),
#ifndef _WIN32
      platformDriver_(MachineRoots(), PortOverride(options), options.usbPath),
#endif
      driver_(platformDriver_, &StopSessionFacts),
      events_(options.json ? std::optional<EventStream>(std::in_place, &WriteEventLine)
                           : std::nullopt),
      hooks_(options.another, stdout, IsTerminal(stdout) && !options.json, stdin, IsTerminal(stdin),
             events_ ? &*events_ : nullptr),
      end_(driver_, [] { runningProgram->EndOutput(); }) {
#ifndef _WIN32
  platformDriver_.WatchPorts(PortMonitor::Open(MachineRoots()));
#endif
  if (events_) adapterWatch_.emplace(driver_, *events_);
}

void Program::Run() {
  runningProgram = this;
  CatchStopSignals(&Program::Stop);
#ifdef _WIN32
  if (!platformDriver_.Usable()) {
    end_.End(kNoVendorLibrary, NoVendorLibraryNote());
  }
#else
  // Without --once the program waits for the port as for any other; with it, a port that no
  // wait can mend is a mistake of the command line.
  if (options_.once) {
    const std::string never = platformDriver_.NeverAnAdapter();
    if (!never.empty()) {
      end_.End(kBadCommandLine,
               "korvel-cli: " + std::string(options_.port.empty() ? "KORVEL_PORT" : "--port") +
                   ": " + never + "\n" + HelpHint("korvel-cli") + "\n");
    }
  }
#endif
  ChooseAdapter(options_.adapterSerial.c_str());
  InstallD2xxDriver(adapterWatch_ ? static_cast<D2xxDriver*>(&*adapterWatch_) : &driver_);
  InstallOperatorHooks(&hooks_);
  end_.SetRecordSender(InstallRecordSinks(options_.record, this));
  end_.End(WorkerMain(nullptr), "");
}

void Program::OnSessionEnd(const SessionFacts& facts) {
  if (events_) events_->SessionEnded(facts);
  // A session stopped with the program ends as the stop has it.
  if (end_.Stopping()) return;
  // With the output gone (the program that read it ended), the program ends here too: after
  // the session in progress, never in the middle of writing a device.
  if (!options_.once && !hooks_.OutputGone()) return;
  end_.End(facts.result, kSessionEndedNote + std::to_string(facts.result) + ": " +
                             DescribeSessionEnd(facts) + "\n");
}

void Program::EndOutput() {
  hooks_.EndOutput();
#ifdef _WIN32
  timerResolution_.reset();
#endif
}

void Program::Stop() {
  runningProgram->end_.End(kSessionStopped, "korvel-cli: stopped; the adapter is closed\n", true);
}

}  // namespace korvel::cli
