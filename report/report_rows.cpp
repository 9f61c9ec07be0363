#include "report/report_rows.h"

#include <charconv>
#include <chrono>

#include "record/record_line.h"
#include "record/record_reader.h"
#include "record_db/odbc.h"
#include "record_db/record_rows.h"

namespace korvel::report {
namespace {

using namespace std::chrono;

// A database that does not answer must not hold the report for ever.
constexpr int kLoginTimeoutSeconds = 5;
constexpr int kQueryTimeoutSeconds = 30;

constexpr std::size_t Column(std::string_view name) {
  for (std::size_t i = 0; i < kRecordColumns.size(); ++i) {
    if (kRecordColumns[i] == name) return i;
  }
  return kRecordColumns.size();
}
constexpr std::size_t kTime = Column("time");
constexpr std::size_t kAdapterSerial = Column("adapter_serial");
constexpr std::size_t kImage = Column("image");
constexpr std::size_t kResult = Column("result");
constexpr std::size_t kResultMeaning = Column("result_meaning");
constexpr std::size_t kDurationMs = Column("duration_ms");
static_assert(kDurationMs < kOlderRecordColumns, "older lines have every column a report needs");

// `count` decimal digits at `at`.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
  if (text.size() < at + count) return false;
  *value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" at the start of `text`.
std::optional<sys_days> Date(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (!Digits(text, 0, 4, &y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &m) ||
      text[7] != '-' || !Digits(text, 8, 2, &d)) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                            day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

// "HH:MM:SS" at `at`.
std::optional<seconds> Clock(std::string_view text, std::size_t at) {
  int h = 0, m = 0, s = 0;
  if (!Digits(text, at, 2, &h) || text.size() < at + 8 || text[at + 2] != ':' ||
      !Digits(text, at + 3, 2, &m) || text[at + 5] != ':' || !Digits(text, at + 6, 2, &s) ||
      h > 23 || m > 59 || s > 59) {
    return std::nullopt;
  }
  return hours{h} + minutes{m} + seconds{s};
}

template <typename Number>
bool Whole(std::string_view text, Number* number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *number);
  return !text.empty() && error == std::errc() && stop == end;
}

std::optional<UpdateRow> Row(std::string_view time, std::string adapterSerial, std::string image,
                             std::string_view result, std::string resultMeaning,
                             std::string_view durationMs) {
  UpdateRow row;
  const std::optional<std::string> utc = RecordTime(time);
  if (!utc || !Whole(result, &row.result) || !Whole(durationMs, &row.durationMs)) {
    return std::nullopt;
  }
  row.time = *utc;
  row.adapterSerial = std::move(adapterSerial);
  row.image = std::move(image);
  row.resultMeaning = std::move(resultMeaning);
  return row;
}

// A line of the record file as a report takes it: a header passed over, a line that is no
// line of the record counted in `*skipped`, a row from `since` on given to `take`.
void TakeEntry(const RecordEntry& entry, const std::string& since,
               const std::function<void(const UpdateRow&)>& take, std::size_t* skipped) {
  if (IsRecordHeader(entry)) return;
  const std::vector<std::string>& fields = entry.fields;
  std::optional<UpdateRow> row;
  // Lines from before the station and the record_id, and every later line, which may end in
  // more columns than this program knows.
  if (fields.size() == kOlderRecordColumns || fields.size() >= kSessionColumns.size()) {
    row = Row(fields[kTime], fields[kAdapterSerial], fields[kImage], fields[kResult],
              fields[kResultMeaning], fields[kDurationMs]);
  }
  if (!row) {
    ++*skipped;
  } else if (row->time >= since) {
    take(*row);
  }
}

}  // namespace

std::optional<std::string> SinceTime(std::string_view text) {
  const std::optional<sys_days> date = Date(text);
  if (!date) return std::nullopt;
  if (text.size() == 10) return FormatUtcTime(*date);
  const std::optional<seconds> clock =
      text.size() == 20 && text[10] == 'T' && text[19] == 'Z' ? Clock(text, 11) : std::nullopt;
  if (!clock) return std::nullopt;
  return FormatUtcTime(*date + *clock);
}

std::optional<std::string> RecordTime(std::string_view text) {
  const std::optional<sys_days> date = Date(text);
  if (!date || text.size() < 19 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
  const std::optional<seconds> clock = Clock(text, 11);
  if (!clock) return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    do ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9');
  }
  while (at < text.size() && text[at] == ' ') ++at;
  sys_seconds time = *date + *clock;
  if (at == text.size()) return FormatUtcTime(time);
  if (text.substr(at) == "Z") return FormatUtcTime(time);
  const char sign = text[at++];
  int offsetHours = 0, offsetMinutes = 0;
  if ((sign != '+' && sign != '-') || !Digits(text, at, 2, &offsetHours)) return std::nullopt;
  at += 2;
  if (at < text.size() && text[at] == ':') ++at;
  if (at < text.size() && !Digits(text, at, 2, &offsetMinutes)) return std::nullopt;
  if (at < text.size()) at += 2;
  if (at != text.size() || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
  const minutes offset = hours{offsetHours} + minutes{offsetMinutes};
  time -= sign == '+' ? offset : -offset;
  return FormatUtcTime(time);
}

RecordRows RowsOfRecordText(std::string_view text, const std::string& since) {
  std::string whole(text);
  if (!whole.empty() && whole.back() != '\n') whole += kRecordLineEnd;
  RecordRows rows;
  for (const RecordEntry& entry : ReadRecordEntries(whole, 0)) {
    TakeEntry(
        entry, since, [&rows](const UpdateRow& row) { rows.rows.push_back(row); }, &rows.skipped);
  }
  return rows;
}

std::string ForEachRecordRow(const PathString& file, const std::string& since,
                             const std::function<void(const UpdateRow&)>& take,
                             std::size_t* skipped) {
  *skipped = 0;
  return ForEachRecordEntry(
      file, 0,
      [&](const RecordEntry& entry) {
        TakeEntry(entry, since, take, skipped);
        return true;
      },
      true);
}

std::string ReadRecordTable(const std::string& connection, const std::string& table,
                            const std::string& since, RecordRows* rows) {
  odbc::Failure failure;
  // The driver's message may run over lines and end in one.
  const auto said = [&failure] {
    std::string message = failure.message;
    for (char& c : message) c = c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    message.erase(message.find_last_not_of(' ') + 1);
    return "SQLSTATE " + failure.state + ": " + message;
  };
  const std::unique_ptr<odbc::Connection> database =
      odbc::Connection::Open(connection, kLoginTimeoutSeconds, &failure);
  if (database == nullptr) return said();
  // In UTC from the server: drivers give a time as text in the session's own time zone, and
  // psqlodbc leaves its offset off. PostgreSQL and SQL Server (2016 on) both know AT TIME ZONE;
  // MariaDB's DATETIME and SQLite's text hold UTC already.
  const std::string& product = database->ServerProduct();
  const std::string time =
      product.find("MariaDB") != std::string::npos || product.find("MySQL") != std::string::npos
          ? "DATE_FORMAT(time, '%Y-%m-%dT%H:%i:%sZ')"
      : product.find("SQLite") != std::string::npos ? "time"
                                                    : "time AT TIME ZONE 'UTC'";
  std::string query = "SELECT " + time +
                      ", adapter_serial, image, result, result_meaning, duration_ms FROM " + table;
  std::vector<odbc::Value> parameters;
  if (!since.empty()) {
    query += " WHERE time >= ?";
    parameters.push_back(odbc::Value::Text(TimeForServer(product, since)));
  }
  std::vector<odbc::Row> found;
  if (!database->Run(query, parameters, kQueryTimeoutSeconds, &failure, &found)) return said();
  *rows = {};
  for (odbc::Row& columns : found) {
    const auto text = [&columns](std::size_t i) {
      return i < columns.size() && columns[i] ? std::move(*columns[i]) : std::string();
    };
    std::optional<UpdateRow> row = Row(text(0), text(1), text(2), text(3), text(4), text(5));
    if (row) {
      rows->rows.push_back(std::move(*row));
    } else {
      ++rows->skipped;
    }
  }
  return "";
}

}  // namespace korvel::report
