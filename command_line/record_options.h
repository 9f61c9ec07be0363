// The update record's options on a front-end's command line.
#pragma once

#include "record/record_options.h"

namespace CLI {
class App;
}

namespace korvel {

// Adds --record FILE, --no-record, --record-db CONNECTION and --record-table NAME to a
// front-end's command line, which fills `options` as it is read. --no-record goes with neither
// --record nor --record-db (a database is sent the lines of the record file); the table must
// be a plain name ([schema.]name of letters, digits and _). Without --record-db, and unless
// --no-record, the database is KORVEL_RECORD_DB's.
void AddRecordOptions(CLI::App* app, RecordOptions* options);

}  // namespace korvel
