// korvel-cli's command line and what it draws on a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/cli_options.h"
#include "cli/terminal_text.h"
#include "cli/terminal_view.h"

namespace korvel::cli {
namespace {

// The options read, or the error, as one line; `environmentPort` as KORVEL_PORT.
std::string Outcome(const std::vector<std::string>& args, const std::string& environmentPort = "") {
  CliOptions options;
  options.environmentPort = environmentPort;
  std::string error;
  if (!ParseCliOptions(args, &options, &error)) return "error: " + error;
  const char* another[] = {"ask", "yes", "no"};
  return std::string("another=") + another[static_cast<int>(options.another)] +
         " once=" + (options.once ? "yes" : "no") + " port=" + options.port +
         " adapter=" + options.adapterSerial +
         (options.usbPath.empty() ? "" : " usb=" + options.usbPath) +
         (options.list ? " list" : "") + (options.json ? " json" : "");
}

TEST(CliOptionsTest, ReadsEachOptionAndRefusesBadLines) {
  const struct {
    std::vector<std::string> args;
    std::string outcome;
  } cases[] = {
      {{}, "another=ask once=no port= adapter="},
      {{"--once", "--another", "no"}, "another=no once=yes port= adapter="},
      // Of an option given twice, which one was meant is not known.
      {{"--another=yes", "--another", "ask"}, "error: --another is given twice: give it once"},
      {{"--once", "--json", "--once"}, "error: --once is given twice: give it once"},
      {{"--port", "/dev/pts/3"}, "another=ask once=no port=/dev/pts/3 adapter="},
      // A serial number that looks like an option, given as a station is given it.
      {{"--adapter=--no-record"}, "another=ask once=no port= adapter=--no-record"},
      {{"--adapter=A=B", "--usb-path", "1-1.2"}, "another=ask once=no port= adapter=A=B usb=1-1.2"},
      {{"--port", "/dev/pts/3", "--adapter=FT12AB34"},
       "error: --port names the adapter's port itself: it goes with neither --adapter nor "
       "--usb-path"},
      {{"--usb-path=1-2", "--port=/dev/ttyUSB0"},
       "error: --port names the adapter's port itself: it goes with neither --adapter nor "
       "--usb-path"},
      {{"--adapter", "123456789012345"}, "another=ask once=no port= adapter=123456789012345"},
      {{"--adapter", "1234567890123456"},
       "error: --adapter: a serial number has at most 15 characters"},
      {{"--another", "maybe"}, "error: --another takes yes, no or ask, not 'maybe'"},
      {{"--another"}, "error: --another: 1 required yes|no|ask missing"},
      {{"--port", "--once"}, "error: --port needs a value: PATH"},
      {{"--port="}, "error: --port: 1 required PATH missing"},
      {{"--once=false", "--json"}, "another=ask once=no port= adapter= json"},
      {{"--once=maybe"},
       "error: --once: 'maybe' is no value of a flag: give it alone, or =true or =false"},
      {{"--record=x.csv", "--once"}, "another=ask once=yes port= adapter="},
      {{"--record", "x.csv", "--no-record"}, "error: --record excludes --no-record"},
      {{"-x"}, "error: The following argument was not expected: -x"},
      {{"now"}, "error: The following argument was not expected: now"},
      {{"--list", "--json"}, "another=ask once=no port= adapter= list json"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    EXPECT_EQ(Outcome(c.args), c.outcome) << line;
  }
}

// Each mode (an update, --each-adapter, --list, --report, --send-record) goes with its own
// options alone, and with no other mode: whatever is given besides is refused, never passed over.
TEST(CliOptionsTest, EachModeTakesItsOwnOptionsAndNoOtherMode) {
  const std::vector<std::string> modes = {"--each-adapter", "--list", "--report", "--send-record"};
  for (const std::string& first : modes) {
    for (const std::string& second : modes) {
      if (first == second) continue;
      const std::string outcome = Outcome({second, first});
      EXPECT_EQ(outcome.rfind("error: ", 0), 0u) << first << " " << second;
      EXPECT_NE(outcome.find("are two commands at once: drop "), std::string::npos) << outcome;
      EXPECT_NE(outcome.find(first), std::string::npos) << outcome;
      EXPECT_NE(outcome.find(second), std::string::npos) << outcome;
    }
  }
  const struct {
    std::vector<std::string> args;
    std::string error;  // "" when taken
  } cases[] = {
      {{"--list", "--report"},
       "--list and --report are two commands at once: drop --report to list the FT232Rs "
       "attached, or --list to sum up the update record"},
      {{"--send-record", "--report"},
       "--report and --send-record are two commands at once: drop --send-record to sum up the "
       "update record, or --report to send the update record to its database"},
      {{"--report", "--record", "x.csv", "--since", "2026-03-01", "--csv", "--record-table", "t"},
       ""},
      {{"--report", "--record-db", "DSN=line"}, ""},
      {{"--send-record", "--record", "x.csv", "--record-db", "DSN=line", "--record-table", "t"},
       ""},
      {{"--each-adapter", "--once", "--another", "yes", "--json", "--record", "x.csv"}, ""},
      {{"--each-adapter", "--no-record"}, ""},
      {{"--once", "--port", "/dev/ttyUSB0", "--json", "--record-db", "DSN=line"}, ""},
      {{"--report", "--json"},
       "--json does not go with --report: drop --json to sum up the update record"},
      {{"--report", "--no-record"},
       "--no-record does not go with --report: drop --no-record to sum up the update record"},
      {{"--report", "--another", "ask"},
       "--another does not go with --report: drop --another to sum up the update record"},
      {{"--list", "--record", "x.csv"},
       "--record does not go with --list: drop --record to list the FT232Rs attached"},
      {{"--adapter=X", "--list"},
       "--adapter does not go with --list: drop --adapter to list the FT232Rs attached"},
      {{"--list", "--once=false"},
       "--once does not go with --list: drop --once to list the FT232Rs attached"},
      {{"--send-record", "--json"},
       "--json does not go with --send-record: drop --json to send the update record to its "
       "database"},
      {{"--each-adapter", "--usb-path", "1-2"},
       "--usb-path does not go with --each-adapter: drop --usb-path to run a station on every "
       "FT232R attached"},
      {{"--once", "--csv"},
       "--csv goes with --report only: drop it, or add --report to sum up the update record"},
  };
  for (const auto& c : cases) {
    CliOptions options;
    std::string error;
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    EXPECT_EQ(ParseCliOptions(c.args, &options, &error), c.error.empty()) << line;
    EXPECT_EQ(error, c.error) << line;
  }
}

// -h and --help answer whatever else is given; the help is laid out as help2man reads it.
TEST(CliOptionsTest, HelpAndVersionAreAnsweredAndTheHelpKeepsItsLayout) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"--list", "--once", "--help"}}) {
    CliOptions options;
    std::string error;
    EXPECT_TRUE(ParseCliOptions(args, &options, &error)) << error;
    EXPECT_TRUE(options.help) << args[0];
  }
  CliOptions options;
  std::string error;
  EXPECT_TRUE(ParseCliOptions({"--version"}, &options, &error));
  EXPECT_TRUE(options.version);
  const std::string help = CliUsage();
  EXPECT_EQ(help.rfind("Usage: korvel-cli [--once]", 0), 0u) << help;
  const std::size_t optionsAt = help.find("\nOptions:\n");
  const std::size_t statusAt = help.find("\nExit status:\n");
  ASSERT_NE(optionsAt, std::string::npos);
  ASSERT_NE(statusAt, std::string::npos);
  EXPECT_LT(optionsAt, statusAt);
  // Each mode's form of the usage names only what goes with it: no --port beside --each-adapter.
  const std::size_t stationsAt = help.find("korvel-cli --each-adapter ");
  ASSERT_LT(stationsAt, optionsAt);
  const std::string stations = help.substr(stationsAt, help.find("korvel-cli --list") - stationsAt);
  EXPECT_NE(stations.find("[--record FILE | --no-record]"), std::string::npos) << stations;
  for (const char* option : {"--port", "--adapter", "--usb-path", "--report"}) {
    EXPECT_EQ(stations.find(option), std::string::npos) << option;
  }
  for (const char* option : {"\n  -h, --help ", "\n  --once ", "\n  --another yes|no|ask ",
                             "\n  --record FILE ", "\n  --no-record ", "\n  --version "}) {
    const std::size_t at = help.find(option);
    EXPECT_TRUE(at > optionsAt && at < statusAt) << option;
  }
  EXPECT_NE(help.find("\n  64   a bad command line"), std::string::npos);
}

