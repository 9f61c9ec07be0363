// korvel-sim: the update worker against simulated hardware, from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "sim/sim_command.h"

int main(int argc, char** argv) {
  return korvel::sim::SimCommand({argv + 1, argv + argc}, std::cout, std::cerr);
}
