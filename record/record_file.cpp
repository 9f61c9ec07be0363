#include "record/record_file.h"

#include "record/append_only_file.h"
#include "record/record_line.h"

namespace korvel {

const char kNoRoom[] =
    "no room left on its disk for the line, so none was written; free some space there";
const char kNotRegular[] =
    "it is not a regular file; remove it or name a regular file with --record FILE";
const char kLockedByOther[] =
    "another program keeps it locked; end that program or name another file with --record FILE";

std::string AppendRecordLine(const PathString& file, std::string_view header,
                             std::string_view line) {
  const std::string folderFailure = MakeFoldersFor(file);
  AppendOnlyFile out(file);
  if (!out.OpenFailure().empty()) return folderFailure.empty() ? out.OpenFailure() : folderFailure;
  // Under the lock, the header goes in once and the room made is the line's alone.
  std::string failure = out.Lock();
  std::uint64_t size = 0;
  if (failure.empty()) failure = out.ReadSize(&size);
  char last = '\n';
  if (failure.empty() && size > 0) failure = out.ReadLastByte(size, &last);
  if (!failure.empty()) return failure;
  // A line cut short by another program, or by hand, is ended before this one starts.
  const std::string_view before = size == 0      ? header
                                  : last == '\n' ? ""
                                  : last == '\r' ? "\n"
                                                 : kRecordLineEnd;
  std::string text(before);
  text.append(line);
  failure = out.MakeRoom(size, text.size());
  return failure.empty() ? out.Write(size, text) : failure;
}

}  // namespace korvel
