#include "cli/station_board.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal_text.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "status/status_log_changes.h"

namespace korvel::cli {
namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::size_t kNarrowestBar = 8;
constexpr std::size_t kStateWidth = 12;   // "final record"; a longer state takes more
constexpr std::size_t kLongestName = 20;  // of a name on its row; lines keep it whole

// Moves the cursor up `lines` lines and to their start.
std::string CursorUp(std::size_t lines) {
  return lines == 0 ? "\r" : "\r\x1b[" + std::to_string(lines) + "A";
}
constexpr char kEraseToEndOfScreen[] = "\x1b[J";
constexpr char kEraseToEndOfLine[] = "\x1b[K";
constexpr char kClearScreen[] = "\x1b[H\x1b[J";

// The lines whose news the row shows: they do not scroll.
constexpr const char* kStateLines[] = {
    "USB adapter o.k.",           "Device searching...",       "Device detected.",
    "Device not detected.",       "Disconnect device please.", "USB adapter connection - Failed",
    "Insert USB adapter please.",
};

// The state a station's last session leaves it in.
StationState EndState(SessionCategory category) {
  switch (category) {
    case SessionCategory::Done:
      return StationState::Done;
    case SessionCategory::UpToDate:
      return StationState::UpToDate;
    case SessionCategory::Failed:
      return StationState::Failed;
    case SessionCategory::Interrupted:
      return StationState::Interrupted;
    case SessionCategory::NotSupported:
      break;
  }
  return StationState::NotSupported;
}

const char* StateName(StationState state) {
  switch (state) {
    case StationState::WaitingForAdapter:
      return "waiting for adapter";
    case StationState::Searching:
      return "searching";
    case StationState::Identity:
      return "identity";
    case StationState::Programming:
      return "programming";
    case StationState::FinalRecord:
      return "final record";
    case StationState::Done:
      return CategoryName(SessionCategory::Done);
    case StationState::Failed:
      return CategoryName(SessionCategory::Failed);
    case StationState::UpToDate:
      return CategoryName(SessionCategory::UpToDate);
    case StationState::NotSupported:
      return CategoryName(SessionCategory::NotSupported);
    case StationState::Interrupted:
      return CategoryName(SessionCategory::Interrupted);
    case StationState::Unplugged:
      break;
  }
  return "unplugged";
}

// Control characters would move the cursor off the board: each becomes "?". Line breaks stay
// for the wrapping, which takes them apart; a row has none.
std::string Printable(const std::string& text) {
  std::string printable = text;
  for (char& c : printable) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7F) c = '?';
  }
  return printable;
}

std::string Padded(const std::string& text, std::size_t columns) {
  const std::size_t taken = Columns(text);
  return taken >= columns ? text : text + std::string(columns - taken, ' ');
}

bool StartsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

// The categories with their counts after each other: with `all` every one, else done and
// failed and the others once they have any.
std::string JoinCounts(const StationCounts& counts, const char* separator, bool all) {
  std::string text;
  for (const SessionCategory category : kSessionCategories) {
    const bool always = category == SessionCategory::Done || category == SessionCategory::Failed;
    if (!all && !always && counts[category] == 0) continue;
    if (!text.empty()) text += separator;
    text += std::to_string(counts[category]) + " " + CategoryName(category);
  }
  return text;
}

}  // namespace

std::string FormatCounts(const StationCounts& counts) {
  return JoinCounts(counts, ", ", true);
}

std::size_t StationBoard::Add(const std::string& name) {
  std::string shown = Printable(name);
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    if (stations_[i].name == shown) return i;
  }
  Station station;
  station.name = std::move(shown);
  stations_.push_back(std::move(station));
  return stations_.size() - 1;
}

std::string StationBoard::Show(std::size_t station, const Json& event) {
  std::vector<std::string> before;
  for (std::size_t i = 0; i < stations_.size(); ++i) before.push_back(Row(i));
  const std::string scroll = See(stations_[station], event);
  bool changed = !scroll.empty() || drawn_.size() != stations_.size();
  for (std::size_t i = 0; i < stations_.size() && !changed; ++i) changed = Row(i) != before[i];
  return changed ? Redraw(scroll) : "";
}

