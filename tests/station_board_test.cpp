// The station board of korvel-cli --each-adapter, driven by station events as the stations
// print them, at the widths of narrow terminals.
#include "cli/station_board.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "cli/terminal_text.h"

namespace korvel::cli {
namespace {

Json Line(const std::string& change, const std::string& text = "") {
  Json event = {{"event", "line"}, {"change", change}};
  if (change != "clear") event["text"] = text;
  return event;
}
Json Add(const std::string& text) {
  return Line("add", text);
}
Json Progress(int percent) {
  char text[64];
  std::snprintf(text, sizeof text, "Programming, please wait (%3d%%)", percent);
  return Line("live", text);
}
// The progress event a station sends with its progress line.
Json Estimate(int percent, std::uint64_t leftMs) {
  return {{"event", "progress"},
          {"percent", percent},
          {"elapsed_ms", 10000},
          {"left_ms", leftMs},
          {"finishing", false}};
}
Json Adapter(const std::string& state, const std::string& error = "") {
  Json event = {{"event", "adapter"}, {"state", state}};
  if (!error.empty()) event["error"] = error;
  return event;
}
Json SessionEnd(int result, const std::string& meaning, bool deviceFound = true) {
  return {{"event", "session_end"},
          {"result", result},
          {"meaning", meaning},
          {"device_found", deviceFound}};
}
Json UnsupportedBox() {
  return {{"event", "box"},
          {"caption", "Unsupported device"},
          {"kind", "error"},
          {"answer", "ok"},
          {"text",
           "Firmware for your device is not included.\r\nYour device: (00012:00345) H:0241 "
           "B:0204 S:0100\r\n\r\nSupported devices:\r\nSOLVAN_EN (H:0231), SOLVAN_CZ (H:0232), "
           "SOLVAN_FR (H:0233), ORKEMAL_EN (H:0251), ORKEMAL_FR (H:0253),\r\nORKEMAL_US "
           "(H:0255)"}};
}

// What the text shows, line by line, without its escape sequences and carriage returns.
std::vector<std::string> ScreenLines(const std::string& text) {
  const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9]*[A-Za-z]|\r"), "");
  std::vector<std::string> lines(1);
  for (const char c : plain) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines that scroll in `text`: those before the board's rows, which come last.
std::vector<std::string> Scrolled(const std::string& text, const StationBoard& board) {
  std::vector<std::string> lines = ScreenLines(text);
  lines.resize(lines.size() >= board.Size() ? lines.size() - board.Size() : 0);
  return lines;
}

TEST(StationBoardTest, EachEventOfAnUpdateSetsTheStateAndOnlyTheLinesThatMatterScroll) {
  StationBoard board(0);
  const std::size_t kva = board.Add("KVA");
  struct Step {
    Json event;
    StationState state;
    std::vector<std::string> scrolled;
  };
  const std::vector<Step> steps = {
      {Add("USB adapter connection - Failed"), StationState::WaitingForAdapter, {}},
      {Add("Insert USB adapter please."), StationState::WaitingForAdapter, {}},
      {Adapter("opened"), StationState::Searching, {}},
      {Add("Device searching..."), StationState::Searching, {}},
      {Line("live", "Reconnect device please. (/)"), StationState::Searching, {}},
      {Add("Device detected."), StationState::Identity, {}},
      {Add("ID (00001:00001) H:0231 B:0204 S:0100"),
       StationState::Identity,
       {"KVA: ID (00001:00001) H:0231 B:0204 S:0100"}},
      {Add("SOLVAN_EN ver. 01.85"), StationState::Identity, {"KVA: SOLVAN_EN ver. 01.85"}},
      {Add(""), StationState::Identity, {}},
      {Progress(0), StationState::Programming, {}},
      {Progress(50), StationState::Programming, {}},
      {Progress(100), StationState::Programming, {}},
      // Read again before the final record: the same text scrolls, as it is news.
      {Add("ID (00001:00001) H:0231 B:0204 S:0100"),
       StationState::FinalRecord,
       {"KVA: ID (00001:00001) H:0231 B:0204 S:0100"}},
      {Add("Update done o.k."), StationState::Done, {"KVA: Update done o.k."}},
      {Add("Disconnect device please."), StationState::Done, {}},
      {SessionEnd(0, "done"), StationState::Done, {}},
      // The next device is one no image fits.
      {Line("clear"), StationState::Done, {}},
      {Add("Device searching..."), StationState::Searching, {}},
      {Add("Error: No update data found"),
       StationState::NotSupported,
       {"KVA: Error: No update data found"}},
      {Add("Update error. Try again please."),
       StationState::NotSupported,
       {"KVA: Update error. Try again please."}},
      {SessionEnd(121, "no image fits"), StationState::NotSupported, {}},
      {Add("Device is up to date"), StationState::UpToDate, {"KVA: Device is up to date"}},
      {SessionEnd(122, "up to date"), StationState::UpToDate, {}},
      {Progress(7), StationState::Programming, {}},
      {Add("Error_flash_prog_1 !!!"), StationState::Programming, {"KVA: Error_flash_prog_1 !!!"}},
      {Add("Update error. Try again please."),
       StationState::Failed,
       {"KVA: Update error. Try again please."}},
      {SessionEnd(201, "an image record failed"), StationState::Failed, {}},
      // A search that met no device counts no update.
      {SessionEnd(1, "no device", false), StationState::Failed, {}},
      {Adapter("lost", "FT_Read failed"),
       StationState::Unplugged,
       {"KVA: adapter: FT_Read failed"}},
      {Add("USB adapter connection - Failed"), StationState::Unplugged, {}},
      {Adapter("opened"), StationState::Searching, {}},
      {Progress(40), StationState::Programming, {}},
      {SessionEnd(130, "stopped before the update was whole"), StationState::Interrupted, {}},
  };
  for (const Step& step : steps) {
    const std::string text = board.Show(kva, step.event);
    EXPECT_EQ(board.State(kva), step.state) << step.event.dump();
    EXPECT_EQ(Scrolled(text, board), step.scrolled) << step.event.dump();
  }
  // Each session that met a device in its category; the search that met none in none.
  EXPECT_EQ(board.Counts(kva).of, (std::array<int, kSessionCategoryCount>{1, 1, 1, 1, 1}));
  EXPECT_EQ(board.Row(kva),
            "KVA  interrupted   1 done 1 up to date 1 failed 1 interrupted 1 not supported  last: "
            "stopped before the update was whole");
  EXPECT_EQ(FormatCounts(board.Counts(kva)),
            "1 done, 1 up to date, 1 failed, 1 interrupted, 1 not supported");
}

TEST(StationBoardTest, RowsAreRedrawnInPlaceAndOnlyWhenTheyChange) {
  StationBoard board(0);
  const std::size_t kva = board.Add("KVA");
  const std::size_t longer = board.Add("KVLONGER");
  EXPECT_EQ(board.Add("KVA"), kva) << "a station started again keeps its row";
  EXPECT_EQ(board.Draw(),
            "\x1b[KKVA       waiting for adapter  0 done 0 failed\n"
            "\x1b[KKVLONGER  waiting for adapter  0 done 0 failed\n");
  // Back over both rows, each written over to its end.
  EXPECT_EQ(board.Show(longer, Adapter("opened")),
            "\r\x1b[2A\x1b[KKVA       waiting for adapter  0 done 0 failed\n"
            "\x1b[KKVLONGER  searching     0 done 0 failed\n");
  // A spinner frame while searching changes nothing on screen.
  EXPECT_EQ(board.Show(longer, Line("live", "Reconnect device please. (-)")), "");
  // A line that scrolls: the board is erased, the line goes above it, and the board below.
  EXPECT_EQ(board.Show(kva, Add("Error: no access to /dev/ttyUSB0")),
            "\r\x1b[2A\x1b[JKVA: Error: no access to /dev/ttyUSB0\n"
            "\x1b[KKVA       waiting for adapter  0 done 0 failed\n"
            "\x1b[KKVLONGER  searching     0 done 0 failed\n");
  EXPECT_EQ(board.Show(kva, Add("Error: no access to /dev/ttyUSB0")), "")
      << "a repeated line scrolls once";
  // The program's own line goes above the board, as a station's does.
  EXPECT_EQ(board.Scroll("korvel-cli: station for adapter KVA started\n"),
            "\r\x1b[2A\x1b[Jkorvel-cli: station for adapter KVA started\n"
            "\x1b[KKVA       waiting for adapter  0 done 0 failed\n"
            "\x1b[KKVLONGER  searching     0 done 0 failed\n");
  // The time left of a station, as the station estimates it.
  board.Show(kva, Progress(25));
  const std::string text = board.Show(kva, Estimate(25, 30000));
  EXPECT_EQ(ScreenLines(text)[0],
            "KVA       programming [#####               ]  25% 0:30 left  0 "
            "done 0 failed");
}

// Four stations: one programming its second device, one done, one whose device no image fits
// and one still searching.
StationBoard FourStations(std::size_t width) {
  StationBoard board(width);
  const std::size_t programming = board.Add("A9XK2Q7B");
  const std::size_t done = board.Add("B7TQ11C3");
  const std::size_t unsupported = board.Add("KVUNSUP1");
  const std::size_t searching = board.Add("KVSEARCH");
  board.Show(programming, SessionEnd(0, "done"));
  board.Show(programming, Progress(60));
  board.Show(programming, Estimate(60, 8000));
  board.Show(done, SessionEnd(0, "done"));
  board.Show(unsupported, Add("Error: No update data found"));
  board.Show(unsupported, SessionEnd(121, "no image fits"));
  board.Show(searching, Adapter("opened"));
  return board;
}

TEST(StationBoardTest, RowsGiveUpTheBarFirstAndKeepNameStatePercentAndCounts) {
  struct Case {
    std::size_t width;
    std::array<std::string, 4> rows;
  };
  const Case cases[] = {
      {200,
       {"A9XK2Q7B  programming [############        ]  60% 0:08 left  1 done 0 failed  last: done",
        "B7TQ11C3  done          1 done 0 failed",
        "KVUNSUP1  not supported  0 done 0 failed 1 not supported",
        "KVSEARCH  searching     0 done 0 failed"}},
      {80,
       {"A9XK2Q7B  programming [############        ]  60% 0:08 left  1 done 0 failed",
        "B7TQ11C3  done          1 done 0 failed",
        "KVUNSUP1  not supported  0 done 0 failed 1 not supported",
        "KVSEARCH  searching     0 done 0 failed"}},
      {50,
       {"A9XK2Q7B  programming  60%  1 done 0 failed", "B7TQ11C3  done          1 done 0 failed",
        "KVUNSUP1  not supported  0d 0f 1n", "KVSEARCH  searching     0 done 0 failed"}},
      {30,
       {"A9XK2Q7B programming  60%", "B7TQ11C3  done          1d 0f", "KVUNSUP1 not supported",
        "KVSEARCH  searching     0d 0f"}},
  };
  for (const Case& c : cases) {
    StationBoard board = FourStations(c.width);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(board.Row(i), c.rows[i]) << c.width << " columns";
      EXPECT_LT(Columns(board.Row(i)), c.width) << board.Row(i);
    }
  }
}

TEST(StationBoardTest, AResizeWritesTheScreenAgainWithTheLinesThatScrolledAndTheBoard) {
  StationBoard board = FourStations(80);
  board.Draw();
  board.Scroll("korvel-cli: station for adapter KVSEARCH started\n");
  board.Show(1, Add("SOLVAN_EN ver. 01.85"));
  // Narrowed to 30 columns, 8 lines high: from the top of the screen, written over to the end
  // of each line, the three lines that fit above the four rows, and the rest below erased.
  const std::string narrowed = board.Resize(30, 8);
  EXPECT_EQ(narrowed.rfind("\x1b[H", 0), 0u) << narrowed;
  EXPECT_EQ(narrowed.substr(narrowed.size() - 3), "\x1b[J");
  EXPECT_EQ(ScreenLines(narrowed), (std::vector<std::string>{
                                       "adapter KVSEARCH started",
                                       "B7TQ11C3: SOLVAN_EN ver.",
                                       "01.85",
                                       "A9XK2Q7B programming  60%",
                                       "B7TQ11C3  done          1d 0f",
                                       "KVUNSUP1 not supported",
                                       "KVSEARCH  searching     0d 0f",
                                   }));
  EXPECT_EQ(std::count(narrowed.begin(), narrowed.end(), '\n'), 7) << "the cursor on the last";
  // Widened, the lines are wrapped anew; a screen too low for more has the board alone.
  EXPECT_EQ(ScreenLines(board.Resize(200, 7))[1], "B7TQ11C3: SOLVAN_EN ver. 01.85");
  EXPECT_EQ(ScreenLines(board.Resize(200, 4)).size(), 4u);
  EXPECT_EQ(board.Row(0),
            "A9XK2Q7B  programming [############        ]  60% 0:08 left  1 done 0 failed  last: "
            "done");
}

TEST(StationBoardTest, AStationEndedAtWorkSaysSoAndOneEndedWithItsResultKeepsIt) {
  StationBoard board = FourStations(0);
  for (std::size_t i = 0; i < board.Size(); ++i) board.End(i);
  EXPECT_EQ(board.State(0), StationState::Ended);
  EXPECT_EQ(board.State(1), StationState::Done);
  EXPECT_EQ(board.State(2), StationState::NotSupported);
  EXPECT_EQ(board.Row(3), "KVSEARCH  ended         0 done 0 failed");
  EXPECT_EQ(board.End(3), "") << "ended already";
}

TEST(StationBoardTest, TheSupportedDevicesWrapBetweenNamesAndLongNamesScrollWhole) {
  StationBoard board(50);
  const std::size_t unsupported = board.Add("KVUNSUP1");
  board.Show(unsupported, Add("Error: No update data found"));
  const std::vector<std::string> lines = Scrolled(board.Show(unsupported, UnsupportedBox()), board);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KVUNSUP1: Unsupported device:",
                       "  Firmware for your device is not included.",
                       "  Your device: (00012:00345) H:0241 B:0204 S:0100",
                       "  ",
                       "  Supported devices:",
                       "  SOLVAN_EN (H:0231), SOLVAN_CZ (H:0232),",
                       "  SOLVAN_FR (H:0233), ORKEMAL_EN (H:0251),",
                       "  ORKEMAL_FR (H:0253),",
                       "  ORKEMAL_US (H:0255)",
                   }));
  // A name longer than a row holds is cut there; the lines that scroll keep it whole.
  const std::size_t odd = board.Add("ABCDEFGHIJKLMNOPQRSTUV");
  EXPECT_EQ(board.Row(odd).substr(0, 24), "ABCDEFGHIJKLMNOPQRST  wa");
  EXPECT_EQ(Scrolled(board.Show(odd, Add("Device is up to date")), board)[0],
            "ABCDEFGHIJKLMNOPQRSTUV: Device is up to date");
}

}  // namespace
}  // namespace korvel::cli
