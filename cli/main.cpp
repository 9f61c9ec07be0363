// korvel-cli: the KORVEL update from a terminal, on the platform's adapter driver.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "cli/cli_options.h"
#include "cli/program.h"
#include "cli/stations.h"
#include "report/report.h"

namespace {

// The arguments as the record options take them: wide on Windows, so that a record file
// keeps every character of its name.
int Main(std::vector<korvel::PathString> wideArgs) {
  using namespace korvel;
  using namespace korvel::cli;
  CliOptions options;
#ifndef _WIN32
  // A closed output (the reader of a pipe gone, --each-adapter's program killed) must not end
  // the program in the middle of writing a device: the session in progress is finished.
  std::signal(SIGPIPE, SIG_IGN);
  if (const char* port = std::getenv("KORVEL_PORT")) options.environmentPort = port;
#endif
  std::string error;
  std::vector<std::string> args;
  if (TakeRecordOptions(&wideArgs, &options.record, &error)) {
    for (const PathString& arg : wideArgs) args.push_back(NarrowArgument(arg));
  }
  if (!error.empty() || !ParseCliOptions(args, &options, &error)) {
    std::fprintf(stderr, "korvel-cli: %s\n\n%s", error.c_str(), CliUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("korvel-cli " KORVEL_VERSION);
    return 0;
  }
  if (options.report) {
    const report::ReportOutput report =
        report::RunReport({options.record, options.since, options.csv});
    std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    std::fputs(report.note.c_str(), stderr);
    return report.status;
  }
  if (options.eachAdapter) {
#ifdef _WIN32
    Ftd2xxLibrary driver;
#else
    LinuxSerialDriver driver(MachineRoots());
#endif
    InstallD2xxDriver(&driver);
    RunStations(ThisProgram(), StationArgs(options));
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
