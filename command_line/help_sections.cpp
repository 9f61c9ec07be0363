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

// `term` at the left of a help's list, its text from `column` on: on the line of a term that
// leaves room, else on the lines under it.
std::string Entry(const std::string& term, std::size_t column, const std::string& text) {
  std::string first(2, ' ');
  first += term;
  if (first.size() + 2 > column) {
    first += '\n';
    first += Wrapped(std::string(column, ' '), text);
    return first;
  }
  first.resize(column, ' ');
  return Wrapped(first, text);
}

// A variable or a file, with the programs whose --help tells it so.
struct Described {
  const char* term;
  std::vector<Reader> readers;
  const char* text;
};

// Every variable a program's --help tells, for each program that reads it.
const std::vector<Described>& Variables() {
  static const std::vector<Described> variables = {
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

// Every file a program's --help tells, for each program that uses it.
const std::vector<Described>& Files() {
  static const std::vector<Described> files = {
#ifdef _WIN32
      {"%LOCALAPPDATA%\\KORVEL\\updates.csv",
       {Reader::Cli, Reader::Window},
       "the update record: a CSV line for each session that reached a device (--record FILE "
       "for another file, --no-record for none)"},
      {"%LOCALAPPDATA%\\KORVEL\\updates.csv.sent",
       {Reader::Cli, Reader::Window},
       "how far the record's lines have been sent to the database of --record-db"},
#else
      {"$XDG_STATE_HOME/korvel/updates.csv",
       {Reader::Cli, Reader::Window},
       "the update record, by default ~/.local/state/korvel/updates.csv: a CSV line for each "
       "session that reached a device (--record FILE for another file, --no-record for none)"},
      {"$XDG_STATE_HOME/korvel/updates.csv.sent",
       {Reader::Cli, Reader::Window},
       "how far the record's lines have been sent to the database of --record-db"},
      {"/usr/lib/udev/rules.d/70-korvel-ft232r.rules",
       {Reader::Cli, Reader::Window},
       "the udev rule that gives the FT232R's port to the group dialout and to the user at the "
       "machine; a rule of the same name in /etc/udev/rules.d takes its place"},
      {"/usr/share/korvel/tables/",
       {Reader::Cli},
       "the tables of the record's database (postgresql.sql, mariadb.sql, sqlite.sql, "
       "sqlserver.sql), for the administrator who sets it up"},
      {"/usr/share/korvel/korvel-events.schema.json",
       {Reader::Cli},
       "the JSON Schema of the events of --json"},
      {"/usr/share/applications/korvel.desktop",
       {Reader::Window},
       "the window's entry in the desktop's menu"},
#endif
  };
  return files;
}

constexpr std::size_t kTermColumn = 25;
constexpr std::size_t kStatusColumn = 7;

// `heading` and the entries of `table` that `reader` tells, and an empty line; "" for none.
std::string Section(const char* heading, const std::vector<Described>& table, Reader reader) {
  std::string entries;
  for (const Described& entry : table) {
    if (std::find(entry.readers.begin(), entry.readers.end(), reader) != entry.readers.end()) {
      entries += Entry(entry.term, kTermColumn, entry.text);
    }
  }
  return entries.empty() ? "" : heading + (":\n" + entries) + "\n";
}

}  // namespace

std::string EnvironmentHelp(Reader reader) {
  return Section("Environment", Variables(), reader);
}

std::string FilesHelp(Reader reader) {
  return Section("Files", Files(), reader);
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
