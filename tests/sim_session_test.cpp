// korvel-sim session: the real worker against simulated devices, as the operator sees it.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "link/link_health.h"
#include "sim/session_run.h"
#include "sim/sim_command.h"

namespace korvel::sim {
namespace {

// Keeps the returned report beside the printed text, because the time stamps and the progress
// lines have to be checked in the text.
struct Outcome {
  SessionReport report;
  std::string output;
};

// Takes the arguments that follow the word session and sends them through AddSessionOptions and
// ParseCommandLine, so a test exercises the option parsing as well as the run. Parsing has to come
// first because it fills the options through the pointer. A parse error is a non-fatal failure
// here: the test is marked failed, but the session still runs with the options as they then stand.
Outcome RunWith(const std::vector<std::string>& args) {
  SessionOptions options;
  CLI::App command;
  AddSessionOptions(&command, &options);
  std::string error;
  EXPECT_EQ(ParseCommandLine(&command, args, &error), Parsed::Run) << error;
  std::ostringstream out;
  Outcome outcome;
  outcome.report = RunSimulatedSession(options, out);
  outcome.output = out.str();
  return outcome;
}

// The output lines that are not progress read-outs, without their times.
std::vector<std::string> Steps(const std::string& output) {
  std::vector<std::string> steps;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Each line has to carry a time in brackets. In "[25040] clear" the mark is found at 6, so the
    // step starts at 8 and is "clear". The first mark is the one taken, so a later one inside the
    // message text stays.
    const std::string step = line.substr(line.find("] ") + 2);
    // With start position 0, rfind can match only at the beginning of the step, which makes this a
    // prefix test. Other live lines, such as the reconnect notices, are kept because a test below
    // counts them.
    if (step.rfind("live Programming", 0) != 0) steps.push_back(step);
  }
  return steps;
}

// Compares whole steps, so the expected text must include the leading word such as add, live or
// box.
bool Contains(const std::vector<std::string>& steps, const std::string& step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

TEST(SimSessionTest, FirstAttemptSuccessLeavesTheTenLineLog) {
  // The single answer "no" is for the question asked after a finished update. It lets the worker
  // end by itself, which is why workerEnded is true below.
  const Outcome outcome = RunWith({"--answers", "no"});
  const SessionReport& report = outcome.report;
  const std::string id = "ID (00001:00001) H:0231 B:0204 S:0100";
  // The log is compared whole and in order, so an added, missing or swapped entry fails the test.
  // The two empty strings are entries of their own and count towards the ten.
  EXPECT_EQ(report.finalLog,
            (std::vector<std::string>{"USB adapter o.k.", "Device searching...", "Device detected.",
                                      id, "SOLVAN_EN ver. 01.85", "", id, "", "Update done o.k.",
                                      "Disconnect device please."}));
  EXPECT_TRUE(report.workerEnded);
  EXPECT_EQ(report.sessions, 1);
  EXPECT_EQ(report.results, std::vector<int>{0});
  EXPECT_EQ(report.flash, std::vector<std::string>{"match"});
  // Identity twice, three bridge attempts, 226 records and the deferred one.
  EXPECT_EQ(report.exchanges, 2u + 3u + 226u + 1u + 1u);
  EXPECT_EQ(Steps(outcome.output).back(),
            "box Update done o.k. | Update another device? | question -> no");
  // Looks in the raw output, because Steps drops exactly these progress lines.
  EXPECT_NE(outcome.output.find("] live Programming, please wait ( 50%)\n"), std::string::npos);

  // Virtual time is exact, so the program can never beat the ideal, only come close to it.
  ASSERT_EQ(report.timings.size(), 1u);
  EXPECT_EQ(report.timings[0].image, "SOLVAN_EN ver. 01.85");
  EXPECT_GE(report.timings[0].Ratio(), 1.0);
  EXPECT_LE(report.timings[0].Ratio(), 1.05);

  // The byte counts and the elapsed time are copied from the report, so this pins the layout of
  // the line and not those values. The exchange count is a literal: 2 + 3 + 226 + 1 + 1 = 233.
  EXPECT_EQ(FormatSummary(report),
            "summary: sessions=1 results=0 exchanges=233 bytes-out=" +
                std::to_string(report.bytesOut) + " bytes-in=" + std::to_string(report.bytesIn) +
                " flash=match held=yes outcomes=0 bridge-replies=- elapsed-ms=" +
                std::to_string(report.elapsedMs));
}

// One plugged device stands for two targets here, the bridge itself and the device behind it. Both
// are programmed in a single session, so there is one result but two timings.
TEST(SimSessionTest, BridgeSessionProgramsTheDeviceBehindAndThenTheBridge) {
  // ORKEMAL records are too long for the echo wait, so this device's line has no echo.
  const Outcome outcome = RunWith({"--device", "H=0251,B=0230,echo=off,bridge=0231:0204:0100:2:3"});
  const std::vector<std::string> steps = Steps(outcome.output);
  EXPECT_TRUE(Contains(steps, "add Bridge mode activated"));
  // The identity shown is the one behind the bridge: the spec 0231:0204:0100:2:3 is read as H, B,
  // S, X and Y, and X and Y are printed as five digits.
  EXPECT_TRUE(Contains(steps, "add ID (00002:00003) H:0231 B:0204 S:0100"));
  EXPECT_EQ(outcome.report.results, std::vector<int>{0});
  // The plugged device has one entry in the list, and a slash joins the states of its two flash
  // images.
  EXPECT_EQ(outcome.report.flash, std::vector<std::string>{"match/match"});
  ASSERT_EQ(outcome.report.timings.size(), 2u);
  // The order of the timings is the order of programming: the image for the device behind comes
  // first and the image for the bridge second.
  EXPECT_EQ(outcome.report.timings[0].image, "SOLVAN_EN ver. 01.85");
  EXPECT_EQ(outcome.report.timings[1].image, "ORKEMAL_EN ver. 01.20");
}

// Each --device option is one turn. H=0241 is not among the supported devices, S=01BF counts as up
// to date, and the empty spec takes the defaults and is updated. The one answer "yes" is used for
// the question after that third session.
TEST(SimSessionTest, UnsupportedAndUpToDateDevicesGoTheErrorPathAndAreSwapped) {
  const Outcome outcome = RunWith(
      {"--device", "H=0241,X=12,Y=345", "--device", "S=01BF", "--device", "", "--answers", "yes"});
  const std::vector<std::string> steps = Steps(outcome.output);
  // The box text holds its line ends as the visible characters \r\n, so one box stays on one
  // output line and Steps returns it as a single step.
  EXPECT_TRUE(Contains(
      steps,
      "box Unsupported device | Firmware for your device is not included.\\r\\nYour device: "
      "(00012:00345) H:0241 B:0204 S:0100\\r\\n\\r\\nSupported devices:\\r\\nSOLVAN_EN "
      "(H:0231), SOLVAN_CZ (H:0232), SOLVAN_FR (H:0233), ORKEMAL_EN (H:0251), ORKEMAL_FR "
      "(H:0253),\\r\\nORKEMAL_US (H:0255) | error -> ok"));
  EXPECT_TRUE(Contains(steps, "add Device is up to date"));
  const SessionReport& report = outcome.report;
  // The two refusals have results of their own, 121 for the unsupported device and 122 for the one
  // that is up to date, and the worker goes on to the next turn after each.
  EXPECT_EQ(report.results, (std::vector<int>{121, 122, 0}));
  // A refused device must keep its flash unwritten, which the report shows as "none".
  EXPECT_EQ(report.flash, (std::vector<std::string>{"none", "none", "match"}));
  EXPECT_EQ(report.held, (std::vector<std::string>{"no", "yes", "yes"}));
  EXPECT_EQ(report.outcomes, (std::vector<int>{121, 122, 0}));
  // After Yes there is no device left: the run ends as the fourth session starts searching.
  EXPECT_EQ(report.sessions, 4);
  // The worker was still searching when the run was stopped, so it did not end by itself, unlike
  // in the runs answered with "no".
  EXPECT_FALSE(report.workerEnded);
  EXPECT_EQ(steps.back(), "add Device searching...");
}

TEST(SimSessionTest, ATurnWithoutDeviceRunsTheWholeSearchThenTheNextDeviceIsUpdated) {
  const Outcome outcome = RunWith({"--device", "none", "--device", "S=0100", "--answers", "no"});
  const std::vector<std::string> steps = Steps(outcome.output);
  const auto notDetected = std::find(steps.begin(), steps.end(), "add Device not detected.");
  // Counts only up to the first "not detected" step, so notices from a later search cannot raise
  // the number. If that step is missing, the range runs to the end. The match is on the prefix
  // because the text after the bracket varies.
  const auto notices = std::count_if(steps.begin(), notDetected, [](const std::string& step) {
    return step.rfind("live Reconnect device please. (", 0) == 0;
  });
  // Ten attempts of 2502 ms make 25020 ms, and one notice every 500 ms gives 50 whole periods in
  // that time.
  EXPECT_EQ(notices, 50) << "one every 500 ms through the ten attempts";
  // Ten attempts of 2502 ms after the adapter's 20 ms.
  EXPECT_NE(outcome.output.find("[25040] add Device not detected.\n[25040] clear\n"),
            std::string::npos);
  const SessionReport& report = outcome.report;
  EXPECT_EQ(report.results, (std::vector<int>{1, 0}));
  EXPECT_EQ(report.outcomes, (std::vector<int>{1, 0}));
  // A turn without a device is reported as "-", which differs from the "none" of a device that was
  // there but not programmed.
  EXPECT_EQ(report.flash, (std::vector<std::string>{"-", "match"}));
  EXPECT_TRUE(report.workerEnded);
}

// The rule is one-sided: a session may fail under corruption, but a result of 0 requires that the
// device's flash matches the image. Eight fixed seeds give eight repeatable patterns of damage.
TEST(SimSessionTest, CorruptRepliesNeverEndInSuccessWithoutTheImageInFlash) {
  int successes = 0;
  for (int seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const SessionReport report =
        RunWith({"--device", "corrupt=0.01,seed=" + std::to_string(seed)}).report;
    // Has to be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(report.results.empty());
    if (report.results.back() == 0) {
      ++successes;
      EXPECT_EQ(report.flash, std::vector<std::string>{"match"});
    }
  }
  // Without at least one success the flash check above would never have run, and the test would
  // pass without proving its rule.
  EXPECT_GT(successes, 0);
}

// Every successful session's link health against what its device did to the replies: each
// damaged or refused reply is one bad reply, each unanswered request one missing reply, and
// every failed attempt is one of those or an echo mismatch.
TEST(SimSessionTest, TheLinkHealthCountsWhatTheDeviceDidToItsReplies) {
  // Starts with a comma so that it can be appended to the other items of a device spec.
  const std::string behind = ",bridge=0231:0204:0100:2:3";
  // The two flags repeat what the spec says about echo and bridge, so they must be changed
  // together with it. The corrupt cases name a seed because each of them has to end in success; a
  // session that fails stops at the first assertion in the loop.
  const struct {
    std::string device;
    bool echo;
    bool bridge;
  } cases[] = {
      {"", true, false},
      {"echo=off", false, false},
      {"H=0251,B=0230,echo=off" + behind, false, true},
      {"corrupt=0.01,seed=1", true, false},
      {"corrupt=0.05,seed=1", true, false},
      {"corrupt=0.05,seed=2", true, false},
      {"corrupt=0.2,seed=6", true, false},
      {"corrupt=0.05,seed=8,echo=off", false, false},
      {"H=0251,B=0230,echo=off,corrupt=0.1,seed=4" + behind, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const SessionReport report = RunWith({"--device", c.device, "--answers", "no"}).report;
    // These three assertions guard the indexing and the dereference that follow. The injected
    // counts are optional, since a turn without a device has none.
    ASSERT_EQ(report.results, std::vector<int>{0});
    ASSERT_EQ(report.link.size(), 1u);
    ASSERT_TRUE(report.injected[0].has_value());
    const LinkHealth& link = report.link[0];
    const ReplyFaultCounts& injected = *report.injected[0];
    std::uint64_t corrupted = 0;
    std::uint64_t attempts = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // The worker's counts and the simulated device's counts are indexed by the same request kind,
    // so they can be compared kind by kind. A fault booked under the wrong kind fails here even if
    // the totals agree.
    for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
      SCOPED_TRACE(kRequestKindNames[kind]);
      const RequestCounts& counts = link.kinds[kind];
      const ReplyFaults& faults = injected[kind];
      // The worker cannot be asked why a reply was bad, so damaged and refused replies are
      // compared as one sum.
      EXPECT_EQ(counts.badReplies, faults.corrupted + faults.refused);
      EXPECT_EQ(counts.missingReplies, faults.unanswered);
      // Only the bridge request of a device without a bridge fails all its attempts; a probe
      // that failed is never tried again.
      const bool failed = kind == std::size_t(RequestKind::Bridge) && !c.bridge;
      if (kind != std::size_t(RequestKind::Probe)) {
        // Each failed attempt leads to one retry, except the last one of a request that is given
        // up. A device without a bridge gets three bridge attempts: three failures equal 2 retries
        // plus 1.
        EXPECT_EQ(counts.badReplies + counts.missingReplies + counts.echoMismatches,
                  counts.retries + (failed ? 1u : 0u));
      }
      corrupted += faults.corrupted;
      // An exchange counts once however often it is repeated, so its retries are added to get the
      // requests written. Probes are left out here because report.exchanges does not include them,
      // while the byte sums below do.
      if (kind != std::size_t(RequestKind::Probe)) attempts += counts.exchanges + counts.retries;
      sent += counts.bytesSent;
      received += counts.bytesReceived;
    }
    // Makes sure that each chosen seed really damages a reply. Otherwise a corrupt case could pass
    // while testing nothing new.
    EXPECT_EQ(corrupted > 0, c.device.find("corrupt") != std::string::npos);
    // Every request written and every byte at the adapter belongs to one kind.
    EXPECT_EQ(attempts, report.exchanges);
    EXPECT_EQ(sent, report.bytesOut);
    EXPECT_EQ(received, report.bytesIn);

    const RequestCounts& identity = link[RequestKind::Identity];
    const RequestCounts& record = link[RequestKind::Record];
    // Exact retry counts hold only on an undamaged line, because each corrupted reply can add a
    // retry of its own.
    if (corrupted == 0) {
      // Each identity read tries the echo first: on a line without one that attempt fails.
      EXPECT_EQ(identity.echoMismatches, c.echo ? 0u : identity.exchanges);
      EXPECT_EQ(identity.retries, identity.echoMismatches);
      // This also holds for the cases without echo: unlike the identity read, the records do not
      // lose a first attempt to the missing echo.
      EXPECT_EQ(record.retries, 0u);
      EXPECT_EQ(link[RequestKind::DeferredRecord].retries, 0u);
      EXPECT_EQ(link[RequestKind::Bridge].retries, c.bridge ? 0u : 2u);
      // The erase takes the device 2.5 s; an identity comes back within milliseconds.
      EXPECT_GE(record.longestWaitMs, 2500u);
      EXPECT_LT(record.longestWaitMs, 2600u);
      EXPECT_LT(identity.longestWaitMs, 20u);
    }
    // The session's first break, those before the bridge retries and the one after the pass.
    EXPECT_EQ(link[RequestKind::Probe].breaks, 1u);
    // With two bridge retries and the one break after the pass, a device without a bridge gets 2 +
    // 1 = 3. With a bridge there are no such retries, which leaves 1.
    EXPECT_EQ(link[RequestKind::Bridge].breaks, c.bridge ? 1u : 3u);
  }
}

TEST(SimSessionTest, TheLinkLinesTellEachDeviceAndKindAfterTheSummary) {
  std::ostringstream out;
  std::ostringstream err;
  // The command returns 0 although one turn had no device and the other device refuses a record: a
  // failed update is an outcome of the simulation, not an error of the command.
  ASSERT_EQ(SimCommand({"session", "--device", "none", "--device", "fail-record=5"}, out, err), 0);
  const std::string text = out.str();
  // The leading newline ties the match to the start of a line. The index found is that of this
  // newline, so the search for the end of the summary line starts one character later.
  const std::size_t summary = text.find("\nsummary: ");
  ASSERT_NE(summary, std::string::npos);
  std::vector<std::string> lines;
  std::istringstream after(text.substr(text.find('\n', summary + 1) + 1));
  for (std::string line; std::getline(after, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u) << "five kinds for each of the two devices";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("link: device=1 kind=identity exchanges=0 "
                                                    ".* \\| injected -")))
      << lines[0];
  // The fifth record is refused at every attempt.
  EXPECT_TRUE(std::regex_match(
      lines[7], std::regex("link: device=2 kind=record exchanges=6 retries=4 bad=5 missing=0 "
                           "echo-mismatches=0 breaks=0 bytes-out=[0-9]+ bytes-in=[0-9]+ "
                           "longest-wait-ms=[0-9]+ \\| injected corrupted=0 refused=5 "
                           "unanswered=0 delayed=0")))
      << lines[7];
}

TEST(SimSessionTest, WithoutAdapterTheRunEndsAtTheRequestForOne) {
  const Outcome outcome = RunWith({"--no-adapter"});
  // The whole list of steps is compared, which also proves that nothing follows the request for an
  // adapter.
  EXPECT_EQ(Steps(outcome.output),
            (std::vector<std::string>{"clear", "add USB adapter connection - Failed",
                                      "add Insert USB adapter please."}));
  EXPECT_TRUE(outcome.report.results.empty());
  EXPECT_EQ(outcome.report.flash, std::vector<std::string>{"none"});
}

// The limit is in virtual time, so the end is exact to the millisecond. The session has started
// and is counted, but 3000 ms is too short for an update, whose erase alone takes 2.5 s, so there
// is no result yet.
TEST(SimSessionTest, MaxMsEndsTheRunAtThatTime) {
  const Outcome outcome = RunWith({"--max-ms", "3000"});
  EXPECT_EQ(outcome.report.elapsedMs, 3000u);
  EXPECT_TRUE(outcome.report.results.empty());
  EXPECT_EQ(outcome.report.sessions, 1);
}

// Each value differs from its neighbours, so a key stored in the wrong field shows up. H, B and S
// are hexadecimal in either letter case, X and Y are decimal, and silent and short-r1 are flags
// without a value.
TEST(SimSessionTest, DeviceSpecSetsEveryField) {
  BootloaderConfig config;
  std::string error;
  ASSERT_TRUE(ParseDeviceDescription(
      "H=0251,B=0230,S=01bf,X=7,Y=65535,echo=off,bridge=0232:0204:0100:2:3,fail-record=4,"
      "unplug-at-record=5,wrong-code-record=6,corrupt-record=7,silent,short-r1,corrupt=0.25,"
      "seed=99,corrupt-bridge-replies=2,late-bridge-reply=1600",
      &config, &error))
      << error;
  EXPECT_EQ(config.H, 0x0251);
  EXPECT_EQ(config.B, 0x0230);
  EXPECT_EQ(config.S, 0x01BF);
  EXPECT_EQ(config.X, 7);
  EXPECT_EQ(config.Y, 65535);
  EXPECT_FALSE(config.echo);
  // Must be fatal, because the next lines read through the pointer.
  ASSERT_NE(config.bridge, nullptr);
  EXPECT_EQ(config.bridge->H, 0x0232);
  EXPECT_EQ(config.bridge->Y, 3);
  EXPECT_EQ(config.failRecord, 4);
  EXPECT_EQ(config.unplugAtRecord, 5);
  EXPECT_EQ(config.wrongCodeRecord, 6);
  EXPECT_EQ(config.corruptRecord, 7);
  EXPECT_TRUE(config.silent);
  EXPECT_TRUE(config.shortIdentity);
  EXPECT_DOUBLE_EQ(config.corruptProbability, 0.25);
  EXPECT_EQ(config.seed, 99u);
  EXPECT_EQ(config.corruptBridgeReplies, 2);
  // The spec gives this delay in milliseconds, while the config holds nanoseconds.
  EXPECT_EQ(config.firstBridgeReplyLateNs, 1600 * kNsPerMs);
}

TEST(SimSessionTest, BadOptionsExitWithTheUsageStatusAndAMessage) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "a command is needed"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"session", "--speed"}, "The following argument was not expected: --speed"},
      {{"session", "--device"}, "--device: 1 required DEVICE missing"},
      {{"session", "--real-time=often"}, "--real-time: 'often' is no value of a flag"},
      {{"session", "--device", "H=12345"}, "bad device item 'H=12345'"},
      {{"session", "--device", "X=0x10"}, "bad device item 'X=0x10'"},
      {{"session", "--device", "echo=maybe"}, "bad device item 'echo=maybe'"},
      {{"session", "--device", "bridge=0231:0204"}, "bad device item 'bridge=0231:0204'"},
      {{"session", "--device", "corrupt=1.5"}, "bad device item 'corrupt=1.5'"},
      {{"session", "--device", "silent=1"}, "bad device item 'silent=1'"},
      {{"session", "--device", "colour=red"}, "unknown device key 'colour'"},
      {{"session", "--answers", "yes,maybe"}, "'maybe' is neither yes nor no"},
      {{"session", "--max-ms", "0"}, "'0' is not a whole number from 1 to 4294967295"},
      {{"session", "--max-ms=-5"}, "'-5' is not a whole number from 1 to 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(SimCommand(c.args, out, err), 64) << "sysexits' EX_USAGE";
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    const std::string hint = c.args.size() > 1 && c.args[0] == "session"
                                 ? "Run 'korvel-sim session --help'"
                                 : "Run 'korvel-sim --help'";
    EXPECT_NE(err.str().find(hint), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

// The program and each command answer -h, --help and --version, with nothing on stderr.
TEST(SimSessionTest, TheProgramAndItsCommandsAnswerHelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    std::string start;
  } cases[] = {
      {{"--help"}, "Usage: korvel-sim session|serve|run"},
      {{"-h"}, "Usage: korvel-sim session|serve|run"},
      {{"--version"}, "korvel-sim " KORVEL_VERSION "\n"},
      {{"session", "--help"}, "Usage: korvel-sim session [--device DEVICE]..."},
      {{"session", "--device", "X=2", "-h"}, "Usage: korvel-sim session [--device DEVICE]..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(SimCommand(c.args, out, err), 0);
    // Only the beginning is compared, so the rest of the help text can change freely. In the case
    // with X=2 the help request wins over the valid device option before it, and no session output
    // appears.
    EXPECT_EQ(out.str().rfind(c.start, 0), 0u) << out.str();
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace korvel::sim