// KORVEL_PORT would open its port whatever adapter the command line chooses; --each-adapter
// takes it out of its stations' environment.
TEST(CliOptionsTest, KorvelPortGoesWithNoChosenAdapter) {
  EXPECT_EQ(Outcome({}, "/dev/pts/4"), "another=ask once=no port= adapter=");
  EXPECT_EQ(Outcome({"--each-adapter"}, "/dev/pts/4"), "another=ask once=no port= adapter=");
  const std::string refused =
      "error: KORVEL_PORT (/dev/pts/4) names the adapter's port itself: unset it to choose the "
      "adapter with --adapter or --usb-path";
  EXPECT_EQ(Outcome({"--adapter", "FT12AB34"}, "/dev/pts/4"), refused);
  EXPECT_EQ(Outcome({"--usb-path", "1-2"}, "/dev/pts/4"), refused);
}

// --report reads the record and updates nothing; its date is checked as it is read.
TEST(CliOptionsTest, ReportTakesItsDate) {
  const auto outcome = [](const std::vector<std::string>& args) {
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(args, &options, &error)) return "error: " + error;
    return std::string("report=") + (options.report ? "yes" : "no") + " since=" + options.since +
           " csv=" + (options.csv ? "yes" : "no");
  };
  const std::string badDate =
      "error: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '";
  EXPECT_EQ(outcome({"--report", "--since", "2026-03-01", "--csv"}),
            "report=yes since=2026-03-01T00:00:00Z csv=yes");
  EXPECT_EQ(outcome({"--since=2026-03-01T07:08:09Z", "--report"}),
            "report=yes since=2026-03-01T07:08:09Z csv=no");
  EXPECT_EQ(outcome({"--report", "--since", "2026-02-30"}), badDate + "2026-02-30'");
  EXPECT_EQ(outcome({"--report", "--since", "01.03.2026"}), badDate + "01.03.2026'");
  EXPECT_EQ(outcome({"--report", "--since", "2026-03-01T07:08:09"}),
            badDate + "2026-03-01T07:08:09'");
}

