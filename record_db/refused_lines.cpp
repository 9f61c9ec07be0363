/*
 * Stores refused lines as CSV rows of five fields in a file named after the record file. Adding a
 * row goes through the record file's own append routine, and reading turns rows back into structs,
 * dropping those that do not fit. Replacing the set writes a second file and renames it over the
 * first. LineText and ReadRefusedLines share one field order and must change together.
 */
#include "record_db/refused_lines.h"

#include <filesystem>
#include <system_error>

#include "record/record_file.h"
#include "record/record_line.h"
#include "record/record_reader.h"

namespace korvel {
namespace {

constexpr char kHeader[] = "destination,start,record_id,sqlstate,message\r\n";

std::string LineText(const RefusedLine& line) {
  return CsvField(line.destination) + ',' + std::to_string(line.start) + ',' +
         CsvField(line.recordId) + ',' + CsvField(line.state) + ',' + CsvField(line.message) +
         std::string(kRecordLineEnd);
}

// Widens the suffix character by character, so it fits narrow and wide paths alike; this holds for
// ASCII suffixes only.
PathString WithSuffix(const PathString& file, const char* suffix) {
  PathString named = file;
  for (const char* c = suffix; *c != '\0'; ++c) named += static_cast<PathString::value_type>(*c);
  return named;
}

}  // namespace

PathString RefusedLinesFile(const PathString& recordFile) {
  return WithSuffix(recordFile, ".refused");
}

std::string ReadRefusedLines(const PathString& recordFile, std::vector<RefusedLine>* lines) {
  lines->clear();
  return ForEachRecordEntry(RefusedLinesFile(recordFile), 0, [lines](const RecordEntry& entry) {
    // The header fails on its second field, "start", which has no digits. Nineteen digits reach
    // 9999999999999999999 at most, below the 64-bit limit of 18446744073709551615, so std::stoull
    // cannot throw.
    const std::vector<std::string>& f = entry.fields;
    // The header, and a line cut short, are none.
    if (f.size() == 5 && !f[1].empty() && f[1].size() <= 19 &&
        f[1].find_first_not_of("0123456789") == std::string::npos) {
      lines->push_back({f[0], std::stoull(f[1]), f[2], f[3], f[4]});
    }
    return true;
  });
}

std::string AddRefusedLine(const PathString& recordFile, const RefusedLine& line) {
  return AppendRecordLine(RefusedLinesFile(recordFile), kHeader, LineText(line));
}

std::string KeepRefusedLines(const PathString& recordFile, const std::vector<RefusedLine>& lines) {
  const PathString file = RefusedLinesFile(recordFile);
  const PathString next = WithSuffix(file, ".new");
  std::error_code error;
  // A leftover from an interrupted run would otherwise have the new rows appended to it.
  std::filesystem::remove(std::filesystem::path(next), error);
  if (lines.empty()) {
    std::filesystem::remove(std::filesystem::path(file), error);
    return error ? error.message() : "";
  }
  std::string text;
  for (const RefusedLine& line : lines) text += LineText(line);
  std::string failure = AppendRecordLine(next, kHeader, text);
  if (failure.empty()) {
    // Until this rename the old file stays whole, so a failed write loses no refusals.
    std::filesystem::rename(std::filesystem::path(next), std::filesystem::path(file), error);
    if (error) failure = error.message();
  }
  return failure;
}

}  // namespace korvel
