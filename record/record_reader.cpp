/*
 * Reads a record file back piece by piece. ReadFileFrom fetches the bytes from an offset on, and
 * ReadRecordEntries splits them into entries that carry their own file offsets. The end of the
 * last entry is thus the offset for the next read.
 */
#include "record/record_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "record/record_line.h"

namespace korvel {

std::vector<RecordEntry> ReadRecordEntries(std::string_view text, std::uint64_t offset) {
  std::vector<RecordEntry> entries;
  RecordEntry entry;
  std::string field;
  bool quoted = false;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      entry.fields.push_back(FieldText(field));
      field.clear();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      entry.fields.push_back(FieldText(field));
      field.clear();
      // With offset 100 and "a,b\r\n", i is 4 here, so the entry runs from 100 to 105.
      entry.start = offset + lineStart;
      entry.end = offset + i + 1;
      entries.push_back(std::move(entry));
      entry = {};
      lineStart = i + 1;
    } else {
      field += c;
    }
  }
  return entries;
}

bool IsRecordHeader(const RecordEntry& entry) {
  return !entry.fields.empty() && entry.fields[0] == kRecordColumns[0];
}

std::string ReadFileFrom(const PathString& file, std::uint64_t offset, std::string* bytes) {
  bytes->clear();
  std::error_code missing;
  // When existence cannot be determined, opening the file is left to give the reason.
  if (!std::filesystem::exists(std::filesystem::path(file), missing) && !missing) return "";
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  if (!in) return std::strerror(errno);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size <= offset) return "";
  in.seekg(static_cast<std::streamoff>(offset));
  bytes->resize(size - offset);
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // The file may have shrunk since its size was taken.
  bytes->resize(static_cast<std::size_t>(in.gcount()));
  return in.bad() ? std::strerror(errno) : "";
}

}  // namespace korvel
