#include "command_line/help_sections.h"

#include <algorithm>

namespace korvel {
namespace {

constexpr std::size_t kHelpWidth = 80;

// `text` after `first`, in lines of at most kHelpWidth, those after the first indented to the
// width of `first`.
std::string Wrapped(const std::string& first, const std::string& text) {
  std::string lines = first;
  std::size_t lineStart = 0;
  bool lineEmpty = true;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, to - from);
    from = to + 1;
    if (!lineEmpty && lines.size() - lineStart + 1 + word.size() > kHelpWidth) {
      lineStart = lines.size() + 1;
      lines += '\n';
      lines.append(first.size(), ' ');
      lineEmpty = true;
    }
    if (!lineEmpty) lines += ' ';
    lines += word;
    lineEmpty = false;
  }
  return lines + "\n";
}

// `term` at the left of a help's list, its text from `column` on.
std::string Entry(const std::string& term, std::size_t column, const std::string& text) {
  std::string first(2, ' ');
  first += term;
  first.resize(std::max(column, first.size() + 2), ' ');
  return Wrapped(first, text);
}

struct Variable {
  const char* name;
  std::vector<Reader> readers;
  const char* text;
};

// Every variable a program's --help tells, for each program that reads it.
const std::vector<Variable>& Variables() {
  static const std::vector<Variable> variables = {
      {"KORVEL_RECORD_DB",
       {Reader::Cli, Reader::Window},
       "the database connection when --record-db is not given"},
#ifdef _WIN32
      {"LOCALAPPDATA",
       {Reader::Cli, Reader::Window},
       "the update record is %LOCALAPPDATA%\\KORVEL\\updates.csv when --record is not given"},
#else
      {"KORVEL_PORT",
       {Reader::Cli, Reader::Window},
       "a serial port to use as the adapter whatever its description (korvel-cli: when --port "
       "is not given)"},
      {"KORVEL_PORT",
       {Reader::Sim},
       "set by run for the korvel it starts: the pseudo-terminal served as the adapter"},
      {"KORVEL_DEVICE_TREE",
       {Reader::Cli, Reader::Window},
       "a folder whose sys/ and dev/ are read in place of /sys and /dev when looking for "
       "adapters: simulated adapters (korvel-sim serve --device-tree)"},
      {"KORVEL_DEVICE_TREE",
       {Reader::Sim},
       "the DIR of serve --device-tree DIR, for korvel-cli and korvel to find its adapter by "
       "listing"},
      {"XDG_STATE_HOME",
       {Reader::Cli, Reader::Window},
       "the update record is $XDG_STATE_HOME/korvel/updates.csv when --record is not given, "
       "if it is an absolute path; else ~/.local/state/korvel/updates.csv"},
      {"DISPLAY",
       {Reader::Window},
       "the X display to show the window on; without it or WAYLAND_DISPLAY, korvel ends with "
       "69"},
      {"WAYLAND_DISPLAY", {Reader::Window}, "the Wayland display to show the window on"},
#endif
  };
  return variables;
}

constexpr std::size_t kVariableColumn = 25;
constexpr std::size_t kStatusColumn = 7;

}  // namespace

std::string EnvironmentHelp(Reader reader) {
  std::string entries;
  for (const Variable& variable : Variables()) {
    if (std::find(variable.readers.begin(), variable.readers.end(), reader) !=
        variable.readers.end()) {
      entries += Entry(variable.name, kVariableColumn, variable.text);
    }
  }
  return entries.empty() ? "" : "Environment:\n" + entries + "\n";
}

std::string ExitStatusHelp(const std::map<int, std::vector<std::string>>& meanings,
                           const std::string& note) {
  std::string help = "Exit status:\n";
  for (const auto& [status, clauses] : meanings) {
    std::string text;
    for (const std::string& clause : clauses) {
      if (!text.empty()) text += "; ";
      text += clause;
    }
    help += Entry(std::to_string(status), kStatusColumn, text);
  }
  if (!note.empty()) {
    help += '\n';
    help += Wrapped("  ", note);
  }
  return help;
}

}  // namespace korvel
