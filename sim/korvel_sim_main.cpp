// korvel-sim: the update worker against simulated hardware, from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "sim/session_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return korvel::sim::SessionCommand(args, std::cout, std::cerr);
}
