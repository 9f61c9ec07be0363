#include "command_line/record_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string_view>

#include "command_line/command_line.h"

namespace korvel {
namespace {

// The table's name goes into the statement itself, so it may only be a name: nothing in it can
// change what the statement does.
bool IsPlainName(std::string_view name) {
  const auto part = [](std::string_view text) {
    if (text.empty() || text.size() > 63 || (text[0] >= '0' && text[0] <= '9')) return false;
    for (const char c : text) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
  };
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return part(name);
  return part(name.substr(0, dot)) && part(name.substr(dot + 1));
}

PathString EnvironmentDatabase() {
#ifdef _WIN32
  const wchar_t* connection = _wgetenv(L"KORVEL_RECORD_DB");
#else
  const char* connection = std::getenv(kRecordDbVariable);
#endif
  return connection != nullptr ? connection : PathString();
}

// The value of `option`, refused when empty: an empty name is no file and no connection.
const std::string& Given(const std::string& value, const char* option, const char* name) {
  if (value.empty()) RefuseCommandLine(std::string(option) + " needs a " + name);
  return value;
}

}  // namespace

void AddRecordOptions(CLI::App* app, RecordOptions* options) {
  options->database = EnvironmentDatabase();
  CLI::Option* file = app->add_option_function<std::string>(
                             "--record",
                             [options](const std::string& value) {
                               options->file = ArgumentPath(Given(value, "--record", "FILE"));
                             },
                             "write the update record to FILE instead of the default,\n"
#ifdef _WIN32
                             "%LOCALAPPDATA%\\KORVEL\\updates.csv"
#else
                             "$XDG_STATE_HOME/korvel/updates.csv\n"
                             "(~/.local/state/korvel/updates.csv)"
#endif
                             )
                          ->type_name("FILE");
  app->add_flag_callback(
         "--no-record",
         [app, options] {
           if (app->count("--record-db") > 0) {
             RefuseCommandLine(
                 "--record-db sends the lines of the record file, which --no-record turns off");
           }
           options->off = true;
           options->database.clear();
         },
         "write no update record")
      ->excludes(file);
  app->add_option_function<std::string>(
         "--record-db",
         [options](const std::string& value) {
           options->database = ArgumentPath(Given(value, "--record-db", "CONNECTION"));
         },
         "also send every line of the update record to a\n"
         "database, through ODBC: a connection string such as\n"
         "\"Driver=PostgreSQL Unicode;Server=db;Database=line;\n"
         "Uid=station\" or \"DSN=line\"; the record file keeps\n"
         "the lines until the database has them. A password is\n"
         "never shown; give it in the DSN or in KORVEL_RECORD_DB\n"
         "to keep it off the command line")
      ->type_name("CONNECTION");
  app->add_option_function<std::string>(
         "--record-table",
         [options](const std::string& value) {
           if (!IsPlainName(value)) {
             RefuseCommandLine(
                 "--record-table takes a plain name ([schema.]name of letters, digits and _)");
           }
           options->table = value;
         },
         "the table to send to, by default korvel_updates")
      ->type_name("NAME");
}

}  // namespace korvel
