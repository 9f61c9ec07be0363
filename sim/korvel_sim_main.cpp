// korvel-sim: the update worker against simulated hardware, from the command line.
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "adapter/linux/stop_signals.h"
#endif
#include "sim/sim_command.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // serve and gadget take them in their waits alone, so that the summary is written whole.
  korvel::BlockStopSignals();
#endif
  return korvel::sim::SimCommand({argv + 1, argv + argc}, std::cout, std::cerr);
}
