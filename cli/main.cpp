// korvel-cli: the KORVEL update from a terminal, on the platform's adapter driver.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "cli/cli_options.h"
#include "cli/program.h"
#include "cli/stations.h"

int main(int argc, char** argv) {
  using namespace korvel;
  using namespace korvel::cli;
  CliOptions options;
  std::string error;
  if (!ParseCliOptions({argv + 1, argv + argc}, &options, &error)) {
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
  if (options.eachAdapter) {
#ifdef _WIN32
    Ftd2xxLibrary driver;
#else
    LinuxSerialDriver driver(MachineRoots());
#endif
    InstallD2xxDriver(&driver);
    RunStations(ThisProgram(argv[0]), StationArgs(options));
  }
  Program program(options);
  program.Run();
}
