#include "record/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "record/record_line.h"

namespace korvel {

namespace {

// Few reads for a large file, little memory for any.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The lines of a file's bytes handed over in pieces of any size: a line, a quoted field, a
// doubled double quote or a CR LF may straddle two.
class EntryParser {
 public:
  using Visit = std::function<bool(RecordEntry&)>;

  explicit EntryParser(std::uint64_t offset) : next_(offset), lineStart_(offset) {}

  // Takes `piece`, the bytes after the last piece, and visits each line it ends; false once
  // `visit` returned false.
  bool Feed(std::string_view piece, const Visit& visit);

  // Visits the line that has bytes but no line end yet, unless a quoted field in it is still
  // open: its end may yet come.
  bool Finish(const Visit& visit);

 private:
  bool EndLine(std::uint64_t end, const Visit& visit);

  std::uint64_t next_;  // where the next piece starts in the file
  std::uint64_t lineStart_;
  RecordEntry entry_;
  std::string field_;
  bool quoted_ = false;
  // The byte before was a double quote in a quoted field: another one makes it one of the
  // field's own, anything else ends the quotes.
  bool closing_ = false;
  // The byte before was a CR outside quotes: with an LF it ends the line, else it is the
  // field's own.
  bool carriage_ = false;
};

bool EntryParser::Feed(std::string_view piece, const Visit& visit) {
  const std::uint64_t base = next_;
  next_ += piece.size();
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    if (closing_) {
      closing_ = false;
      if (c == '"') {
        field_ += '"';
        ++i;
        continue;
      }
      quoted_ = false;
    } else if (carriage_) {
      carriage_ = false;
      if (c == '\n') {
        ++i;
        if (!EndLine(base + i, visit)) return false;
        continue;
      }
      field_ += '\r';
    }
    if (quoted_) {
      const std::size_t quote = std::min(piece.find('"', i), piece.size());
      field_.append(piece.substr(i, quote - i));
      i = quote;
      if (i < piece.size()) {
        closing_ = true;
        ++i;
      }
    } else if (c == '"' && field_.empty()) {
      quoted_ = true;
      ++i;
    } else if (c == ',') {
      entry_.fields.push_back(FieldText(field_));
      field_.clear();
      ++i;
    } else if (c == '\n') {
      ++i;
      if (!EndLine(base + i, visit)) return false;
    } else if (c == '\r') {
      carriage_ = true;
      ++i;
    } else {
      // On to the next separator: a double quote inside a field that did not start with one
      // is the field's own.
      std::size_t stop = i + 1;
      while (stop < piece.size() && piece[stop] != ',' && piece[stop] != '\n' &&
             piece[stop] != '\r') {
        ++stop;
      }
      field_.append(piece.substr(i, stop - i));
      i = stop;
    }
  }
  return true;
}

bool EntryParser::Finish(const Visit& visit) {
  if (next_ == lineStart_ || (quoted_ && !closing_)) return true;
  if (carriage_) field_ += '\r';
  return EndLine(next_, visit);
}

bool EntryParser::EndLine(std::uint64_t end, const Visit& visit) {
  entry_.fields.push_back(FieldText(field_));
  field_.clear();
  entry_.start = lineStart_;
  entry_.end = lineStart_ = end;
  const bool more = visit(entry_);
  entry_.fields.clear();
  return more;
}

}  // namespace

std::vector<RecordEntry> ReadRecordEntries(std::string_view text, std::uint64_t offset) {
  std::vector<RecordEntry> entries;
  EntryParser(offset).Feed(text, [&entries](RecordEntry& entry) {
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

std::string ForEachRecordEntry(const PathString& file, std::uint64_t offset,
                               const std::function<bool(const RecordEntry&)>& visit,
                               bool lastUnended) {
  return ForEachRecordEntryInPieces(file, offset, kPieceBytes, visit, lastUnended);
}

std::string ForEachRecordEntryInPieces(const PathString& file, std::uint64_t offset,
                                       std::size_t pieceBytes,
                                       const std::function<bool(const RecordEntry&)>& visit,
                                       bool lastUnended) {
  const std::filesystem::path path(file);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing) && !missing) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::strerror(errno);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in) return std::strerror(errno);
  if (static_cast<std::uint64_t>(size) <= offset) return "";
  in.seekg(static_cast<std::streamoff>(offset));
  EntryParser parser(offset);
  const EntryParser::Visit each = [&visit](RecordEntry& entry) { return visit(entry); };
  std::string piece(pieceBytes, '\0');
  do {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (!parser.Feed(std::string_view(piece.data(), got), each)) return "";
  } while (in);
  if (in.bad()) return std::strerror(errno);
  if (lastUnended) parser.Finish(each);
  return "";
}

bool IsRecordHeader(const RecordEntry& entry) {
  return !entry.fields.empty() && entry.fields[0] == kRecordColumns[0];
}

}  // namespace korvel
