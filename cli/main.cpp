// korvel-cli: the KORVEL update from a terminal, on the platform's adapter driver.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/child_process.h"
#include "cli/cli_options.h"
#include "cli/console.h"
#include "cli/program.h"
#include "cli/stations.h"
#ifndef _WIN32
#include "adapter/linux/stop_signals.h"
#endif
#include "record/record_file.h"
#include "record_db/record_sender.h"
#include "record_db/refused_lines.h"
#include "report/report.h"
#include "session/session.h"

namespace {

// --send-record: one pass of the sender, on this thread.
int SendRecord(const korvel::RecordOptions& record) {
  using namespace korvel;
  const std::unique_ptr<RecordSender> sender = MakeRecordSender(record);
  if (!sender) {
    std::fputs(record.database.empty()
                   ? "korvel-cli: --send-record has no database to send to: give its ODBC "
                     "connection string with --record-db CONNECTION or in KORVEL_RECORD_DB, "
                     "\"DSN=line\" or one for its server as the README's section on the "
                     "record's database lists them\n"
                   : "korvel-cli: --send-record: no record file is known; name it with --record "
                     "FILE\n",
               stderr);
    std::fprintf(stderr, "%s\n", HelpHint("korvel-cli").c_str());
    return kBadCommandLine;
  }
  const SendOutcome outcome = sender->SendQueued(true);
  const std::string file = PathText(sender->File());
  for (const Refusal& refusal : outcome.refusals) {
    std::fprintf(stderr, "korvel-cli: the database refused the line of %s, record_id %s (%s)\n",
                 refusal.time.c_str(), refusal.recordId.c_str(), refusal.told.c_str());
  }
  if (outcome.busy) {
    std::fprintf(stderr,
                 "korvel-cli: %s; it sends the lines of %s as well: try again when it is done\n",
                 outcome.failure.c_str(), file.c_str());
    return 1;
  }
  if (!outcome.advice.empty()) {
    const std::string waiting = outcome.noFile ? "nothing waits yet, as " + file + " does not exist"
                                               : WaitingLines(outcome.left, sender->File());
    const std::string sent =
        outcome.sent > 0 ? ", " + LineCount(outcome.sent) + " sent before that" : "";
    std::fprintf(stderr, "korvel-cli: %s; %s%s (%s)\n", outcome.advice.c_str(), waiting.c_str(),
                 sent.c_str(), outcome.failure.c_str());
    return 1;
  }
  if (!outcome.failure.empty()) {
    const std::string there =
        outcome.alreadyThere > 0 ? ", " + LineCount(outcome.alreadyThere) + " there already" : "";
    std::fprintf(stderr, "korvel-cli: %s sent%s; %s %s in %s: %s\n",
                 LineCount(outcome.sent).c_str(), there.c_str(), LineCount(outcome.left).c_str(),
                 outcome.left == 1 ? "waits" : "wait", file.c_str(), outcome.failure.c_str());
    return 1;
  }
  if (outcome.noFile) {
    std::printf("korvel-cli: %s does not exist yet, so nothing waits; the database answers\n",
                file.c_str());
    return 0;
  }
  const std::string resent =
      outcome.resent ? "the table lacked lines sent before, so every line went again; " : "";
  if (!outcome.refusals.empty()) {
    std::fprintf(stderr,
                 "korvel-cli: %s%s sent, %s there already; %s refused by the database, kept in "
                 "%s alone (listed in %s)\n",
                 resent.c_str(), LineCount(outcome.sent).c_str(),
                 LineCount(outcome.alreadyThere).c_str(),
                 LineCount(static_cast<int>(outcome.refusals.size())).c_str(), file.c_str(),
                 PathText(RefusedLinesFile(sender->File())).c_str());
    return 1;
  }
  if (outcome.sent == 0) {
    const std::string there =
        outcome.alreadyThere > 0 ? ", " + LineCount(outcome.alreadyThere) + " there already" : "";
    std::printf("korvel-cli: nothing to send: every line of %s is in the database%s\n",
                file.c_str(), there.c_str());
    return 0;
  }
  std::printf("korvel-cli: %s%s sent, %s there already; every line of %s is in the database\n",
              resent.c_str(), LineCount(outcome.sent).c_str(),
              LineCount(outcome.alreadyThere).c_str(), file.c_str());
  return 0;
}

#ifdef _WIN32
int SayNoVendorLibrary() {
  std::fputs(korvel::cli::NoVendorLibraryNote().c_str(), stderr);
  return korvel::kNoVendorLibrary;
}
#endif

// The stations find the record's database where they would find it given by hand.
void PassDatabaseToStations(const korvel::PathString& database) {
  if (database.empty()) return;
#ifdef _WIN32
  SetEnvironmentVariableW(L"KORVEL_RECORD_DB", database.c_str());
#else
  setenv(korvel::kRecordDbVariable, database.c_str(), 1);
#endif
}

// The arguments as the program was given them: wide on Windows, where they become UTF-8, so
// that a record file keeps every character of its name.
int Main(const std::vector<korvel::PathString>& wideArgs) {
  using namespace korvel;
  using namespace korvel::cli;
  CliOptions options;
#ifndef _WIN32
  // A closed output (the reader of a pipe gone, --each-adapter's program killed) must not end
  // the program in the middle of writing a device: the session in progress is finished.
  std::signal(SIGPIPE, SIG_IGN);
  if (const char* port = std::getenv("KORVEL_PORT")) options.environmentPort = port;
#endif
  std::vector<std::string> args;
  for (const PathString& arg : wideArgs) args.push_back(NarrowArgument(arg));
  std::string error;
  if (!ParseCliOptions(args, &options, &error)) {
    std::fprintf(stderr, "korvel-cli: %s\n%s\n", error.c_str(), HelpHint("korvel-cli").c_str());
    return kBadCommandLine;
  }
#ifndef _WIN32
  if (!options.record.database.empty()) odbc::KeepSecretsOutOfDumps();
#endif
  if (options.help) {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("korvel-cli " KORVEL_VERSION);
    return 0;
  }
  if (options.sendRecord) return SendRecord(options.record);
  if (options.report) {
    const report::ReportOutput report =
        report::RunReport({options.record, options.since, options.csv});
    std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    std::fputs(report.note.c_str(), stderr);
    return report.status;
  }
  if (options.list) {
#ifdef _WIN32
    Ftd2xxLibrary driver;
    if (!driver.Usable()) return SayNoVendorLibrary();
    InstallD2xxDriver(&driver);
#endif
    return ListAdapters(options.json);
  }
#ifndef _WIN32
  // Before an update's threads start (the record's sender, the stations' readers): none of
  // them is ever ended by a stop signal, which one thread waits for. The commands above end
  // at a stop signal as any program does.
  BlockStopSignals();
  BlockTerminalResizes();
#endif
  if (options.eachAdapter) {
#ifdef _WIN32
    // Each station would end at once for the same reason, and be started again for ever.
    Ftd2xxLibrary driver;
    if (!driver.Usable()) return SayNoVendorLibrary();
#else
    LinuxSerialDriver driver(MachineRoots());
#endif
    PassDatabaseToStations(options.record.database);
    InstallD2xxDriver(&driver);
    RunStations(ThisProgram(), StationArgs(options), options.json);
  }
  Program program(options);
  program.Run();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  return Main({argv + 1, argv + argc});
}
