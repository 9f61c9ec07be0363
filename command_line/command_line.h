// Every program's command line through CLI11, set up alike: the same help layout, which
// help2man makes the man pages from, and the same answer to a bad command line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "record/path_string.h"

namespace korvel {

// Sets up `app` (a program or one of its subcommands): -h and --help, values given as
// "--opt VALUE" or "--opt=VALUE", flags alone or as --flag=true|false, and a help of a
// "Usage:" line with `synopsis` (its later lines indented to follow it), `about`, the
// "Options:" list and the app's footer.
void SetUpCommandLine(CLI::App* app, const std::string& synopsis, const std::string& about);

// The windows' --adapter SERIAL: the one FT232R to use, named in the window's title.
void AddWindowAdapterOption(CLI::App* app);

// For Option::transform: a whole number from `least` to `most` in decimal digits alone, "010"
// ten, not eight; a sign, another base or a number too large is refused, and the option's
// type keeps the name it gives.
CLI::Validator WholeNumber(std::uint64_t least, std::uint64_t most);

// For Option::check: a value that is not empty, as a name of a file, a folder or a program.
CLI::Validator NotEmpty();

// Refuses the command line from an option's check or callback with `message` as it is.
[[noreturn]] void RefuseCommandLine(const std::string& message);

enum class Parsed { Run, Help, Version, Bad };

// Parses `args`, the arguments after the program's name. `text` is then the help, the version
// line (from set_version_flag), or for Bad one line naming the fault: also an option given
// twice (only a TakeAll option may be repeated), a flag's value other than true or false, and
// an argument that is none after --help or --version.
Parsed ParseCommandLine(CLI::App* app, const std::vector<std::string>& args, std::string* text);

// The line after a fault: where to read the options of `command` ("korvel-sim session").
std::string HelpHint(const std::string& command);

// Parses `args` and answers there: nothing when the program goes on, else the status to end
// with: 0 after the help or the version on `out`, kBadCommandLine after the error on `err`,
// after the program's name, and the hint to the --help of the command that was being
// read.
std::optional<int> AnswerCommandLine(CLI::App* app, const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err);

// A command-line argument as CLI11 and a child program take it: UTF-8 on Windows, where
// every character survives, also one outside the ANSI code page.
std::string NarrowArgument(const PathString& argument);
// A file name from the command line as the platform's file calls take it.
PathString ArgumentPath(const std::string& argument);

}  // namespace korvel
