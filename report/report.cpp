#include "report/report.h"

#include <filesystem>
#include <system_error>

#include "record/record_file.h"
#include "record/record_reader.h"
#include "record_db/odbc.h"
#include "report/report_rows.h"
#include "report/report_summary.h"

namespace korvel::report {
namespace {

// The connection of --record-db or KORVEL_RECORD_DB as ODBC takes it, UTF-8.
std::string Connection(const RecordOptions& record) {
#ifdef _WIN32
  return odbc::Utf8(std::u16string(record.database.begin(), record.database.end()));
#else
  return record.database;
#endif
}

std::string Skipped(std::size_t skipped) {
  return skipped == 0 ? "" : "korvel-cli: " + SkippedLines(skipped) + "\n";
}

ReportOutput Report(const ReportRequest& request, const std::string& source,
                    const RecordRows& rows) {
  if (request.csv) {
    const std::string none =
        rows.rows.empty() ? FormatSummary({}, source, request.since, 0) : std::string();
    return {0, FormatCsvTable(rows.rows), none + Skipped(rows.skipped)};
  }
  return {0, FormatSummary(Summarize(rows.rows), source, request.since, rows.skipped), ""};
}

}  // namespace

ReportOutput RunReport(const ReportRequest& request) {
  RecordRows rows;
  const std::string connection = request.record.file.empty() ? Connection(request.record) : "";
  if (!connection.empty()) {
    const std::string source = "the table " + request.record.table + " of the database";
    const std::string failure =
        ReadRecordTable(connection, request.record.table, request.since, &rows);
    if (!failure.empty()) {
      return {1, "",
              "korvel-cli: " + source + " cannot be read: " + failure + "\n(check --record-db or " +
                  kRecordDbVariable +
                  ", that the server runs and that the login may SELECT from the table)\n"};
    }
    return Report(request, source, rows);
  }
  const bool named = !request.record.file.empty();
  PathString file = request.record.file;
  if (!named) {
    std::string whyNone;
    file = DefaultRecordFile(&whyNone);
    if (file.empty()) {
      return {1, "",
              "korvel-cli: the record has no default file (" + whyNone +
                  "): name it with --record FILE\n"};
    }
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    if (named) {
      return {1, "",
              "korvel-cli: the record file " + PathText(file) +
                  " does not exist: check the name given with --record\n"};
    }
    // Nothing recorded yet, which is no fault.
    const std::string nothing = "No updates recorded yet: " + PathText(file) + " does not exist.\n";
    return request.csv ? ReportOutput{0, FormatCsvTable({}), nothing}
                       : ReportOutput{0, nothing, ""};
  }
  // A folder or a FIFO would fail or block the read.
  if (!error && !std::filesystem::is_regular_file(status)) {
    return {1, "",
            "korvel-cli: the record file " + PathText(file) +
                " is not a regular file: --record names the record's CSV file\n"};
  }
  std::string bytes;
  const std::string failure = ReadFileFrom(file, 0, &bytes);
  if (!failure.empty()) {
    return {1, "",
            "korvel-cli: the record file " + PathText(file) + " cannot be read: " + failure + "\n"};
  }
  return Report(request, PathText(file), RowsOfRecordText(bytes, request.since));
}

}  // namespace korvel::report