std::string StationBoard::Note(std::size_t station, const std::string& line) {
  return Redraw(ScrollLine(stations_[station], Printable(line)));
}

std::string StationBoard::Scroll(const std::string& lines) {
  return Redraw(WrapWords(Printable(lines), width_, ""));
}

std::string StationBoard::Lift() {
  if (drawn_.empty()) return "";
  const std::string text = CursorUp(drawn_.size()) + kEraseToEndOfScreen;
  drawn_.clear();
  return text;
}

std::string StationBoard::Draw() {
  std::string text;
  drawn_.clear();
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    drawn_.push_back(Row(i));
    text += drawn_.back() + kEraseToEndOfLine + "\n";
  }
  return text;
}

std::string StationBoard::Resize(std::size_t width) {
  if (width == width_) return "";
  width_ = width;
  if (drawn_.empty()) return "";
  // A row as wide as the terminal now is, or wider, may have been wrapped onto further lines by
  // the terminal, or cut: where the board begins is not known any more, so it starts afresh at
  // the top of the screen.
  const bool fits = std::all_of(drawn_.begin(), drawn_.end(), [&](const std::string& row) {
    return width == 0 || Columns(row) < width;
  });
  if (fits) return Redraw("");
  drawn_.clear();
  return kClearScreen + Draw();
}

std::string StationBoard::Row(std::size_t index) const {
  const Station& station = stations_[index];
  std::string row =
      Padded(FitLine(station.name, kLongestName + 1), NameWidth()) + "  " +
      (station.state == StationState::Programming ? std::string(StateName(station.state))
                                                  : Padded(StateName(station.state), kStateWidth));
  const std::string counts = JoinCounts(station.counts, " ", false);
  if (station.state == StationState::Programming) {
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", station.percent);
    std::string after = std::string("] ") + percent;
    if (station.time.finishing) {
      after += " finishing";
    } else if (station.time.leftMs) {
      after.append(" ").append(LeftText(*station.time.leftMs)).append(" left");
    }
    // The bar takes the room the rest of the row leaves, so that the counts stay in sight; too
    // narrow for both, the bar goes first and the counts are cut off at the end.
    const std::size_t fixed = Columns(row) + 2 + Columns(after);
    const std::size_t withCounts = fixed + 2 + Columns(counts);
    std::size_t bar = kBarWidth;
    if (width_ > 0) {
      const std::size_t room = width_ - 1;
      bar = room >= withCounts + kNarrowestBar ? room - withCounts
            : room >= fixed + kNarrowestBar    ? room - fixed
                                               : 0;
      bar = std::min<std::size_t>(bar, kBarWidth);
    }
    if (bar >= kNarrowestBar) {
      const std::size_t filled = static_cast<std::size_t>(station.percent) * bar / 100;
      row += " [" + std::string(filled, '#') + std::string(bar - filled, ' ') + after;
    } else {
      row += after.substr(1);
    }
  }
  row += "  " + counts;
  // A state that is the last result already says it.
  const bool said = station.state == StationState::Done ||
                    station.state == StationState::UpToDate ||
                    station.state == StationState::NotSupported;
  if (!station.lastResult.empty() && !said) row += "  last: " + station.lastResult;
  return FitLine(row, width_);
}

