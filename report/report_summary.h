// The figures of a report on the update record, and the two ways it is shown: aligned tables
// for the terminal, and one long CSV table for a spreadsheet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "report/report_rows.h"
#include "session/session_facts.h"

namespace korvel::report {

struct Summary {
  struct ResultCount {
    std::string image;
    int result;
    std::string meaning;
    std::size_t updates;
  };
  struct AdapterCounts {
    std::string serial;
    std::size_t updates;
    std::array<std::size_t, kSessionCategoryCount> byCategory;  // as kSessionCategories
  };
  struct Duration {
    std::string image;
    std::size_t updates;
    std::uint64_t medianMs;
  };
  std::size_t updates = 0;
  std::string first, last;              // the times of the first and the last update
  std::vector<ResultCount> results;     // by image, then result
  std::vector<AdapterCounts> adapters;  // by serial number
  std::uint64_t medianMs = 0;           // of every update
  std::vector<Duration> durations;      // by image
};

// The durations of a median, four bytes each: those of 2^32 ms (49 days) and more, which no
// session takes but a line may say, are kept apart, every one of them above all the others.
class Durations {
 public:
  void Add(std::uint64_t ms);
  std::size_t Count() const { return short_.size() + long_.size(); }
  // The median, of an even count the lower of the two in the middle; 0 of none. Sorts them.
  std::uint64_t Median();

 private:
  std::vector<std::uint32_t> short_;
  std::vector<std::uint64_t> long_;
};

// The figures of a Summary gathered row by row, so that the rows need not be kept.
class SummaryFigures {
 public:
  void Add(const UpdateRow& row);
  Summary Take();  // and start again

 private:
  Summary summary_;
  // By image, result and meaning: a failure that lost its adapter apart from the others.
  std::map<std::tuple<std::string, int, std::string>, Summary::ResultCount> results_;
  std::map<std::string, Summary::AdapterCounts> adapters_;
  std::map<std::string, Durations> durations_;
  Durations every_;
};

Summary Summarize(const std::vector<UpdateRow>& rows);

// "2 lines skipped: ..." for lines of the record text that are none of its lines.
std::string SkippedLines(std::size_t skipped);

// The summary as aligned tables of at most 80 columns for the terminal, after the lines
// naming `source`, the period and the lines counted and skipped; `since` "" for all.
std::string FormatSummary(const Summary& summary, const std::string& source,
                          const std::string& since, std::size_t skipped);

// One CSV row for each adapter, image and result, with the result's category, its updates,
// how many of them failed, their median duration and the first and last time, after a header;
// every text through CsvField.
std::string FormatCsvTable(const std::vector<UpdateRow>& rows);

// The groups of FormatCsvTable gathered row by row, so that the rows need not be kept.
class CsvTableFigures {
 public:
  void Add(const UpdateRow& row);
  std::size_t Updates() const { return updates_; }
  std::string Format();

 private:
  struct Group {
    Durations durations;
    std::string first, last;
  };
  // By adapter, image, result and meaning.
  std::map<std::tuple<std::string, std::string, int, std::string>, Group> groups_;
  std::size_t updates_ = 0;
};

}  // namespace korvel::report