// The adapter layer gives printable text; a byte that is not UTF-8 still makes valid JSON.
TEST(AdapterListTest, TheJsonOfAnyTextParsesBackToItsFields) {
  ListedAdapter adapter{"Q\"\\x01", std::string("raw \xff\x01 bytes"), "/dev/ttyUSB0", "1-1.2", 0,
                        true};
  using namespace std::chrono;
  const std::string line =
      FormatAdapterJson(adapter, sys_days{2026y / 12 / 21} + 23h + 59min + 59s + 999999us);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const nlohmann::json event = nlohmann::json::parse(line);
  EXPECT_EQ(event["schema"], 1);
  EXPECT_EQ(event["event"], "adapter_listed");
  EXPECT_EQ(event["time"], "2026-12-21T23:59:59.999Z") << "never rounded up";
  EXPECT_EQ(event["serial"], "Q\"\\x01");
  EXPECT_EQ(event["description"], "raw \xEF\xBF\xBD\u0001 bytes");
  EXPECT_EQ(event["in_use"], true);
}

#ifndef _WIN32
// Narrower than the table, the description gives way, wrapped in its column or under each row;
// the serial number and the tty stay whole.
TEST(AdapterListTest, ANarrowTerminalWrapsTheDescriptionAndNeverCutsTheOthers) {
  const std::vector<ListedAdapter> adapters = {
      {"KVA", "FT232R USB UART", "/dev/ttyUSB0", "1-1", 0, true},
      {"A9XK2Q7B", "", "/dev/ttyUSB1", "1-2.3", 0, false},
  };
  struct Case {
    std::size_t width;
    std::string table;
  };
  const Case cases[] = {
      {0,
       "SERIAL    PORT          USB PATH  IN USE  DESCRIPTION\n"
       "KVA       /dev/ttyUSB0  1-1       yes     FT232R USB UART\n"
       "A9XK2Q7B  /dev/ttyUSB1  1-2.3     no\n"},
      {58,
       "SERIAL    PORT          USB PATH  IN USE  DESCRIPTION\n"
       "KVA       /dev/ttyUSB0  1-1       yes     FT232R USB UART\n"
       "A9XK2Q7B  /dev/ttyUSB1  1-2.3     no\n"},
      {56,
       "SERIAL    PORT          USB PATH  IN USE  DESCRIPTION\n"
       "KVA       /dev/ttyUSB0  1-1       yes     FT232R USB\n"
       "                                          UART\n"
       "A9XK2Q7B  /dev/ttyUSB1  1-2.3     no\n"},
      {30,
       "SERIAL    PORT          USB PATH  IN USE\n"
       "    DESCRIPTION\n"
       "KVA       /dev/ttyUSB0  1-1       yes\n"
       "    FT232R USB UART\n"
       "A9XK2Q7B  /dev/ttyUSB1  1-2.3     no\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAdapterTable(adapters, c.width), c.table) << c.width;
}
#endif

StatusLogChange Add(const std::string& text) {
  return {StatusLogChangeKind::Add, text};
}
StatusLogChange Live(const std::string& text) {
  return {StatusLogChangeKind::Live, text};
}

// A run of 40 exchanges without frame bytes, `done` of them done: each takes its turnaround.
ProgrammingProgress RunAt(int done, bool finishing = false) {
  ProgrammingProgress progress;
  progress.requestsDone = done;
  progress.requestsTotal = 40;
  progress.finishing = finishing;
  return progress;
}

TEST(TerminalViewTest, ProgressIsRedrawnInPlaceWithBarTimeAndTimeLeft) {
  TerminalView view;
  EXPECT_EQ(view.Show(Add("SOLVAN_EN ver. 01.85"), {}, 1000), "SOLVAN_EN ver. 01.85\n");
  EXPECT_EQ(view.Show(Live("Programming, please wait (  0%)"), RunAt(0), 2000),
            "\rProgramming, please wait (  0%) [                    ] 0:00");
  // 10 exchanges in 10 s: 30 s for the 30 left.
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 25%)"), RunAt(10), 12000),
            "\rProgramming, please wait ( 25%) [#####               ] 0:10, about 0:30 left");
  // The device's closing work instead of a time left, and spaces over the rest of the longer
  // line before.
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 99%)"), RunAt(39, true), 50000),
            "\rProgramming, please wait ( 99%) [################### ] 0:48, finishing" +
                std::string(6, ' '));
  EXPECT_EQ(view.Show(Live("Programming, please wait (100%)"), RunAt(40, true), 75000),
            "\rProgramming, please wait (100%) [####################] 1:13, finishing");
  // The finished progress stays; the next line starts below it.
  EXPECT_EQ(view.Show(Add("ID (00001:00001)"), {}, 76000), "\nID (00001:00001)\n");
  // The next image (the bridge itself after the device behind it) counts from its own start.
  EXPECT_EQ(view.Show(Live("Programming, please wait (  0%)"), RunAt(0), 80000),
            "\rProgramming, please wait (  0%) [                    ] 0:00");
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 50%)"), RunAt(20), 84000),
            "\rProgramming, please wait ( 50%) [##########          ] 0:04, about 0:04 left");
}

