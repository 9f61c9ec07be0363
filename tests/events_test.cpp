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

#include "adapter/adapter.h"
#include "cli/terminal_hooks.h"
#include "events/adapter_watch.h"
#include "events/event_stream.h"
#include "events/progress_clock.h"
#include "fixture.h"
#include "link/exchange.h"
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
  // 3840 frame bytes take 1 s on the line.
  const auto show = [&](int percent, int done, std::uint32_t bytes, std::uint64_t atMs,
                        bool finishing = false) {
    programmingProgress = {done, 200, bytes, done, 200, 15360, 0, finishing};
    char text[64];
    std::snprintf(text, sizeof text, "Programming, please wait (%3d%%)", percent);
    captured.stream.StatusLogChanged({StatusLogChangeKind::Live, text}, atMs);
  };
  show(0, 0, 0, 1000);
  show(25, 50, 3840, 3000);  // 1 s of frames, 20 ms more for each exchange
  show(100, 200, 15360, 9000, true);
  // The device behind a bridge is done; the bridge's own run starts again from 0 %.
  show(0, 0, 0, 9500);
  show(50, 100, 7680, 13500);
  captured.stream.StatusLogChanged({StatusLogChangeKind::Live, "Reconnect device please. (|)"}, 0);
  captured.stream.StatusLogChanged({StatusLogChangeKind::Clear, ""}, 0);

  const std::vector<Json> progress = captured.Of("progress");
  ASSERT_EQ(progress.size(), 5u);
  const struct {
    int percent, done;
    std::uint32_t bytes;
    std::uint64_t elapsed;
    Json left;
    bool finishing;
  } expected[] = {{0, 0, 0, 0, nullptr, false},
                  {25, 50, 3840, 2000, 3000 + 150 * 20, false},
                  {100, 200, 15360, 8000, 0, true},
                  {0, 0, 0, 0, nullptr, false},
                  {50, 100, 7680, 4000, 2000 + 100 * 20, false}};
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["percent"], expected[i].percent) << i;
    EXPECT_EQ(progress[i]["records_done"], expected[i].done) << i;
    EXPECT_EQ(progress[i]["records_total"], 200) << i;
    EXPECT_EQ(progress[i]["bytes_sent"], expected[i].bytes) << i;
    EXPECT_EQ(progress[i]["elapsed_ms"], expected[i].elapsed) << i;
    EXPECT_EQ(progress[i]["left_ms"], expected[i].left) << i;
    EXPECT_EQ(progress[i]["finishing"], expected[i].finishing) << i;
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

// One exchange of a run as the clock's tests play it: its frame bytes, the time it takes on
// top of them, and the device's known wait in it (the erase).
struct Exchange {
  std::uint32_t bytes;
  std::uint64_t extraMs;
  std::uint32_t waitMs = 0;
};

// Like a SOLVAN image: 225 records of 170 bytes, each 30 ms more than its frame, the erase,
// then the identity read and the final record after the progress has reached 100 %.
constexpr int kImageRequests = 226;
std::vector<Exchange> SolvanLikeRun() {
  std::vector<Exchange> run(kImageRequests - 1, Exchange{170, 30});
  run.push_back({170, 30, kEraseMs});
  run.push_back({40, 30});
  run.push_back({170, 30});
  return run;
}

struct Seen {
  ProgressTime time;
  std::uint64_t trueLeftMs;  // until the final record's reply
};

// Plays a run through a new clock in virtual time as ProgramImage shows it: a progress text
// before the first exchange and after each exchange of the image, finishing from the one after
// the exchange ahead of the erase.
std::vector<Seen> PlayRun(const std::vector<Exchange>& run) {
  ProgrammingProgress progress;
  progress.requestsTotal = static_cast<int>(run.size());
  for (const Exchange& exchange : run) {
    progress.bytesTotal += exchange.bytes;
    progress.waitsAheadMs += exchange.waitMs;
  }
  // The time each exchange ends at, from the start of the run.
  std::vector<double> endsMs;
  double nowMs = 0;
  for (const Exchange& exchange : run) {
    nowMs += exchange.bytes * 10'000.0 / kBaudRate + exchange.extraMs + exchange.waitMs;
    endsMs.push_back(nowMs);
  }
  ProgrammingClock clock;
  std::vector<Seen> seen;
  const auto see = [&](double atMs) {
    const int percent = progress.requestsDone * 100 / kImageRequests;
    const auto at = static_cast<std::uint64_t>(atMs);
    seen.push_back({clock.See(percent, progress, at), static_cast<std::uint64_t>(nowMs) - at});
  };
  progress.finishing = run[0].waitMs > 0;
  see(0);
  for (int i = 0; i < kImageRequests; ++i) {
    ++progress.requestsDone;
    progress.bytesSent += run[i].bytes;
    progress.waitsAheadMs -= run[i].waitMs;
    progress.finishing = progress.finishing || run[i + 1].waitMs > 0;
    see(endsMs[i]);
  }
  return seen;
}

// The estimate where the run has done `fraction` of its image's exchanges.
const Seen& At(const std::vector<Seen>& seen, double fraction) {
  return seen[static_cast<std::size_t>(fraction * kImageRequests)];
}

