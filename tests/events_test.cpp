// The JSON event stream: text from a hostile adapter, the time stamp, the progress figures, and
// a whole session in virtual time as korvel-cli --json tells it. Every line these tests make is
// checked against the shipped schema as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/terminal_hooks.h"
#include "events/adapter_watch.h"
#include "events/event_stream.h"
#include "fixture.h"
#include "link/presence.h"
#include "session/programming.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "sim/bootloader.h"

namespace korvel {
namespace {

// The lines a stream writes, each parsed strictly: a line that is not valid JSON (or not
// UTF-8) throws.
struct Captured {
  std::vector<std::string> lines;
  EventStream stream{[this](const std::string& line) {
    lines.push_back(line);
    return true;
  }};
  std::vector<Json> Events() const {
    std::vector<Json> events;
    for (const std::string& line : lines) events.push_back(Json::parse(line));
    return events;
  }
  std::vector<Json> Of(const std::string& name) const {
    std::vector<Json> events;
    for (const Json& event : Events()) {
      if (event["event"] == name) events.push_back(event);
    }
    return events;
  }
};

// The shipped schema accepts every line.
void ExpectValidAgainstSchema(const std::vector<std::string>& lines, const std::string& name) {
  const std::string file = ::testing::TempDir() + "events-" + name + ".jsonl";
  {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : lines) out << line;
  }
  const std::string command = std::string(KORVEL_VALIDATE_EVENTS) + " " + KORVEL_EVENT_SCHEMA +
                              " " + file + " > " + file + ".check 2>&1";
  std::ifstream check((std::system(command.c_str()), file + ".check"));
  const std::string report((std::istreambuf_iterator<char>(check)), {});
  EXPECT_NE(report.find(", 0 faults"), std::string::npos) << report;
}

TEST(EventStreamTest, DescriptorTextOfAnyBytesComesOutAsValidJson) {
  const struct {
    std::string raw;
    std::string shown;  // as a reader of the JSON gets it, in UTF-8
  } cases[] = {
      {"KV\"A\\B", "KV\"A\\B"},
      {"\x01\x1b[2J\r\n\t", "\x01\x1b[2J\r\n\t"},  // escaped, never raw, on the line
      {"A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"\xC3", "\xEF\xBF\xBD"},  // cut in the middle of a character
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // the byte after it is kept
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate
      {"\xC3\x9Cn\xC3\xAF", "\xC3\x9Cn\xC3\xAF"},                // UTF-8 stays as it is
  };
  Captured captured;
  for (const auto& c : cases) {
    captured.stream.AdapterOpened(c.raw, c.raw);
    captured.stream.AdapterOpenFailed(c.raw);
    captured.stream.StatusLogChanged({StatusLogChangeKind::Add, c.raw}, 0);
    captured.stream.MessageBoxShown(c.raw.c_str(), c.raw.c_str(), MessageBoxKind::Error,
                                    MessageBoxAnswer::Ok);
    const std::size_t first = captured.lines.size() - 4;
    for (std::size_t i = first; i < captured.lines.size(); ++i) {
      const std::string& line = captured.lines[i];
      ASSERT_EQ(line.back(), '\n');
      for (std::size_t at = 0; at + 1 < line.size(); ++at) {
        ASSERT_GE(static_cast<unsigned char>(line[at]), 0x20) << "a raw control byte in " << line;
      }
    }
    const std::vector<Json> events = captured.Events();
    EXPECT_EQ(events[first]["serial"], c.shown);
    EXPECT_EQ(events[first]["description"], c.shown);
    EXPECT_EQ(events[first + 1]["error"], c.shown);
    EXPECT_EQ(events[first + 2]["text"], c.shown);
    EXPECT_EQ(events[first + 3]["caption"], c.shown);
    EXPECT_EQ(events[first + 3]["text"], c.shown);
  }
  ExpectValidAgainstSchema(captured.lines, "hostile");
}

TEST(EventStreamTest, TimeIsUtcWithMilliseconds) {
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(EventTime(epoch), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(EventTime(epoch + milliseconds(1797822245123)), "2026-12-21T03:04:05.123Z");
  EXPECT_EQ(EventTime(epoch + milliseconds(951782400007)), "2000-02-29T00:00:00.007Z");
}

TEST(EventStreamTest, ProgressCarriesTheRunsFiguresAndTheTerminalsEstimate) {
  Captured captured;
  const auto show = [&](int percent, int done, std::uint32_t bytes, std::uint64_t atMs) {
    programmingProgress = {done, 200, bytes};
    char text[64];
    std::snprintf(text, sizeof text, "Programming, please wait (%3d%%)", percent);
    captured.stream.StatusLogChanged({StatusLogChangeKind::Live, text}, atMs);
  };
  show(0, 0, 0, 1000);
  show(25, 50, 8000, 3000);
  show(100, 200, 32000, 9000);
  // The device behind a bridge is done; the bridge's own run starts again from 0 %.
  show(0, 0, 0, 9500);
  show(50, 100, 16000, 10500);
  captured.stream.StatusLogChanged({StatusLogChangeKind::Live, "Reconnect device please. (|)"}, 0);
  captured.stream.StatusLogChanged({StatusLogChangeKind::Clear, ""}, 0);

  const std::vector<Json> progress = captured.Of("progress");
  ASSERT_EQ(progress.size(), 5u);
  const struct {
    int percent, done;
    std::uint32_t bytes;
    std::uint64_t elapsed;
    Json left;
  } expected[] = {{0, 0, 0, 0, nullptr},
                  {25, 50, 8000, 2000, 6000},
                  {100, 200, 32000, 8000, nullptr},
                  {0, 0, 0, 0, nullptr},
                  {50, 100, 16000, 1000, 1000}};
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["percent"], expected[i].percent) << i;
    EXPECT_EQ(progress[i]["records_done"], expected[i].done) << i;
    EXPECT_EQ(progress[i]["records_total"], 200) << i;
    EXPECT_EQ(progress[i]["bytes_sent"], expected[i].bytes) << i;
    EXPECT_EQ(progress[i]["elapsed_ms"], expected[i].elapsed) << i;
    EXPECT_EQ(progress[i]["left_ms"], expected[i].left) << i;
  }
  // Each change is a line too, the progress right after its own; the clear has no text.
  const std::vector<Json> lines = captured.Of("line");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(captured.Events()[1]["event"], "progress");
  EXPECT_EQ(lines[5]["change"], "live");
  EXPECT_EQ(lines[6]["change"], "clear");
  EXPECT_FALSE(lines[6].contains("text"));
  ExpectValidAgainstSchema(captured.lines, "progress");
}

// What a session tells through korvel-cli's hooks and the adapter's watch, in virtual time.
class EventSessionTest : public testing::SimulatedProgram, public SessionObserver {
 protected:
  EventSessionTest() {
    InstallD2xxDriver(&watch_);
    InstallOperatorHooks(&hooks_);
    InstallSessionObserver(this);
  }
  ~EventSessionTest() override { InstallSessionObserver(nullptr); }
  void OnSessionEnd(const SessionFacts& facts) override { captured_.stream.SessionEnded(facts); }

