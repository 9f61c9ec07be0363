#include "record_db/record_rows.h"

#include <cstdint>
#include <cstdio>

#include "record/record_line.h"

namespace korvel {
namespace {

// The table's columns in the order of the values; the record's own names, in lower case, so
// that every database takes them unquoted.
constexpr const char* kTableColumns[] = {"record_id",
                                         "time",
                                         "station",
                                         "version",
                                         "adapter_serial",
                                         "x",
                                         "y",
                                         "h",
                                         "b",
                                         "s",
                                         "image",
                                         "result",
                                         "result_meaning",
                                         "final_level",
                                         "bridge_pass",
                                         "duration_ms"};

enum Column : std::size_t {
  kTime,
  kVersion,
  kAdapterSerial,
  kX,
  kY,
  kH,
  kB,
  kS,
  kImage,
  kResult,
  kResultMeaning,
  kFinalLevel,
  kBridgePass,
  kDurationMs,
  kStation,
  kRecordId
};

std::optional<std::int64_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

// 64 bits of FNV-1a over `text`, from `basis`.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string InsertStatement(const std::string& table) {
  std::string columns, markers;
  for (const char* column : kTableColumns) {
    if (!columns.empty()) {
      columns += ", ";
      markers += ", ";
    }
    columns += column;
    markers += '?';
  }
  return "INSERT INTO " + table + " (" + columns + ") VALUES (" + markers + ")";
}

std::string EntryRecordId(const RecordEntry& entry, const std::string& station) {
  if (entry.fields.size() > kRecordId && !entry.fields[kRecordId].empty()) {
    return entry.fields[kRecordId];
  }
  std::string key = station + '\x1f' + std::to_string(entry.start);
  for (const std::string& field : entry.fields) key += '\x1f' + field;
  char id[33];
  std::snprintf(id, sizeof id, "%016llx%016llx",
                static_cast<unsigned long long>(Fnv1a(key, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(key, 0x84222325cbf29ce4ULL)));
  return id;
}

std::optional<std::vector<odbc::Value>> RowValues(const RecordEntry& entry,
                                                  const std::string& station) {
  const std::vector<std::string>& f = entry.fields;
  // Columns after the record_id, of a later KORVEL, are the file's alone.
  if ((f.size() <= kRecordId && f.size() != kOlderRecordColumns) || IsRecordHeader(entry)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> result = Number(f[kResult]);
  const std::optional<std::int64_t> duration = Number(f[kDurationMs]);
  const bool bridge = f[kBridgePass] == "yes";
  if (!result || !duration || (!bridge && f[kBridgePass] != "no")) return std::nullopt;
  using odbc::Value;
  const auto numberOrNull = [](const std::string& text) {
    const std::optional<std::int64_t> number = Number(text);
    return number ? Value::Number(*number) : Value::Null();
  };
  const auto textOrNull = [](const std::string& text) {
    return text.empty() ? Value::Null() : Value::Text(text);
  };
  const std::string& lineStation = f.size() > kStation ? f[kStation] : station;
  return std::vector<Value>{
      Value::Text(EntryRecordId(entry, station)),
      Value::Text(f[kTime]),
      Value::Text(lineStation),
      Value::Text(f[kVersion]),
      Value::Text(f[kAdapterSerial]),
      numberOrNull(f[kX]),
      numberOrNull(f[kY]),
      textOrNull(f[kH]),
      textOrNull(f[kB]),
      textOrNull(f[kS]),
      Value::Text(f[kImage]),
      Value::Number(*result),
      Value::Text(f[kResultMeaning]),
      textOrNull(f[kFinalLevel]),
      // A number, which every server's boolean or bit takes; MariaDB refuses the text "true".
      Value::Number(bridge ? 1 : 0),
      Value::Number(*duration),
  };
}

std::string TimeForServer(const std::string& product, const std::string& utcTime) {
  const bool mySql =
      product.find("MariaDB") != std::string::npos || product.find("MySQL") != std::string::npos;
  if (!mySql || utcTime.size() != 20 || utcTime[10] != 'T' || utcTime[19] != 'Z') return utcTime;
  return utcTime.substr(0, 10) + ' ' + utcTime.substr(11, 8);
}

}  // namespace korvel
