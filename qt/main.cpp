// korvel: the KORVEL window on Linux, driving the FT232R through the kernel's serial driver.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "adapter/adapter.h"
#include "adapter/d2xx.h"
#include "adapter/guarded_driver.h"
#include "adapter/linux/linux_serial_driver.h"
#include "adapter/linux/stop_signals.h"
#include "command_line/command_line.h"
#include "command_line/help_sections.h"
#include "command_line/record_options.h"
#include "program_end/program_end.h"
#include "qt/main_window.h"
#include "qt/program.h"
#include "record_db/record_sender.h"
#include "session/session.h"
#include "session/session_facts.h"

namespace {

korvel::ProgramEnd* programEnd = nullptr;

// The window closed on an update.
void StopUpdate() {
  programEnd->StopUpdate();
}

// Ctrl-C in the terminal it was started from, SIGTERM at a shut-down, SIGHUP.
void Stop() {
  programEnd->End(130, "korvel: stopped; the adapter is closed\n", true);
}

// The window closed, or the worker not started.
void End(int status) {
  programEnd->End(status, "");
}

constexpr char kSynopsis[] =
    "korvel [--adapter SERIAL] [--record FILE | --no-record] [--record-db CONNECTION]\n"
    "              [--record-table NAME]\n"
    "       korvel -h | --help | --version";

constexpr char kAbout[] =
    R"(The KORVEL window. It finds the device plugged into the FT232R adapter, reads
its identity, picks the matching image from the images built into the program,
sends it record by record while a percentage runs on screen, and asks whether
to update another device. Every session that reaches a device adds a line to
the update record, a CSV file. Ctrl-C, SIGTERM or SIGHUP closes the adapter,
records the session it cut short and ends korvel with 130. The window needs a
display; korvel-cli updates without one.
)";

// After the options: help2man makes korvel's man page from the whole help.
std::string Footer() {
  return korvel::EnvironmentHelp(korvel::Reader::Window) +
         korvel::FilesHelp(korvel::Reader::Window) +
         korvel::ExitStatusHelp({
             {0, {"the window was closed, or the operator declined another update"}},
             {1, {"the worker thread could not be started"}},
             {korvel::kBadCommandLine, {"a bad command line"}},
             {korvel::kNoDisplay,
              {"no display to show the window on, or one it cannot be shown on"}},
             {korvel::kSessionStopped,
              {"stopped by Ctrl-C, SIGTERM or SIGHUP; the adapter is closed"}},
         });
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts (Qt's, the record's sender): none of them is ever ended by one.
  korvel::BlockStopSignals();
  korvel::RecordOptions record;
  // Read before Qt starts, so that --help and a bad command line need no display.
  CLI::App app("", "korvel");
  korvel::SetUpCommandLine(&app, kSynopsis, kAbout);
  korvel::AddWindowAdapterOption(&app);
  korvel::AddRecordOptions(&app, &record);
  app.set_version_flag("--version", "korvel " KORVEL_VERSION, "the program's version");
  app.footer(Footer());
  if (const std::optional<int> status =
          korvel::AnswerCommandLine(&app, {argv + 1, argv + argc}, std::cout, std::cerr)) {
    return *status;
  }
  if (!record.database.empty()) korvel::odbc::KeepSecretsOutOfDumps();

  // KORVEL_PORT names a serial port to use as the adapter instead of the one found by its
  // description: an adapter with another product string, or korvel-sim serve's terminal.
  const char* port = std::getenv("KORVEL_PORT");
  korvel::LinuxSerialDriver driver(korvel::MachineRoots(), port != nullptr ? port : "");
  korvel::GuardedDriver guarded(driver, &korvel::StopSessionFacts);
  korvel::ProgramEnd end(guarded);
  programEnd = &end;
  korvel::CatchStopSignals(&Stop);
  end.SetRecordSender(korvel::InstallRecordSinks(record));
  korvel::SetUpdateStop(&StopUpdate);
  korvel::InstallD2xxDriver(&guarded);
  korvel::RunProgram(argv[0], korvel::StartWorkerThread, &End);
}
