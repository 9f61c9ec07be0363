/*
 * Checks the status log through its public calls: texts go in by AddLine, SetLiveLine and Clear,
 * and come out through CopyLines, CurrentLine and Full. The log is one process-wide object that
 * also reports to installed hooks, so the fixture resets that state and installs a repaint counter
 * before each test. The last test drives the repeated-error calls, which write to the same log and
 * keep their own memory from one pass to the next.
 */
#include "status/status_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "session/process_state.h"
#include "status/hooks.h"
#include "status/repeated_errors.h"

namespace korvel {
namespace {

// "t<n>". Appended: GCC 12 at -O3 takes "t" + std::to_string(n) for an overlapping copy
// (-Wrestrict).
std::string Numbered(int n) {
  return std::string("t").append(std::to_string(n));
}

class CountingHooks : public OperatorHooks {
 public:
  void RequestRepaint() override { ++repaints; }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char*, const char*, MessageBoxKind) override {
    return MessageBoxAnswer::Ok;
  }
  // Atomic because the torn-line test writes to the log from a second thread.
  std::atomic<int> repaints{0};
};

class StatusLogTest : public ::testing::Test {
 protected:
  StatusLogTest() {
    ResetProcessState();
    InstallOperatorHooks(&hooks);
  }
  // Runs before the hooks member is destroyed, so the log is not left pointing at a dead object.
  ~StatusLogTest() override { InstallOperatorHooks(nullptr); }

  // Gives one string for each line of the log, with unused lines as empty strings, so indexes
  // match screen positions.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const StatusLine& line : statusLog.CopyLines()) lines.emplace_back(line.data());
    return lines;
  }
  // Both ends are included: 1 to 10 exactly fills the log.
  static void AddNumbered(int from, int to) {
    for (int i = from; i <= to; ++i) AddLine(Numbered(i).c_str());
  }

  CountingHooks hooks;
};

TEST_F(StatusLogTest, TextLengthLimitIsTwoHundredFiftyNineCharacters) {
  const std::string longest(259, 'a');
  AddLine(longest.c_str());
  EXPECT_EQ(Lines()[0], longest);
  EXPECT_EQ(hooks.repaints, 1);

  // 260 is the first length refused. Both ways of writing are tried, and neither may move the
  // current line or change its text.
  for (std::size_t length : {260u, 261u, 5000u}) {
    const std::string tooLong(length, 'b');
    AddLine(tooLong.c_str());
    SetLiveLine(tooLong.c_str());
  }
  EXPECT_EQ(statusLog.CurrentLine(), 1);
  EXPECT_EQ(Lines()[1], "");
  EXPECT_EQ(hooks.repaints, 1) << "a refused text asks for no repaint";
}

TEST_F(StatusLogTest, FillsThenScrollsOneLinePerAppend) {
  AddLine("");
  AddLine("second");
  EXPECT_EQ(Lines()[0], "") << "an empty text takes a line of its own";
  EXPECT_EQ(statusLog.CurrentLine(), 2);

  Clear();
  AddNumbered(1, 10);
  // The index stops at the last line, 9, instead of reaching 10, so Full() has to tell that this
  // line is taken.
  EXPECT_EQ(statusLog.CurrentLine(), 9);
  EXPECT_TRUE(statusLog.Full());
  EXPECT_EQ(Lines().front(), "t1");
  EXPECT_EQ(Lines().back(), "t10");

  AddLine("t11");
  const std::vector<std::string> lines = Lines();
  for (int i = 0; i < kStatusLineCount; ++i) EXPECT_EQ(lines[i], Numbered(i + 2));
  EXPECT_EQ(statusLog.CurrentLine(), 9);
}

TEST_F(StatusLogTest, LiveLineWhileFillingIsReplacedByTheNextAppend) {
  SetLiveLine("live");
  SetLiveLine("live again");
  EXPECT_EQ(Lines()[0], "live again");
  // A live text leaves the index where it was, which is why the next append lands on the same
  // line.
  EXPECT_EQ(statusLog.CurrentLine(), 0);
  AddLine("appended");
  EXPECT_EQ(Lines()[0], "appended");
  EXPECT_EQ(statusLog.CurrentLine(), 1);
}

TEST_F(StatusLogTest, LiveLineWhenFullStaysInViewOneLineUp) {
  AddNumbered(1, 10);
  SetLiveLine("progress");
  AddLine("after");
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[8], "progress");
  EXPECT_EQ(lines[9], "after");
  EXPECT_EQ(lines[7], "t9") << "t10 was overwritten by the live text and is gone";
}

