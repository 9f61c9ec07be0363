// korvel: the KORVEL window on Linux, driving the FT232R through the kernel's serial driver.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/d2xx.h"
#include "adapter/guarded_driver.h"
#include "adapter/linux/linux_serial_driver.h"
#include "adapter/linux/stop_signals.h"
#include "qt/main_window.h"
#include "qt/program.h"
#include "record_db/record_sender.h"
#include "session/session.h"
#include "session/session_facts.h"

namespace {

korvel::GuardedDriver* guardedDriver = nullptr;

// The adapter closed, the worker held at its next adapter call, where it tells the record of
// the session it was in.
void StopUpdate() {
  guardedDriver->CloseForExit();
  guardedDriver->AwaitHold(&korvel::SessionEndUntold);
}

// Ctrl-C in the terminal it was started from, SIGTERM at a shut-down.
[[noreturn]] void Stop() {
  StopUpdate();
  if (const char* line = korvel::StoppedUpdateLine()) std::fprintf(stderr, "%s\n", line);
  std::fputs("korvel: stopped; the adapter is closed\n", stderr);
  std::_Exit(130);
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: korvel [--adapter SERIAL] %s\n       korvel --help | --version\n",
               korvel::kRecordOptionsUsage);
}

// help2man makes korvel's man page from this text.
constexpr char kHelp[] = R"(
The KORVEL window. It finds the device plugged into the FT232R adapter, reads
its identity, picks the matching image from the images built into the program,
sends it record by record while a percentage runs on screen, and asks whether
to update another device. Every session that reaches a device adds a line to
the update record, a CSV file. Ctrl-C or SIGTERM closes the adapter, records the
session it cut short and ends korvel with 130. The window needs a display;
korvel-cli updates without one.

Options:
  --adapter SERIAL
                 use only the FT232R with this serial number, and show it
                 in the window's title
  --record FILE  write the update record to FILE instead of
                 $XDG_STATE_HOME/korvel/updates.csv, by default
                 ~/.local/state/korvel/updates.csv
  --no-record    write no update record
  --record-db CONNECTION
                 also send every line of the update record to a database,
                 through ODBC: a connection string such as
                 "Driver=PostgreSQL Unicode;Server=db;Database=line;Uid=station"
                 or "DSN=line"; the record file keeps the lines until the
                 database has them. A password is never shown; give it in
                 the DSN or in KORVEL_RECORD_DB to keep it off the command line
  --record-table NAME
                 the table to send to, by default korvel_updates
  --help         this text
  --version      the program's version

Environment:
  KORVEL_RECORD_DB
                 the database connection when --record-db is not given
  KORVEL_PORT    a serial port to use as the adapter whatever its description
  KORVEL_DEVICE_TREE
                 a folder whose sys/ and dev/ are read in place of /sys and
                 /dev: simulated adapters (korvel-sim serve --device-tree)

Exit status:
  0    the window was closed, or the operator declined another update; also
       when there is no display to show the window on
  1    the worker thread could not be started
  64   a bad command line, with the usage
  130  stopped by Ctrl-C or SIGTERM; the adapter is closed
)";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  korvel::RecordOptions record;
  std::string error;
  if (korvel::TakeRecordOptions(&args, &record, &error)) {
    for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
      // Answered before Qt starts, so that they need no display.
      if (args[i] == "--help") {
        PrintUsage(stdout);
        std::fputs(kHelp, stdout);
        return 0;
      }
      if (args[i] == "--version") {
        std::puts("korvel " KORVEL_VERSION);
        return 0;
      }
      if (args[i] == "--adapter" && i + 1 < args.size() &&
          args[i + 1].size() < korvel::kSerialNumberSize) {
        korvel::ChooseAdapter(args[++i].c_str());
      } else if (args[i] == "--adapter") {
        error = "--adapter needs a serial number of at most " +
                std::to_string(korvel::kSerialNumberSize - 1) + " characters";
      } else {
        error = "unknown option '" + args[i] + "'";
      }
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "korvel: %s\n", error.c_str());
    PrintUsage(stderr);
    return korvel::kBadCommandLine;
  }
  korvel::InstallRecordSinks(record);

  // KORVEL_PORT names a serial port to use as the adapter instead of the one found by its
  // description: an adapter with another product string, or korvel-sim serve's terminal.
  const char* port = std::getenv("KORVEL_PORT");
  korvel::LinuxSerialDriver driver(korvel::MachineRoots(), port != nullptr ? port : "");
  korvel::GuardedDriver guarded(driver, &korvel::StopSessionFacts);
  guardedDriver = &guarded;
  korvel::CatchStopSignals(&Stop);  // before Qt starts its threads
  korvel::SetUpdateStop(&StopUpdate);
  korvel::InstallD2xxDriver(&guarded);
  korvel::RunProgram(argv[0]);
}
