// A line of the record file as a row of the database table: the statement that inserts it and
// its values, typed as the table has them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/record_reader.h"
#include "record_db/odbc.h"

namespace korvel {

// INSERT INTO `table` with a marker for each of its columns, those of the record up to its
// record_id; `table` is a plain name, as
// TakeRecordOptions lets through.
std::string InsertStatement(const std::string& table);

// The record_id of `entry`: its own, or for a line written before lines had one, one made of
// the line, its place in the file and `station`, the same at every reading.
std::string EntryRecordId(const RecordEntry& entry, const std::string& station);

// The values for InsertStatement, in its order; nothing when `entry` is no line of the record
// (a header, a line of another shape, a number that is none). A line written before lines
// had a station is this one's, `station`.
std::optional<std::vector<odbc::Value>> RowValues(const RecordEntry& entry,
                                                  const std::string& station);

// The record's time, ISO 8601 in UTC ("2026-12-21T03:04:05Z"), as the server `product` (ODBC's
// SQL_DBMS_NAME) takes it: MariaDB and MySQL take neither the T nor the Z into a DATETIME,
// which holds UTC as the table has it; every other server the text as it is, with its zone.
std::string TimeForServer(const std::string& product, const std::string& utcTime);

}  // namespace korvel
