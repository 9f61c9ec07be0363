/*
 * Takes the record options out of a front-end's arguments and leaves the others for the front-end.
 * TakeRecordOptions builds new options and a new argument list and stores both only once
 * everything is accepted, so a refused call changes nothing but the error text. A connection that
 * was not given is looked up in the environment, unless the record is off.
 */
#include "record/record_options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace korvel {
namespace {

bool Is(const PathString& argument, std::string_view option) {
  return std::equal(argument.begin(), argument.end(), option.begin(), option.end());
}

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
  // Only the first dot divides: in "a.b.c" the second part is "b.c", whose dot is refused.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return part(name);
  return part(name.substr(0, dot)) && part(name.substr(dot + 1));
}

PathString EnvironmentDatabase() {
#ifdef _WIN32
  // _wgetenv needs a wide name, so this repeats kRecordDbVariable; the two must stay alike.
  const wchar_t* connection = _wgetenv(L"KORVEL_RECORD_DB");
#else
  const char* connection = std::getenv(kRecordDbVariable);
#endif
  return connection != nullptr ? connection : PathString();
}

}  // namespace

bool TakeRecordOptions(std::vector<PathString>* args, RecordOptions* options, std::string* error) {
  std::vector<PathString> rest;
  RecordOptions taken = *options;
  for (auto argument = args->begin(); argument != args->end(); ++argument) {
    // Steps on to the option's value, so that the loop does not see it as an argument of its own.
    // The pointer stays good because args is untouched until the end.
    const auto value = [&](const char* option, const char* name) -> const PathString* {
      if (++argument == args->end() || argument->empty()) {
        *error = std::string(option) + " needs a " + name;
        return nullptr;
      }
      return &*argument;
    };
    if (Is(*argument, "--no-record")) {
      taken.off = true;
      // Of --record and --no-record the last one given wins.
      taken.file.clear();
    } else if (Is(*argument, "--record")) {
      const PathString* file = value("--record", "FILE");
      if (file == nullptr) return false;
      taken.off = false;
      taken.file = *file;
    } else if (Is(*argument, "--record-db")) {
      const PathString* connection = value("--record-db", "CONNECTION");
      if (connection == nullptr) return false;
      taken.database = *connection;
    } else if (Is(*argument, "--record-table")) {
      const PathString* table = value("--record-table", "NAME");
      if (table == nullptr) return false;
      const std::string name(table->begin(), table->end());
      // On Windows the copy cuts wide characters down: U+0141 would become "A". Comparing with the
      // original refuses such a name.
      if (!std::equal(name.begin(), name.end(), table->begin(), table->end()) ||
          !IsPlainName(name)) {
        *error = "--record-table takes a plain name ([schema.]name of letters, digits and _)";
        return false;
      }
      taken.table = name;
    } else {
      rest.push_back(*argument);
    }
  }
  // Checked after the loop, so that the order of the options does not matter.
  if (taken.off && !taken.database.empty()) {
    *error = "--record-db sends the lines of the record file, which --no-record turns off";
    return false;
  }
  if (!taken.off && taken.database.empty()) taken.database = EnvironmentDatabase();
  *options = std::move(taken);
  *args = std::move(rest);
  return true;
}

}  // namespace korvel
