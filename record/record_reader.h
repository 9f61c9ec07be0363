// Reading the record file back: its lines from a byte offset on, each field as it was before
// it was written into the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record/path_string.h"

namespace korvel {

struct RecordEntry {
  std::uint64_t start = 0;  // where the line starts in the file
  std::uint64_t end = 0;    // just after its line end
  std::vector<std::string> fields;
};

// The whole lines of `text`, which holds a file's bytes from `offset` on, `offset` being the
// start of a line. A last line without its end yet is left for a later read. Lines end in
// CR LF or LF; quoted fields may hold both.
std::vector<RecordEntry> ReadRecordEntries(std::string_view text, std::uint64_t offset);

// Reads `file` from `offset` (the start of a line) on in pieces of a bounded size, calling
// `visit` with each whole line in turn until it returns false. A last line without its line
// end is passed over unless `lastUnended` is set. "" or why the file could not be read;
// nothing is visited when it is shorter than `offset` or not there.
std::string ForEachRecordEntry(const PathString& file, std::uint64_t offset,
                               const std::function<bool(const RecordEntry&)>& visit,
                               bool lastUnended = false);

// ForEachRecordEntry in pieces of `pieceBytes`, which the tests make small so that lines,
// quoted fields and line ends straddle two.
std::string ForEachRecordEntryInPieces(const PathString& file, std::uint64_t offset,
                                       std::size_t pieceBytes,
                                       const std::function<bool(const RecordEntry&)>& visit,
                                       bool lastUnended);

// The header line, which some files have and some lines repeat.
bool IsRecordHeader(const RecordEntry& entry);

}  // namespace korvel
