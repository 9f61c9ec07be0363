// The lines of the record file that the database refused (a value the table cannot hold, a
// constraint or a trigger of its own): FILE.refused beside the record file, a line each, so
// that the sender passes over them rather than asking again at every pass, and the operator
// and --report can tell which they are. The lines themselves stay in the record file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/path_string.h"

namespace korvel {

struct RefusedLine {
  std::string destination;  // the database and table that refused it, as the mark names them
  std::uint64_t start = 0;  // where the line starts in the record file
  std::string recordId;
  std::string state;    // the SQLSTATE of the refusal
  std::string message;  // the driver's message, on one line
};

// The name of the refused lines' file of `recordFile`.
PathString RefusedLinesFile(const PathString& recordFile);

// Every refused line of `recordFile`, in the order they were refused; none when the file is
// not there. "" or why it could not be read.
std::string ReadRefusedLines(const PathString& recordFile, std::vector<RefusedLine>* lines);

// Adds `line`, on the disk before it returns: "" or why it could not.
std::string AddRefusedLine(const PathString& recordFile, const RefusedLine& line);

// Keeps only `lines`, in a new file that takes the old one's place: "" or why it could not.
std::string KeepRefusedLines(const PathString& recordFile, const std::vector<RefusedLine>& lines);

}  // namespace korvel
