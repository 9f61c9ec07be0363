// The station board of korvel-cli --each-adapter on a terminal: one row per station, redrawn
// in place, with the station's name, what it is doing, while it programs a bar with the
// percentage and the time left, and its counts of updates by category; the lines that matter
// (identity, image, errors, outcome) scroll above it, each after the station's name. It is fed
// every event of every station and gives back the text to write: ANSI cursor movement, which Linux
// terminals and the Windows console with virtual-terminal processing read. Every row fits the
// width, read again before each redraw and at each change of the terminal's size: where room
// runs short a row gives up its bar first, then the time left, then the words of its counts;
// the name, the state and the percentage stay.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "events/event_stream.h"
#include "events/progress_clock.h"
#include "session/session_facts.h"

namespace korvel::cli {

enum class StationState {
  WaitingForAdapter,
  Searching,
  Identity,
  Programming,
  FinalRecord,
  Done,
  Failed,
  UpToDate,
  NotSupported,
  Unplugged,
  Interrupted,
  Ended,  // the station's program ended in the middle of a session, or between sessions
};

// A station's updates so far: the sessions that met a device, by their category.
struct StationCounts {
  std::array<int, kSessionCategoryCount> of{};  // in the order of kSessionCategories

  int operator[](SessionCategory category) const { return of[static_cast<std::size_t>(category)]; }
  void Count(SessionCategory category) { ++of[static_cast<std::size_t>(category)]; }
};

// Every category with its count, as the totals at the end give them: "1 done, 0 up to date,
// 2 failed, 0 interrupted, 0 not supported".
std::string FormatCounts(const StationCounts& counts);

class StationBoard {
 public:
  // The terminal's columns; 0 when not known, and nothing is cut.
  explicit StationBoard(std::size_t width) : width_(width) {}

  // A row for a new station, waiting for its adapter, or the row of the station with that
  // name; its number for the calls below.
  std::size_t Add(const std::string& name);

  // The text that shows `event` of the station: the lines
  // it brings that scroll, and the board redrawn below them; "" when nothing on screen changes.
  std::string Show(std::size_t station, const Json& event);
  // A line of the station that is no event (its diagnostics): it scrolls.
  std::string Note(std::size_t station, const std::string& line);
  // Lines of the program's own, after which the board is drawn again.
  std::string Scroll(const std::string& lines);

  // The board, from where the cursor is.
  std::string Draw();
  // The screen written again after the terminal's size changed, from its top: as many of the
  // lines that scrolled as fill its `height` above the board, wrapped to the new width, and
  // the board. Rows drawn at the old width may have been wrapped by the terminal, and those
  // drawn in the moment before the news came written over others: where the board begins is
  // not known any more.
  std::string Resize(std::size_t width, std::size_t height);
  std::size_t Width() const { return width_; }

  // The station's program has ended: a row that would say it is still at work says it ended.
  // The text that shows it, as Show gives it.
  std::string End(std::size_t station);

  // The row of the station as drawn now, without its line end.
  std::string Row(std::size_t station) const;
  StationState State(std::size_t station) const { return stations_[station].state; }
  const StationCounts& Counts(std::size_t station) const { return stations_[station].counts; }
  const std::string& Name(std::size_t station) const { return stations_[station].name; }
  std::size_t Size() const { return stations_.size(); }

 private:
  struct Station {
    std::string name;
    StationState state = StationState::WaitingForAdapter;
    int percent = 0;
    ProgressTime time;  // from the station's progress events
    StationCounts counts;
    std::string lastResult;  // the meaning of the last session that met a device
    std::string lastScrolled;
  };

  // What `event` changes of `station`; the lines to scroll, each ending in "\n".
  std::string See(Station& station, const Json& event);
  std::string SeeLine(Station& station, const std::string& change, const std::string& text);
  // `text` as a line after the station's name, once: a repeat of its last line is left out.
  std::string ScrollLine(Station& station, const std::string& text);
  // `text` wrapped to the width after `indent`, kept for a resize to write again.
  std::string Wrapped(const std::string& text, const std::string& indent);
  // The board redrawn, with `scroll` above it.
  std::string Redraw(const std::string& scroll);
  std::size_t NameWidth() const;

  std::size_t width_;
  std::vector<Station> stations_;
  std::vector<std::string> drawn_;  // the rows on screen; empty when the board is not
  struct ScrolledText {
    std::string text;
    std::string indent;
  };
  std::deque<ScrolledText> scrolled_;  // the last that scrolled, the newest last
};

}  // namespace korvel::cli
