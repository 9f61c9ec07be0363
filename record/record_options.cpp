#include "record/record_options.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvel {
namespace {

bool Is(const PathString& argument, std::string_view option) {
  return std::equal(argument.begin(), argument.end(), option.begin(), option.end());
}

}  // namespace

bool TakeRecordOptions(std::vector<PathString>* args, RecordOptions* options, std::string* error) {
  std::vector<PathString> rest;
  for (auto argument = args->begin(); argument != args->end(); ++argument) {
    if (Is(*argument, "--no-record")) {
      options->off = true;
      options->file.clear();
    } else if (Is(*argument, "--record")) {
      if (++argument == args->end() || argument->empty()) {
        *error = "--record needs a FILE";
        return false;
      }
      options->off = false;
      options->file = *argument;
    } else {
      rest.push_back(*argument);
    }
  }
  *args = std::move(rest);
  return true;
}

}  // namespace korvel
