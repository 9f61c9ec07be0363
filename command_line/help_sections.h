// The sections of every program's --help after its options, written from tables: the
// environment it reads, its files and the statuses it ends with. help2man makes the man
// pages' ENVIRONMENT, FILES and EXIT STATUS of them, and tools/readme_tables.sh the README's
// tables, so that the three tell one story.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvel {

// The programs whose --help tells the environment.
enum class Reader { Cli, Window, Sim };

// "Environment:" and each variable `reader` reads (or, for korvel-sim, sets or names), with
// what it is for, and an empty line; "" when there is none.
std::string EnvironmentHelp(Reader reader);

// "Files:" and each file `reader` reads or writes, as installed, with what it is for, and an
// empty line; "" when there is none.
std::string FilesHelp(Reader reader);

// "Exit status:" and every status in order, its meanings after each other, and `note`, a
// paragraph of its own, after them.
std::string ExitStatusHelp(const std::map<int, std::vector<std::string>>& meanings,
                           const std::string& note = "");

}  // namespace korvel
