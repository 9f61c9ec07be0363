#include "cli/program.h"

#include <cstdio>
#include <cstdlib>

#include "adapter/adapter.h"
#include "cli/console.h"
#include "record_db/record_sender.h"
#include "session/session.h"

namespace korvel::cli {
namespace {

Program* runningProgram = nullptr;

// A database that answers takes the last line within milliseconds; one gone silent keeps the
// end waiting no longer than this, and one known to be away not at all: the line waits in the
// record file, and the next start sends it.
constexpr std::chrono::seconds kRecordSendPatience{2};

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
             events_ ? &*events_ : nullptr) {
  if (events_) adapterWatch_.emplace(driver_, *events_);
}

void Program::Run() {
  runningProgram = this;
  CatchStopSignals(&Program::Stop);
#ifdef _WIN32
  if (!platformDriver_.Usable()) {
    End(kNoVendorLibrary, NoVendorLibraryNote());
  }
#endif
  ChooseAdapter(options_.adapterSerial.c_str());
  InstallD2xxDriver(adapterWatch_ ? static_cast<D2xxDriver*>(&*adapterWatch_) : &driver_);
  InstallOperatorHooks(&hooks_);
  recordSender_ = InstallRecordSinks(options_.record, this);
  End(WorkerMain(nullptr), "");
}

void Program::OnSessionEnd(const SessionFacts& facts) {
  if (events_) events_->SessionEnded(facts);
  // A session stopped with the program ends as the stop has it.
  if (stopping_) return;
  // With the output gone (the program that read it ended), the program ends here too: after
  // the session in progress, never in the middle of writing a device.
  if (!options_.once && !hooks_.OutputGone()) return;
  End(facts.result, "korvel-cli: the session ended with " + std::to_string(facts.result) + ": " +
                        DescribeSessionResult(facts.result) + "\n");
}

void Program::End(int status, const std::string& note, bool stopped) {
  // Before the lock, so that a stop signal cuts the wait short. A stop's thread never reads
  // recordSender_: it may come while Run is still setting it.
  if (!stopped && recordSender_ != nullptr) recordSender_->AwaitSent(kRecordSendPatience);
  // The first thread to end the program gives its status; any other waits here for good.
  ending_.lock();
  driver_.CloseForExit();
  // The worker, held at its next adapter call, tells the end of its session stopped.
  if (stopped) driver_.AwaitHold(&SessionEndUntold);
  hooks_.EndOutput();
#ifdef _WIN32
  timerResolution_.reset();
#endif
  if (const char* line = stopped ? StoppedUpdateLine() : nullptr) {
    std::fprintf(stderr, "%s\n", line);
  }
  std::fputs(note.c_str(), stderr);
  std::_Exit(status);
}

void Program::Stop() {
  runningProgram->stopping_ = true;
  runningProgram->End(kSessionStopped, "korvel-cli: stopped; the adapter is closed\n", true);
}

}  // namespace korvel::cli
