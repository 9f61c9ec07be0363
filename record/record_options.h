// The front-ends' options for the update record: --record FILE and --no-record for its file,
// --record-db CONNECTION and --record-table NAME for the database it is also sent to.
#pragma once

#include <string>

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

}  // namespace korvel
