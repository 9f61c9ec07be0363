// korvel-cli --report: the update record read back, from its file or from the table of the
// database, and summed up for the terminal or for a spreadsheet.
#pragma once

#include <string>

#include "record/record_options.h"

namespace korvel::report {

struct ReportRequest {
  // The file of --record FILE; without it the table of the database (--record-db or
  // KORVEL_RECORD_DB, as TakeRecordOptions gives it); without either the default file.
  RecordOptions record;
  std::string since;  // as SinceTime gives it; "" the whole record
  bool csv = false;   // FormatCsvTable rather than FormatSummary
};

struct ReportOutput {
  int status = 0;    // 0 with a report, also an empty one; 1 when the record cannot be read
  std::string out;   // the report
  std::string note;  // for stderr: what was skipped, or why there is no report
};

ReportOutput RunReport(const ReportRequest& request);

}  // namespace korvel::report