  // One session as the worker runs it, with the device plugged in at once.
  int RunOneSession(const sim::BootloaderConfig& device) {
    sim.PlugDeviceAt(std::make_shared<sim::Bootloader>(device), 0);
    BeginSessionFacts();
    const int result = RunSession();
    EndSessionFacts(result);
    return result;
  }

  Captured captured_;
  AdapterWatch watch_{sim, captured_.stream};
  cli::TerminalHooks hooks_{cli::AnotherDevice::No, stdout, false, stdin, false, &captured_.stream};
};

TEST_F(EventSessionTest, AnUpdateFromOpenToEnd) {
  sim.SetSerialNumber("KV\"\x1b\xFF");
  ASSERT_EQ(RunOneSession({}), kSessionDone);

  const std::vector<Json> events = captured_.Events();
  const std::vector<Json> adapter = captured_.Of("adapter");
  ASSERT_FALSE(adapter.empty());
  EXPECT_EQ(adapter[0]["state"], "opened");
  EXPECT_EQ(adapter[0]["serial"], "KV\"\x1b\xEF\xBF\xBD");
  EXPECT_EQ(adapter[0]["description"], kAdapterDescription);

  // Every percentage, the figures never going back, the last the whole image.
  const std::vector<Json> progress = captured_.Of("progress");
  ASSERT_GE(progress.size(), 101u);
  int percentsShown = 1;
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i]["percent"], progress[i - 1]["percent"]);
    EXPECT_GE(progress[i]["records_done"], progress[i - 1]["records_done"]);
    EXPECT_GE(progress[i]["bytes_sent"], progress[i - 1]["bytes_sent"]);
    percentsShown += progress[i]["percent"] != progress[i - 1]["percent"];
  }
  EXPECT_EQ(percentsShown, 101);
  EXPECT_EQ(progress.back()["percent"], 100);
  EXPECT_EQ(progress.back()["records_done"], progress.back()["records_total"]);
  EXPECT_GT(progress.back()["bytes_sent"], 30000);

  const Json& end = events.back();
  EXPECT_EQ(end["event"], "session_end");
  EXPECT_EQ(end["result"], 0);
  EXPECT_EQ(end["meaning"], "done");
  EXPECT_EQ(end["identity"],
            Json({{"X", 1}, {"Y", 1}, {"H", "0231"}, {"B", "0204"}, {"S", "0100"}}));
  EXPECT_EQ(end["image"], "SOLVAN_EN ver. 01.85");
  EXPECT_EQ(end["final_level"], "0100");
  EXPECT_EQ(end["bridge_pass"], false);
  EXPECT_EQ(end["record_id"], std::string(sessionFacts.recordId));
  EXPECT_EQ(end["link"].size(), kRequestKinds);
  ExpectValidAgainstSchema(captured_.lines, "update");
}

