// korvel-sim: the update worker against simulated hardware, from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "sim/session_run.h"
#ifndef _WIN32
#include "sim/pty_server.h"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
#ifndef _WIN32
  if (!args.empty() && (args[0] == "serve" || args[0] == "run")) {
    const std::vector<std::string> options(args.begin() + 1, args.end());
    return args[0] == "serve" ? korvel::sim::ServeCommand(options, std::cout, std::cerr)
                              : korvel::sim::RunCommand(options, std::cout, std::cerr);
  }
#endif
  return korvel::sim::SessionCommand(args, std::cout, std::cerr);
}