TEST(ProgrammingClockTest, TheEstimateFollowsTheLinkAsItIsNow) {
  const struct {
    const char* name;
    std::vector<Exchange> run;
    std::vector<double> fractions;  // where the estimate is within 1 % of the time left
  } cases[] = {
      {"steady", SolvanLikeRun(), {0.02, 0.1, 0.5, 0.9, 0.99}},
      // The first exchanges take a second each, as on a machine busy at the start: forgotten
      // once they are out of the later half of the run so far.
      {"slow start",
       [] {
         std::vector<Exchange> run = SolvanLikeRun();
         for (int i = 0; i < 10; ++i) run[i].extraMs += 1000;
         return run;
       }(),
       {0.1, 0.5, 0.9}},
      // A record retried at 30 %: its timeout and pause count as the link's rate while in the
      // window, and no longer once the run has gone twice as far.
      {"retry",
       [] {
         std::vector<Exchange> run = SolvanLikeRun();
         run[68].extraMs += kReplyTimeoutMs + 200;
         run[68].bytes *= 2;
         return run;
       }(),
       {0.7, 0.9}},
  };
  for (const auto& c : cases) {
    const std::vector<Seen> seen = PlayRun(c.run);
    for (const double fraction : c.fractions) {
      const Seen& at = At(seen, fraction);
      ASSERT_TRUE(at.time.leftMs) << c.name << " at " << fraction;
      EXPECT_NEAR(static_cast<double>(*at.time.leftMs), static_cast<double>(at.trueLeftMs),
                  0.01 * at.trueLeftMs)
          << c.name << " at " << fraction;
      EXPECT_FALSE(at.time.finishing) << c.name << " at " << fraction;
    }
  }
}

TEST(ProgrammingClockTest, TheErasesAndTheFinalRecordAreCountedAndFinishingIsSaid) {
  const std::vector<Seen> seen = PlayRun(SolvanLikeRun());
  EXPECT_FALSE(seen.front().time.leftMs) << "nothing done, no rate yet";
  // At 90 % the erase's 2.5 s is most of what is left.
  const Seen& late = At(seen, 0.9);
  ASSERT_TRUE(late.time.leftMs);
  EXPECT_GT(late.trueLeftMs, kEraseMs + 1000);
  EXPECT_NEAR(static_cast<double>(*late.time.leftMs), static_cast<double>(late.trueLeftMs),
              0.01 * late.trueLeftMs);
  // The exchanges ahead of the erase done: the erase, the identity read and the final record
  // are left.
  const Seen& erase = seen[seen.size() - 2];
  EXPECT_TRUE(erase.time.finishing);
  EXPECT_FALSE(seen[seen.size() - 3].time.finishing);
  ASSERT_TRUE(erase.time.leftMs);
  EXPECT_NEAR(static_cast<double>(*erase.time.leftMs), static_cast<double>(erase.trueLeftMs), 5);
  // At 100 %, the erase done is no turnaround of the link: the last two exchanges are left.
  const Seen& done = seen.back();
  EXPECT_TRUE(done.time.finishing);
  ASSERT_TRUE(done.time.leftMs);
  EXPECT_NEAR(static_cast<double>(*done.time.leftMs), static_cast<double>(done.trueLeftMs), 5);
  EXPECT_LT(*done.time.leftMs, 200u);
}

// The last seconds of a run: a second begun counts as a whole one left, so that the erase's
// final wait is shown to its end and 0:00 only once nothing is left; the time since the start
// counts the seconds gone.
TEST(ProgrammingClockTest, TheTimeLeftCountsASecondBegunAndTheTimeSinceTheStartTheSecondsGone) {
  const struct {
    std::uint64_t ms;
    const char* left;
    const char* elapsed;
  } cases[] = {
      {5000, "0:05", "0:05"},   {4999, "0:05", "0:04"},      {4001, "0:05", "0:04"},
      {4000, "0:04", "0:04"},   {3001, "0:04", "0:03"},      {3000, "0:03", "0:03"},
      {2999, "0:03", "0:02"},   {2001, "0:03", "0:02"},      {2000, "0:02", "0:02"},
      {1001, "0:02", "0:01"},   {1000, "0:01", "0:01"},      {999, "0:01", "0:00"},
      {1, "0:01", "0:00"},      {0, "0:00", "0:00"},         {59'001, "1:00", "0:59"},
      {60'000, "1:00", "1:00"}, {600'001, "10:01", "10:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeftText(c.ms), c.left) << c.ms << " ms";
    EXPECT_EQ(ElapsedText(c.ms), c.elapsed) << c.ms << " ms";
  }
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
  EXPECT_EQ(adapter[0]["serial"], "KV\"\\x1B\\xFF") << "as the list shows it";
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
  // A text for each percentage and the first 0 %, no more. The erase's wait is ahead until it
  // is done; the run is finishing from the text before it, the 99 % of the record ahead of it.
  ASSERT_EQ(progress.size(), 102u);
  const std::size_t erase = progress.size() - 2;
  EXPECT_EQ(progress[erase]["percent"], 99);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["finishing"], i >= erase) << i;
  }
  EXPECT_GE(progress[erase - 1]["left_ms"], kEraseMs);
  EXPECT_GE(progress[erase]["left_ms"], kEraseMs);
  EXPECT_LT(progress.back()["left_ms"], kEraseMs);
  EXPECT_EQ(progress.back()["records_done"], progress.back()["records_total"]);
  EXPECT_GT(progress.back()["bytes_sent"], 30000);

  const Json& end = events.back();
  EXPECT_EQ(end["event"], "session_end");
  EXPECT_EQ(end["result"], 0);
  EXPECT_EQ(end["meaning"], "done");
  EXPECT_EQ(end["category"], "done");
  EXPECT_EQ(end["adapter_serial"], adapter[0]["serial"]);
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
  EXPECT_EQ(end["category"], "failed");
  EXPECT_EQ(end["final_level"], nullptr);
  // The same session with its adapter pulled out: the result stays, the meaning says it.
  SessionFacts lost = sessionFacts;
  lost.adapterLost = true;
  captured_.stream.SessionEnded(lost);
  end = captured_.Of("session_end").back();
  EXPECT_EQ(end["result"], kSessionRecordFailed);
  EXPECT_EQ(end["meaning"], "an image record failed: the adapter was pulled out");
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
