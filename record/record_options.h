// The front-ends' options for the update record: --record FILE and --no-record for its file,
// --record-db CONNECTION and --record-table NAME for the database it is also sent to.
#pragma once

#include <string>
#include <vector>

#include "record/path_string.h"

namespace korvel {

// For a front-end's usage line.
constexpr const char kRecordOptionsUsage[] =
    "[--record FILE | --no-record] [--record-db CONNECTION] [--record-table NAME]";

constexpr const char kDefaultRecordTable[] = "korvel_updates";
// The environment variable that gives the connection when --record-db does not: it keeps a
// password off the command line, where every user of the PC could read it.
constexpr const char kRecordDbVariable[] = "KORVEL_RECORD_DB";

struct RecordOptions {
  bool off = false;  // --no-record
  PathString file;   // --record FILE; empty: the default file
  // --record-db: an ODBC connection string; empty: KORVEL_RECORD_DB, else no database. Wide
  // on Windows, like the file, so that a password keeps every character.
  PathString database;
  std::string table = kDefaultRecordTable;  // --record-table
};

// Takes the record options out of `args`, leaving the other arguments in their order for the
// front-end; of --record and --no-record the last decides. False, with `error` set and `args`
// as they were, when an option lacks its value, when the table is not a plain name
// ([schema.]name of letters, digits and _) or when --no-record leaves a database without the
// file that keeps its lines until they are sent. Without --record-db, and unless --no-record,
// the database is KORVEL_RECORD_DB's. On Windows the arguments are the wide ones
// (__wargv), which keep every character of a file name.
bool TakeRecordOptions(std::vector<PathString>* args, RecordOptions* options, std::string* error);

}  // namespace korvel