std::string StationBoard::See(Station& station, const Json& event) {
  const std::string kind = event.value("event", "");
  if (kind == "line") {
    return SeeLine(station, event.value("change", ""), event.value("text", ""));
  }
  if (kind == "box") {
    // The answer to "Update another device?" is the station's own; an error is the operator's.
    if (event.value("kind", "") != "error") return "";
    std::string lines = ScrollLine(station, Printable(event.value("caption", "")) + ":");
    return lines.empty() ? "" : lines + WrapWords(Printable(event.value("text", "")), width_, "  ");
  }
  if (kind == "progress") {
    // The station's own estimate, made from its run's figures, which only it has.
    station.time.elapsedMs = event.value("elapsed_ms", std::uint64_t{0});
    const auto left = event.find("left_ms");
    station.time.leftMs = left != event.end() && left->is_number_unsigned()
                              ? std::optional<std::uint64_t>(left->get<std::uint64_t>())
                              : std::nullopt;
    station.time.finishing = event.value("finishing", false);
    return "";
  }
  if (kind == "adapter") {
    const std::string state = event.value("state", "");
    if (state == "opened") station.state = StationState::Searching;
    if (state == "lost") station.state = StationState::Unplugged;
    if (state == "open_failed" && station.state != StationState::Unplugged) {
      station.state = StationState::WaitingForAdapter;
    }
    const std::string error = event.value("error", "");
    return error.empty() ? "" : ScrollLine(station, "adapter: " + Printable(error));
  }
  if (kind == "session_end" && event.value("device_found", false)) {
    const SessionCategory category = CategoryOfResult(event.value("result", -1));
    station.lastResult = EscapeLineBreaks(Printable(event.value("meaning", "")));
    station.counts.Count(category);
    station.state = EndState(category);
  }
  return "";
}

std::string StationBoard::SeeLine(Station& station, const std::string& change,
                                  const std::string& text) {
  const int percent = change == "live" ? ProgressPercent(text) : -1;
  const bool wasProgramming = station.state == StationState::Programming;
  const int lastPercent = station.percent;
  if (percent >= 0) {
    station.state = StationState::Programming;
    station.percent = percent;
    return "";
  }
  if (change == "live") {
    // The spinner of the search for the device.
    station.state = StationState::Searching;
    return "";
  }
  if (change != "add" || text.empty()) return "";
  if (text == "USB adapter connection - Failed" || text == "Insert USB adapter please.") {
    if (station.state != StationState::Unplugged) station.state = StationState::WaitingForAdapter;
  } else if (StartsWith(text, "USB adapter in use")) {
    station.state = StationState::WaitingForAdapter;
  } else if (text == "Device searching...") {
    station.state = StationState::Searching;
  } else if (text == "Device detected.") {
    station.state = StationState::Identity;
  } else if (StartsWith(text, "ID (")) {
    // Read again after the programming, before the final record.
    station.state =
        wasProgramming && lastPercent == 100 ? StationState::FinalRecord : StationState::Identity;
  } else if (text == kUpdateDoneLine) {
    station.state = StationState::Done;
  } else if (text == "Device is up to date") {
    station.state = StationState::UpToDate;
  } else if (text == "Error: No update data found") {
    station.state = StationState::NotSupported;
  } else if (text == kUpdateErrorLine) {
    if (station.state != StationState::UpToDate && station.state != StationState::NotSupported) {
      station.state = StationState::Failed;
    }
  }
  if (std::find(std::begin(kStateLines), std::end(kStateLines), text) != std::end(kStateLines)) {
    return "";
  }
  return ScrollLine(station, Printable(text));
}

std::string StationBoard::ScrollLine(Station& station, const std::string& text) {
  if (text == station.lastScrolled) return "";
  station.lastScrolled = text;
  return WrapWords(station.name + ": " + text, width_, "");
}

std::string StationBoard::Redraw(const std::string& scroll) {
  // Rows of the same number are written over in place, without a flicker; lines that scroll
  // push the board down.
  std::string text = drawn_.empty() ? "" : CursorUp(drawn_.size());
  if (!scroll.empty()) text += kEraseToEndOfScreen + scroll;
  return text + Draw();
}

std::size_t StationBoard::NameWidth() const {
  std::size_t width = 0;
  for (const Station& station : stations_) width = std::max(width, Columns(station.name));
  return std::min(width, kLongestName);
}

}  // namespace korvel::cli
