// The figures of a report on the update record, and the two ways it is shown: aligned tables
// for the terminal, and one long CSV table for a spreadsheet.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/report_rows.h"

namespace korvel::report {

// Every result but done and up to date: the device does not hold the image it should.
bool IsFailure(int result);

struct Summary {
  struct ResultCount {
    std::string image;
    int result;
    std::string meaning;
    std::size_t updates;
  };
  struct AdapterFailures {
    std::string serial;
    std::size_t updates;
    std::size_t failed;
  };
  struct Duration {
    std::string image;
    std::size_t updates;
    double medianMs;
  };
  std::size_t updates = 0;
  std::string first, last;                // the times of the first and the last update
  std::vector<ResultCount> results;       // by image, then result
  std::vector<AdapterFailures> adapters;  // by serial number
  double medianMs = 0;                    // of every update
  std::vector<Duration> durations;        // by image
};

Summary Summarize(const std::vector<UpdateRow>& rows);

// "2 lines skipped: ..." for lines of the record text that are none of its lines.
std::string SkippedLines(std::size_t skipped);

// The summary as aligned tables of at most 80 columns for the terminal, after the lines
// naming `source`, the period and the lines counted and skipped; `since` "" for all.
std::string FormatSummary(const Summary& summary, const std::string& source,
                          const std::string& since, std::size_t skipped);

// One CSV row for each adapter, image and result, with its updates, how many of them failed,
// their median duration and the first and last time, after a header; every text through
// CsvField.
std::string FormatCsvTable(const std::vector<UpdateRow>& rows);

}  // namespace korvel::report
