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
// Before a line is written, not after: at the start of a line it erases the line whole, which
// also takes back a terminal's mark that the line went on onto the next (wrapped before a
// resize), and which a later resize would join it by.
constexpr char kEraseLine[] = "\x1b[K";
constexpr char kCursorHome[] = "\x1b[H";
// Enough for the tallest terminal.
constexpr std::size_t kScrolledKept = 500;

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
    case StationState::Ended:
      return "ended";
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

// The letters of the categories' counts where the row is short of room, in the order of
// kSessionCategories: "1d 0f".
constexpr const char* kCategoryLetters[] = {"d", "u", "f", "i", "n"};
static_assert(std::size(kCategoryLetters) == kSessionCategoryCount);

// The counts of done and failed and of the other categories once they have any, after each
// other: "1 done 0 failed", or in `letters` "1d 0f".
std::string JoinCounts(const StationCounts& counts, bool letters) {
  std::string text;
  for (std::size_t i = 0; i < kSessionCategoryCount; ++i) {
    const SessionCategory category = kSessionCategories[i];
    const bool always = category == SessionCategory::Done || category == SessionCategory::Failed;
    if (!always && counts[category] == 0) continue;
    if (!text.empty()) text += " ";
    text += std::to_string(counts[category]) +
            (letters ? kCategoryLetters[i] : std::string(" ") + CategoryName(category));
  }
  return text;
}

}  // namespace

std::string FormatCounts(const StationCounts& counts) {
  std::string text;
  for (const SessionCategory category : kSessionCategories) {
    if (!text.empty()) text += ", ";
    text += std::to_string(counts[category]) + " " + CategoryName(category);
  }
  return text;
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
  return Redraw(Wrapped(Printable(lines), ""));
}

std::string StationBoard::Draw() {
  std::string text;
  drawn_.clear();
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    drawn_.push_back(Row(i));
    text += kEraseLine + drawn_.back() + "\n";
  }
  return text;
}

std::string StationBoard::Resize(std::size_t width, std::size_t height) {
  width_ = width;
  if (drawn_.empty()) return "";
  // Written over line by line rather than cleared: a terminal keeps a cleared screen in its
  // history, and with it the old rows.
  const std::size_t room = height > stations_.size() ? height - stations_.size() - 1 : 0;
  std::deque<std::string> above;
  for (auto unit = scrolled_.rbegin(); unit != scrolled_.rend() && above.size() < room; ++unit) {
    std::vector<std::string> lines = SplitLines(WrapWords(unit->text, width_, unit->indent));
    lines.pop_back();  // after the last line end
    for (auto line = lines.rbegin(); line != lines.rend() && above.size() < room; ++line) {
      above.push_front(*line);
    }
  }
  std::string text = kCursorHome;
  for (const std::string& line : above) text += kEraseLine + line + "\n";
  return text + Draw() + kEraseToEndOfScreen;
}

std::string StationBoard::End(std::size_t index) {
  Station& station = stations_[index];
  switch (station.state) {
    case StationState::Done:
    case StationState::Failed:
    case StationState::UpToDate:
    case StationState::NotSupported:
    case StationState::Interrupted:
    case StationState::Ended:
      return "";
    case StationState::WaitingForAdapter:
    case StationState::Searching:
    case StationState::Identity:
    case StationState::Programming:
    case StationState::FinalRecord:
    case StationState::Unplugged:
      break;
  }
  station.state = StationState::Ended;
  return Redraw("");
}

std::string StationBoard::Row(std::size_t index) const {
  const Station& station = stations_[index];
  const bool programming = station.state == StationState::Programming;
  std::string left;
  if (station.time.finishing) {
    left = " finishing";
  } else if (station.time.leftMs) {
    left = " " + LeftText(*station.time.leftMs) + " left";
  }
  // What the row leaves out as room runs short, first the bar, then the time left, then the
  // counts' words; the name, the state and the percentage stay to the last. The counts go
  // whole or not at all.
  enum class Counts { Words, Letters, None };
  struct Layout {
    bool bar;
    bool time;
    Counts counts;
    bool aligned;  // two spaces between the parts and the states padded to one width
  };
  constexpr Layout kLayouts[] = {
      {true, true, Counts::Words, true},      {false, true, Counts::Words, true},
      {false, false, Counts::Words, true},    {false, false, Counts::Letters, true},
      {false, false, Counts::Letters, false}, {false, false, Counts::None, false},
  };
  const auto compose = [&](const Layout& layout, std::size_t bar) {
    const char* separator = layout.aligned ? "  " : " ";
    std::string row =
        Padded(FitLine(station.name, kLongestName + 1), NameWidth()) + separator +
        (programming || !layout.aligned ? std::string(StateName(station.state))
                                        : Padded(StateName(station.state), kStateWidth));
    if (programming) {
      if (bar > 0) {
        const std::size_t filled = static_cast<std::size_t>(station.percent) * bar / 100;
        row += " [" + std::string(filled, '#') + std::string(bar - filled, ' ') + "]";
      }
      char percent[8];
      std::snprintf(percent, sizeof percent, " %3d%%", station.percent);
      row += percent;
      if (layout.time) row += left;
    }
    if (layout.counts != Counts::None) {
      row += separator + JoinCounts(station.counts, layout.counts == Counts::Letters);
    }
    return row;
  };
  std::string row;
  for (const Layout& layout : kLayouts) {
    if (layout.bar && !programming) continue;
    if (!layout.bar) {
      row = compose(layout, 0);
      if (width_ == 0 || Columns(row) < width_) break;
      continue;
    }
    // The bar takes the room the rest of the row leaves, up to its full width.
    const std::size_t rest = Columns(compose(layout, 0)) + 3;
    const std::size_t room = width_ == 0 ? rest + kBarWidth : width_ - 1;
    if (room >= rest + kNarrowestBar) {
      row = compose(layout, std::min(room - rest, kBarWidth));
      break;
    }
  }
  // The last result, where the row has room for it whole; a state that is the last result
  // already says it.
  const bool said = station.state == StationState::Done ||
                    station.state == StationState::UpToDate ||
                    station.state == StationState::NotSupported;
  const std::string last = "  last: " + station.lastResult;
  if (!station.lastResult.empty() && !said && (width_ == 0 || Columns(row + last) < width_)) {
    row += last;
  }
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
    return lines.empty() ? "" : lines + Wrapped(Printable(event.value("text", "")), "  ");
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
  return Wrapped(station.name + ": " + text, "");
}

std::string StationBoard::Wrapped(const std::string& text, const std::string& indent) {
  scrolled_.push_back({text, indent});
  if (scrolled_.size() > kScrolledKept) scrolled_.pop_front();
  return WrapWords(text, width_, indent);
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
