// korvel: the KORVEL window on Linux, driving the FT232R through the kernel's serial driver.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/d2xx.h"
#include "adapter/linux/linux_serial_driver.h"
#include "qt/program.h"
#include "record/update_record.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  korvel::RecordOptions record;
  std::string error;
  if (korvel::TakeRecordOptions(&args, &record, &error) && !args.empty()) {
    error = "unknown option '" + args[0] + "'";
  }
  if (!error.empty()) {
    std::fprintf(stderr, "korvel: %s\nusage: korvel %s\n", error.c_str(),
                 korvel::kRecordOptionsUsage);
    return 2;
  }
  korvel::InstallUpdateRecord(record);

  // KORVEL_PORT names a serial port to use as the adapter instead of the one found by its
  // description: an adapter with another product string, or korvel-sim serve's terminal.
  const char* port = std::getenv("KORVEL_PORT");
  korvel::LinuxSerialDriver driver({}, port != nullptr ? port : "");
  korvel::InstallD2xxDriver(&driver);
  korvel::RunProgram(argv[0]);
}
