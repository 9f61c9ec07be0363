#include "report/report_summary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>

#include "record/record_line.h"
#include "session/session_facts.h"

namespace korvel::report {
namespace {

constexpr std::size_t kWidth = 80;
// A longer image name runs on, and the rest of its row goes on the next line.
constexpr std::size_t kFirstColumnMost = 30;

// The words of a result; one this program does not know keeps those of the program that wrote
// the line (-1 is no result at all, so its words are those of an unknown one). A failure the
// line says lost its adapter keeps that: lines written before it was said read as the result.
std::string Meaning(int result, const std::string& recorded) {
  const std::string_view known = DescribeSessionResult(result);
  if (known == DescribeSessionResult(-1) && !recorded.empty()) return recorded;
  const std::string adapterLost = DescribeSessionEnd(result, true);
  return recorded == adapterLost ? adapterLost : std::string(known);
}

std::string Fixed(double value, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%s", value, unit);
  return text;
}

std::string Seconds(std::uint64_t ms) {
  return Fixed(static_cast<double>(ms) / 1000, " s");
}

// The characters on the screen: UTF-8 continuation bytes take no room of their own.
std::size_t Width(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Text from the record as the terminal gets it: a control character, which could move the
// cursor or change the colours, becomes '?' (C1 ones too, U+0080..U+009F in UTF-8).
std::string Printable(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      shown += '?';
      if (c1) ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

struct Column {
  const char* title;
  bool right;  // numbers
};
using Cells = std::vector<std::string>;

// `text` from `column` on, its words wrapped so that no line passes kWidth.
std::string Wrapped(const std::string& text, std::size_t column) {
  const std::size_t room = std::max<std::size_t>(kWidth > column ? kWidth - column : 0, 20);
  std::string lines;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (used > 0 && used + 1 + Width(word) > room) {
      lines.append(1, '\n').append(column, ' ');
      used = 0;
    } else if (used > 0) {
      lines += ' ';
      ++used;
    }
    lines += word;
    used += Width(word);
    at = end + 1;
  }
  return lines;
}

// Rows under their titles, two spaces between the columns; the last column, when it is
// text, wraps.
std::string Table(const std::vector<Column>& columns, const std::vector<Cells>& rows) {
  std::vector<std::size_t> widths;
  for (const Column& column : columns) widths.push_back(Width(column.title));
  for (const Cells& cells : rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Width(cells[i]));
  }
  widths[0] = std::min(widths[0], std::max(kFirstColumnMost, Width(columns[0].title)));
  const auto line = [&](const Cells& cells) {
    std::string text = "  ";
    std::size_t column = 2;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string& cell = cells[i];
      const std::size_t width = Width(cell);
      const std::string pad(width < widths[i] ? widths[i] - width : 0, ' ');
      if (i == 0 && width > widths[0]) {
        text.append(cell).append("\n  ").append(widths[0], ' ');
      } else if (i + 1 == columns.size() && !columns[i].right) {
        text += Wrapped(cell, column);
      } else {
        text += columns[i].right ? pad + cell : cell + pad;
      }
      column += widths[i] + 2;
      if (i + 1 < columns.size()) text += "  ";
    }
    return text + "\n";
  };
  Cells titles;
  for (const Column& column : columns) titles.emplace_back(column.title);
  std::string table = line(titles);
  for (const Cells& cells : rows) table += line(cells);
  return table;
}

std::string ImageLabel(const std::string& image) {
  return image.empty() ? "(no image)" : Printable(image);
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SkippedLines(std::size_t skipped) {
  return Plural(skipped, "line", "lines") + " skipped: neither a header nor a line of the record";
}

void Durations::Add(std::uint64_t ms) {
  if (ms <= UINT32_MAX) {
    short_.push_back(static_cast<std::uint32_t>(ms));
  } else {
    long_.push_back(ms);
  }
}

std::uint64_t Durations::Median() {
  const std::size_t count = Count();
  if (count == 0) return 0;
  std::sort(short_.begin(), short_.end());
  std::sort(long_.begin(), long_.end());
  // Of an even count the lower of the two in the middle: a duration that was measured.
  const std::size_t middle = (count - 1) / 2;
  return middle < short_.size() ? short_[middle] : long_[middle - short_.size()];
}

void SummaryFigures::Add(const UpdateRow& row) {
  ++summary_.updates;
  if (summary_.first.empty() || row.time < summary_.first) summary_.first = row.time;
  if (row.time > summary_.last) summary_.last = row.time;
  const std::string meaning = Meaning(row.result, row.resultMeaning);
  ++results_
        .try_emplace({row.image, row.result, meaning},
                     Summary::ResultCount{row.image, row.result, meaning, 0})
        .first->second.updates;
  Summary::AdapterCounts& adapter =
      adapters_.try_emplace(row.adapterSerial, Summary::AdapterCounts{row.adapterSerial, 0, {}})
          .first->second;
  ++adapter.updates;
  ++adapter.byCategory[static_cast<std::size_t>(CategoryOfResult(row.result))];
  durations_[row.image].Add(row.durationMs);
  every_.Add(row.durationMs);
}

Summary SummaryFigures::Take() {
  Summary summary = std::move(summary_);
  for (auto& [key, count] : results_) summary.results.push_back(std::move(count));
  for (auto& [serial, adapter] : adapters_) summary.adapters.push_back(std::move(adapter));
  for (auto& [image, values] : durations_) {
    summary.durations.push_back({image, values.Count(), values.Median()});
  }
  summary.medianMs = every_.Median();
  *this = {};
  return summary;
}

Summary Summarize(const std::vector<UpdateRow>& rows) {
  SummaryFigures figures;
  for (const UpdateRow& row : rows) figures.Add(row);
  return figures.Take();
}

std::string FormatSummary(const Summary& summary, const std::string& source,
                          const std::string& since, std::size_t skipped) {
  std::string text;
  const std::string skippedNote = skipped == 0 ? "" : "; " + SkippedLines(skipped);
  if (summary.updates == 0) {
    text = "No updates recorded" + (since.empty() ? "" : " since " + since) + " in " +
           Printable(source) + ".\n";
    if (skipped > 0) text += SkippedLines(skipped) + ".\n";
    return text;
  }
  text += "Record:  " + Printable(source) + (since.empty() ? "" : ", since " + since) + "\n";
  text += "Period:  " + summary.first + " to " + summary.last + "\n";
  text += "Lines:   " + Plural(summary.updates, "update", "updates") + skippedNote + "\n";

  std::vector<Cells> results;
  for (std::size_t i = 0; i < summary.results.size(); ++i) {
    const Summary::ResultCount& count = summary.results[i];
    const bool sameImage = i > 0 && summary.results[i - 1].image == count.image;
    results.push_back({sameImage ? "" : ImageLabel(count.image), std::to_string(count.result),
                       std::to_string(count.updates), Printable(count.meaning)});
  }
  text +=
      "\nUpdates per image and result\n" +
      Table({{"image", false}, {"result", true}, {"updates", true}, {"meaning", false}}, results);

  // The categories an adapter's updates came to, each with its share: the failed one's is the
  // adapter's failure rate.
  std::vector<Cells> adapters;
  for (const Summary::AdapterCounts& adapter : summary.adapters) {
    bool first = true;
    for (const SessionCategory category : kSessionCategories) {
      const std::size_t updates = adapter.byCategory[static_cast<std::size_t>(category)];
      if (updates == 0) continue;
      adapters.push_back(
          {first ? (adapter.serial.empty() ? "(unknown)" : Printable(adapter.serial)) : "",
           CategoryName(category), std::to_string(updates),
           Fixed(100.0 * static_cast<double>(updates) / static_cast<double>(adapter.updates),
                 " %")});
      first = false;
    }
  }
  text += "\nUpdates per adapter and category\n" +
          Table({{"adapter", false}, {"category", false}, {"updates", true}, {"percent", true}},
                adapters);

  std::vector<Cells> durations = {
      {"(every image)", std::to_string(summary.updates), Seconds(summary.medianMs)}};
  for (const Summary::Duration& duration : summary.durations) {
    durations.push_back(
        {ImageLabel(duration.image), std::to_string(duration.updates), Seconds(duration.medianMs)});
  }
  text += "\nMedian duration of a session\n" +
          Table({{"image", false}, {"updates", true}, {"median", true}}, durations);
  return text;
}

std::string FormatCsvTable(const std::vector<UpdateRow>& rows) {
  CsvTableFigures figures;
  for (const UpdateRow& row : rows) figures.Add(row);
  return figures.Format();
}

void CsvTableFigures::Add(const UpdateRow& row) {
  ++updates_;
  auto [at, added] = groups_.try_emplace(
      {row.adapterSerial, row.image, row.result, Meaning(row.result, row.resultMeaning)});
  Group& group = at->second;
  if (added) group.first = group.last = row.time;
  group.durations.Add(row.durationMs);
  if (row.time < group.first) group.first = row.time;
  if (row.time > group.last) group.last = row.time;
}

std::string CsvTableFigures::Format() {
  std::string table =
      "adapter_serial,image,result,result_meaning,updates,failed,median_duration_ms,first_time,"
      "last_time,category\n";
  for (auto& [key, group] : groups_) {
    const auto& [serial, image, result, meaning] = key;
    const std::size_t updates = group.durations.Count();
    const SessionCategory category = CategoryOfResult(result);
    const std::string fields[] = {serial,
                                  image,
                                  std::to_string(result),
                                  meaning,
                                  std::to_string(updates),
                                  std::to_string(category == SessionCategory::Failed ? updates : 0),
                                  std::to_string(group.durations.Median()),
                                  group.first,
                                  group.last,
                                  CategoryName(category)};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) table += ',';
      table += CsvField(fields[i]);
    }
    table += "\n";
  }
  return table;
}

}  // namespace korvel::report
