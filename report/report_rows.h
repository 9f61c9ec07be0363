// The rows of the update record that a report counts, read from the record file or from the
// table every station sends its lines to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/path_string.h"

namespace korvel::report {

// What a report needs of one line of the record.
struct UpdateRow {
  std::string time;  // "2026-12-21T03:04:05Z", UTC
  std::string adapterSerial;
  std::string image;
  int result = 0;
  std::string resultMeaning;  // as the program that wrote the line described the result
  std::uint64_t durationMs = 0;
};

struct RecordRows {
  std::vector<UpdateRow> rows;  // in the order of the file or as the table gave them
  std::size_t skipped = 0;      // lines that are no line of the record
};

// --since: "YYYY-MM-DD" (its midnight in UTC) or "YYYY-MM-DDTHH:MM:SSZ", as
// "YYYY-MM-DDTHH:MM:SSZ"; none for anything else.
std::optional<std::string> SinceTime(std::string_view text);

// A time as the record file or a database gives it ("2026-12-21T03:04:05Z",
// "2026-12-21 04:04:05.25+01", "2026-12-21 03:04:05 +00:00"; without an offset UTC), as
// "YYYY-MM-DDTHH:MM:SSZ"; none when it is no such time.
std::optional<std::string> RecordTime(std::string_view text);

// The rows of a record file's bytes from the time `since` on ("" every row). Header lines are
// passed over; lines with neither the older nor the newer number of columns, or with a time,
// result or duration that cannot be read, are counted as skipped. A last line without its
// line end counts like the others.
RecordRows RowsOfRecordText(std::string_view text, const std::string& since);

// The rows of the record file `file` as RowsOfRecordText takes them, each given to `take` as
// it is read, so that the file is never held whole; the lines skipped are counted in
// `*skipped`. "" or why the file could not be read.
std::string ForEachRecordRow(const PathString& file, const std::string& since,
                             const std::function<void(const UpdateRow&)>& take,
                             std::size_t* skipped);

// The rows of `table` (a plain name, as --record-table takes it) from `since` on, through the
// ODBC connection string `connection`. "" once read, else what failed with its SQLSTATE and
// the driver's message, without the connection's password.
std::string ReadRecordTable(const std::string& connection, const std::string& table,
                            const std::string& since, RecordRows* rows);

}  // namespace korvel::report
