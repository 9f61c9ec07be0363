// The update record's lines: one CSV line (RFC 4180) per session that met a device.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "link/link_health.h"
#include "session/session_facts.h"

namespace korvel {

// Every line ends so, as RFC 4180 has it, on every platform: stations on Linux and Windows
// may append to one shared file.
constexpr std::string_view kRecordLineEnd = "\r\n";

// The columns of a session's facts, in their order.
constexpr std::array<std::string_view, 16> kSessionColumns = {"time",
                                                              "version",
                                                              "adapter_serial",
                                                              "X",
                                                              "Y",
                                                              "H",
                                                              "B",
                                                              "S",
                                                              "image",
                                                              "result",
                                                              "result_meaning",
                                                              "final_level",
                                                              "bridge_pass",
                                                              "duration_ms",
                                                              "station",
                                                              "record_id"};

// The link health's columns: "<kind>_<counter>" for every kind and counter, kind by kind.
struct RecordColumnName {
  char text[40] = {};
  std::size_t size = 0;
};
constexpr std::size_t kLinkColumns = kRequestKinds * kLinkCounters.size();
constexpr std::array<RecordColumnName, kLinkColumns> LinkColumnNames() {
  std::array<RecordColumnName, kLinkColumns> names{};
  std::size_t column = 0;
  for (const std::string_view kind : kRequestKindNames) {
    for (const LinkCounter& counter : kLinkCounters) {
      RecordColumnName& name = names[column++];
      for (const std::string_view part : {kind, std::string_view("_"), counter.name}) {
        for (const char c : part) name.text[name.size++] = c;
      }
    }
  }
  return names;
}
inline constexpr std::array<RecordColumnName, kLinkColumns> kLinkColumnNames = LinkColumnNames();

// The column names in their order. New columns only ever go at the end, so that a reader of
// an older file takes every line by position: lines written before the station and the
// record_id were kept end after duration_ms, lines written before the link health after the
// record_id.
constexpr std::array<std::string_view, kSessionColumns.size() + kLinkColumns> kRecordColumns = [] {
  std::array<std::string_view, kSessionColumns.size() + kLinkColumns> columns{};
  std::size_t column = 0;
  for (const std::string_view name : kSessionColumns) columns[column++] = name;
  for (const RecordColumnName& name : kLinkColumnNames) {
    columns[column++] = std::string_view(name.text, name.size);
  }
  return columns;
}();
constexpr std::size_t kOlderRecordColumns = 14;

// The column names, with the line end.
extern const std::string_view kRecordHeader;

// The line of a session that ended at `end` on the PC called `station`, with the line end.
std::string FormatRecordLine(const SessionFacts& facts, std::chrono::system_clock::time_point end,
                             std::string_view station);

// The first characters of a field that a spreadsheet would run as a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// `text` as one field: after an apostrophe when it starts with one of kFormulaStarts, or with
// apostrophes and one of them (so that reading takes exactly one away); then in double
// quotes, its own doubled, when it holds a comma, a double quote or a line break; as it is
// otherwise. A NUL in `text` becomes U+FFFD.
std::string CsvField(std::string_view text);

// The text of a field as CsvField wrote it, once its quotes are taken off; a NUL that another
// program wrote into the file becomes U+FFFD, as CsvField would have made it.
std::string FieldText(std::string_view unquoted);

// ISO 8601 in UTC to the second: "2026-12-21T03:04:05Z".
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

}  // namespace korvel