TEST_F(StatusLogTest, ClearEmptiesEveryLineAndWorksWithoutAWindow) {
  InstallOperatorHooks(nullptr);
  // Twelve appends fill the log and scroll it twice, so Clear has to undo the full state as well
  // as the texts.
  AddNumbered(1, 12);
  Clear();
  for (const std::string& line : Lines()) EXPECT_EQ(line, "");
  EXPECT_EQ(statusLog.CurrentLine(), 0);
  EXPECT_FALSE(statusLog.Full());
  EXPECT_EQ(hooks.repaints, 0);
}

// A painter copying the lines while the worker writes must never see a half-written line.
TEST_F(StatusLogTest, ReaderNeverSeesATornLine) {
  // The two texts differ in both letter and length, so a mixture of them, or a wrong ending,
  // equals neither.
  const std::string a(200, 'a');
  const std::string b(100, 'b');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      SetLiveLine(i % 2 ? a.c_str() : b.c_str());
      // Twenty appends in all: the first ones fill the log, the later ones make it scroll while it
      // is being read.
      if (i % 1000 == 0) AddLine(i % 2000 ? a.c_str() : b.c_str());
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    for (const StatusLine& line : statusLog.CopyLines()) {
      const std::string text(line.data());
      // Lines not yet written are empty, which is no tear.
      if (!text.empty() && text != a && text != b) ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

// A loop that meets the same errors pass after pass: each is said once, its count when it
// ends, whether by a pass that does not meet it or by one that gets through.
TEST_F(StatusLogTest, RepeatedErrorsAreSaidOnceAndCountedWhenTheyEnd) {
  const struct {
    std::vector<const char*> met;  // in one pass
    bool gotThrough;
    std::vector<std::string> added;  // to the log by the pass
  } passes[] = {
      {{"cannot open P: no such file"}, false, {"cannot open P: no such file"}},
      {{"cannot open P: no such file"}, false, {}},
      {{"cannot open P: no such file"}, false, {}},
      {{"cannot open P: permission denied", "no FT232R with serial A; attached: B"},
       false,
       {"cannot open P: permission denied", "no FT232R with serial A; attached: B",
        "(same error 3 times) cannot open P: no such file"}},
      {{"no FT232R with serial A; attached: B"}, false, {}},  // said once: no count
      {{}, false, {"(same error 2 times) no FT232R with serial A; attached: B"}},
      {{"no FT232R with serial A; attached: B, C"},
       false,
       {"no FT232R with serial A; attached: B, C"}},
      {{"no FT232R with serial A; attached: B, C"},
       true,
       {"(same error 2 times) no FT232R with serial A; attached: B, C"}},
      {{"no FT232R with serial A; attached: B, C"},
       false,
       {"no FT232R with serial A; attached: B, C"}},
  };
  for (const auto& pass : passes) {
    // Empties the log so that it holds only what this pass adds. The memory of errors survives
    // this, or the second pass would say its error again.
    Clear();
    BeginErrorPass();
    EXPECT_FALSE(ErrorMetInPass());
    for (const char* error : pass.met) SayError(error);
    // Holds for a repeated error too: the second and third passes add no line, yet they did meet
    // one.
    EXPECT_EQ(ErrorMetInPass(), !pass.met.empty());
    // Counts are written here, after the pass's own errors. The serial error met in passes four
    // and five ends in pass six with a count of 2. In pass eight, getting through ends an error
    // met in that same pass, so pass nine says it afresh.
    EndErrorPass(pass.gotThrough);
    std::vector<std::string> added;
    for (const std::string& line : Lines()) {
      if (!line.empty()) added.push_back(line);
    }
    EXPECT_EQ(added, pass.added);
  }
  // The last pass met its error and did not get through, so that error has not ended.
  EXPECT_TRUE(ErrorStanding());
  // A text too long for a line is cut to one rather than lost.
  ForgetErrors();
  Clear();
  const std::string tooLong(300, 'e');
  SayError(tooLong.c_str());
  // AddLine would refuse 300 characters, so SayError has to shorten the text first, leaving room
  // for the terminating null.
  EXPECT_EQ(Lines()[0], tooLong.substr(0, kStatusLineSize - 1));
}

}  // namespace
}  // namespace korvel
