// The record file: where it lives by default, and appending one line to it so that the line
// arrives whole or not at all, also while other stations append to the same file.
#pragma once

#include <string>
#include <string_view>

#include "record/path_string.h"

namespace korvel {

// $XDG_STATE_HOME/korvel/updates.csv, or ~/.local/state/korvel/updates.csv when
// XDG_STATE_HOME is unset or not absolute, on Linux; %LOCALAPPDATA%\KORVEL\updates.csv on
// Windows. Empty, with the reason in `whyNone`, when the platform names no such folder.
PathString DefaultRecordFile(std::string* whyNone);

// Appends `line` to `file` in one write under the file's lock, after `header` when the file
// is empty and after a line end when its last line lacks one; creates the file's folder when
// missing. Room for the bytes is made first, and they are on the disk before it returns.
// Returns "" once written, else the reason it was not, with what to do about it.
std::string AppendRecordLine(const PathString& file, std::string_view header,
                             std::string_view line);

// The path as the program's messages show it.
std::string PathText(const PathString& file);

// This PC's host name, UTF-8, as the record's station column gives it; "" when unknown.
std::string ThisStationName();

}  // namespace korvel
