// korvel-sim's command line: the command (session; on Linux also serve and run), each with
// its own options and help.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvel::sim {

// Reads `args`, the arguments after the program's name, and runs the command they name.
// Returns the exit status: kBadCommandLine for a bad command line, after the error on `err`.
int SimCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvel::sim