TEST(TerminalViewTest, OtherLiveTextsClearsAndPromptsKeepTheScreenInOrder) {
  TerminalView view;
  EXPECT_EQ(view.Show({StatusLogChangeKind::Clear, ""}, {}, 0), "") << "nothing to set apart yet";
  EXPECT_EQ(view.Show(Add("\r\n FT_SetChars Failed"), {}, 0), "\n FT_SetChars Failed\n");
  EXPECT_EQ(view.Show(Live("Reconnect device please. (/)"), {}, 0),
            "\rReconnect device please. (/)");
  EXPECT_EQ(view.Show(Live("Reconnect device please. (-)"), {}, 0),
            "\rReconnect device please. (-)");
  EXPECT_EQ(view.Show({StatusLogChangeKind::Clear, ""}, {}, 0), "\n\n");
  EXPECT_EQ(view.Prompt("Update another device? [y/N] "), "Update another device? [y/N] ");
  EXPECT_EQ(view.EndLine(), "\n");
  EXPECT_EQ(view.EndLine(), "");
  EXPECT_EQ(ProgressPercent("Programming, please wait ( 42%) and more"), -1);
}

TEST(TerminalViewTest, NarrowTerminalsKeepTheLiveLineOnOneLineAndBoxesWrapBetweenWords) {
  TerminalView view;
  view.SetWidth(50);
  // The bar narrows, then goes, then the time since the start: the percentage and the time
  // left stay, and one column stays free, so that a redraw in place starts on the same line on
  // every console.
  view.Show(Live("Programming, please wait (  0%)"), RunAt(0), 0);
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 25%)"), RunAt(10), 10000),
            "\rProgramming, please wait ( 25%) about 0:30 left  ");
  view.SetWidth(64);
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 50%)"), RunAt(20), 20000),
            "\rProgramming, please wait ( 50%) [###    ] 0:20, about 0:20 left");
  view.SetWidth(58);
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 75%)"), RunAt(30), 30000),
            "\rProgramming, please wait ( 75%) 0:30, about 0:10 left    ");
  view.SetWidth(40);
  EXPECT_EQ(view.Show(Live("Programming, please wait ( 80%)"), RunAt(32), 32000),
            "\rProgramming, please wait ( 80%) about 0");
  // Narrowed below the line drawn before: the spaces over it stop at the width too.
  view.SetWidth(20);
  EXPECT_EQ(view.Show(Live("Reconnect device please. (/)"), {}, 0), "\rReconnect device pl");
  view.SetWidth(30);
  EXPECT_EQ(view.Box("Unsupported device",
                     "Your device: (00012:00345)\r\n\r\nSupported devices:\r\nSOLVAN_EN "
                     "(H:0231), SOLVAN_CZ (H:0232), ORKEMAL_US (H:0255)"),
            "\nUnsupported device:\n"
            "  Your device: (00012:00345)\n"
            "  \n"
            "  Supported devices:\n"
            "  SOLVAN_EN (H:0231),\n"
            "  SOLVAN_CZ (H:0232),\n"
            "  ORKEMAL_US (H:0255)\n");
}

TEST(TerminalTextTest, CutsAndWrapsByCharactersNeverInsideOne) {
  EXPECT_EQ(FitLine("abcdef", 4), "abc");
  EXPECT_EQ(FitLine("abcdef", 0), "abcdef") << "no width known";
  // "é" is two bytes and one column.
  EXPECT_EQ(FitLine("\xC3\xA9t\xC3\xA9s", 4), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Columns("\xC3\xA9t\xC3\xA9"), 3u);
  // A word longer than a line goes on lines of its own, cut at their end.
  EXPECT_EQ(WrapWords("ab ABCDEFGHIJ cd", 6, "  "), "  ab\n  ABC\n  DEF\n  GHI\n  J\n  cd\n");
  EXPECT_EQ(WrapWords("one two\n", 0, ""), "one two\n") << "no width known";
  EXPECT_EQ(WrapWords("one\n\ntwo", 0, ""), "one\n\ntwo\n");
}

}  // namespace
}  // namespace korvel::cli
