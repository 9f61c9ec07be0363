// The front-ends' two options for the update record: --record FILE and --no-record.
#pragma once

#include <string>
#include <vector>

#include "record/path_string.h"

namespace korvel {

// For a front-end's usage line.
constexpr const char kRecordOptionsUsage[] = "[--record FILE | --no-record]";

struct RecordOptions {
  bool off = false;  // --no-record
  PathString file;   // --record FILE; empty: the default file
};

// Takes --record FILE and --no-record out of `args`, leaving the other arguments in their
// order for the front-end; the last of the two options decides. False, with `error` set and
// `args` as they were, when --record has no FILE after it. On Windows the arguments are the
// wide ones (__wargv), which keep every character of a file name.
bool TakeRecordOptions(std::vector<PathString>* args, RecordOptions* options, std::string* error);

}  // namespace korvel