TEST_F(EventSessionTest, ABridgedUnitAndAFailedRecordTellTheirFacts) {
  sim::BootloaderConfig bridged;
  bridged.H = 0x0251;
  bridged.B = 0x0230;
  bridged.echo = false;
  bridged.bridge = std::make_shared<sim::BootloaderConfig>();
  bridged.bridge->echo = false;
  sim.SetEcho(false);
  ASSERT_EQ(RunOneSession(bridged), kSessionDone);
  Json end = captured_.Of("session_end").back();
  EXPECT_EQ(end["bridge_pass"], true);
  EXPECT_EQ(end["identity"]["H"], "0251");

  sim.UnplugDeviceAt(Ms(NowMs()));
  sim::BootloaderConfig failing;
  failing.failRecord = 7;
  sim.SetEcho(true);
  sim.PlugDeviceAt(std::make_shared<sim::Bootloader>(failing), Ms(NowMs() + 1000));
  BeginSessionFacts();
  EndSessionFacts(RunSession());
  end = captured_.Of("session_end").back();
  EXPECT_EQ(end["result"], kSessionRecordFailed);
  EXPECT_EQ(end["meaning"], "an image record failed");
  EXPECT_EQ(end["final_level"], nullptr);
  ExpectValidAgainstSchema(captured_.lines, "bridged-and-failed");
}

TEST_F(EventSessionTest, AnOpenFailureIsToldOncePerCauseAndALostAdapterOnce) {
  sim.SetAttached(false);
  for (int attempt = 0; attempt < 20; ++attempt) EXPECT_NE(OpenAdapter(1), kAdapterOpen);
  sim.SetAttached(true);
  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  sim.UnplugAdapterAt(Ms(NowMs()));
  EXPECT_NE(SearchDevice(1), 0);
  EXPECT_NE(OpenAdapter(1), kAdapterOpen);

  std::vector<std::string> states;
  for (const Json& event : captured_.Of("adapter")) states.push_back(event["state"]);
  EXPECT_EQ(states,
            (std::vector<std::string>{"open_failed", "opened", "lost", "closed", "open_failed"}));
  const std::vector<Json> adapter = captured_.Of("adapter");
  EXPECT_EQ(adapter[0]["error"], "no FT232R adapter is attached: plug one in");
  EXPECT_NE(adapter[2]["error"].get<std::string>().find("plug it in again"), std::string::npos);
  ExpectValidAgainstSchema(captured_.lines, "adapter");
}

}  // namespace
}  // namespace korvel
