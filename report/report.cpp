#include "report/report.h"

#include <filesystem>
#include <system_error>

#include "record/record_file.h"
#include "record_db/odbc.h"
#include "record_db/refused_lines.h"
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

// What the report asked for keeps of the rows, as they are read.
struct Figures {
  bool csv;
  SummaryFigures summary;
  CsvTableFigures table;

  void Add(const UpdateRow& row) {
    if (csv) {
      table.Add(row);
    } else {
      summary.Add(row);
    }
  }
};

ReportOutput Report(const ReportRequest& request, const std::string& source, Figures* figures,
                    std::size_t skipped) {
  if (request.csv) {
    const std::string none =
        figures->table.Updates() == 0 ? FormatSummary({}, source, request.since, 0) : std::string();
    return {0, figures->table.Format(), none + Skipped(skipped)};
  }
  return {0, FormatSummary(figures->summary.Take(), source, request.since, skipped), ""};
}

}  // namespace

ReportOutput RunReport(const ReportRequest& request) {
  Figures figures{request.csv, {}, {}};
  const std::string connection = request.record.file.empty() ? Connection(request.record) : "";
  if (!connection.empty()) {
    const std::string source = "the table " + request.record.table + " of the database";
    RecordRows rows;
    const std::string failure =
        ReadRecordTable(connection, request.record.table, request.since, &rows);
    if (!failure.empty()) {
      return {1, "",
              "korvel-cli: " + source + " cannot be read: " + failure + "\n(check --record-db or " +
                  kRecordDbVariable +
                  ", that the server runs and that the login may SELECT from the table)\n"};
    }
    for (const UpdateRow& row : rows.rows) figures.Add(row);
    return Report(request, source, &figures, rows.skipped);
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
  std::size_t skipped = 0;
  const std::string failure = ForEachRecordRow(
      file, request.since, [&figures](const UpdateRow& row) { figures.Add(row); }, &skipped);
  if (!failure.empty()) {
    return {1, "",
            "korvel-cli: the record file " + PathText(file) + " cannot be read: " + failure + "\n"};
  }
  ReportOutput report = Report(request, PathText(file), &figures, skipped);
  // Refused lines are in the file, and counted above, but in no table.
  std::vector<RefusedLine> refused;
  if (ReadRefusedLines(file, &refused).empty() && !refused.empty()) {
    const std::string lines =
        refused.size() == 1 ? "1 line" : std::to_string(refused.size()) + " lines";
    const std::string note = lines + " of the file refused by the database, listed in " +
                             PathText(RefusedLinesFile(file)) +
                             "; korvel-cli --send-record tries them again\n";
    (request.csv ? report.note : report.out) +=
        (request.csv ? "korvel-cli: " : "\nRefused: ") + note;
  }
  return report;
}

}  // namespace korvel::report
