// korvel: the KORVEL window on Linux, driving the FT232R through the kernel's serial driver.
#include <cstdlib>

#include "adapter/d2xx.h"
#include "adapter/linux/linux_serial_driver.h"
#include "qt/program.h"

int main(int, char** argv) {
  // KORVEL_PORT names a serial port to use as the adapter instead of the one found by its
  // description: an adapter with another product string, or korvel-sim serve's terminal.
  const char* port = std::getenv("KORVEL_PORT");
  korvel::LinuxSerialDriver driver({}, port != nullptr ? port : "");
  korvel::InstallD2xxDriver(&driver);
  korvel::RunProgram(argv[0]);
}
