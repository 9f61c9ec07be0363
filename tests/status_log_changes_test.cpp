#include "status/status_log_changes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session/process_state.h"

namespace korvel {
namespace {

// Tells each change from the log as its writer leaves it, as a front end does from its
// repaint hook.
class ObservingHooks : public OperatorHooks {
 public:
  void RequestRepaint() override { seen.push_back(changes.Next(statusLog.State())); }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char*, const char*, MessageBoxKind) override {
    return MessageBoxAnswer::Ok;
  }
  StatusLogChanges changes;
  std::vector<StatusLogChange> seen;
};

// Thousands of appends, live texts and clears in a seeded order: the log fills, scrolls,
// takes live texts while filling and when full, and is cleared at every stage. Each change
// must be told as what it was. Appended texts differ from one another, as the worker's
// lines around a live one do.
TEST(StatusLogChangesTest, TellsEveryAppendLiveTextAndClearAtEveryFillOfTheLog) {
  ResetProcessState();
  ObservingHooks hooks;
  InstallOperatorHooks(&hooks);
  std::mt19937 random(7);
  std::vector<StatusLogChange> made;
  for (int step = 0; step < 5000; ++step) {
    const unsigned pick = random() % 40;
    if (pick == 0) {
      Clear();
      made.push_back({StatusLogChangeKind::Clear, ""});
    } else if (pick < 12) {
      const std::string text = "live " + std::to_string(random() % 3);
      SetLiveLine(text.c_str());
      made.push_back({StatusLogChangeKind::Live, text});
    } else {
      // Now and then an empty line, as the worker appends before the outcome.
      const std::string text = pick < 15 ? "" : "line " + std::to_string(step);
      AddLine(text.c_str());
      made.push_back({StatusLogChangeKind::Add, text});
    }
  }
  InstallOperatorHooks(nullptr);
  ASSERT_EQ(hooks.seen.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hooks.seen[i].kind, made[i].kind);
    EXPECT_EQ(hooks.seen[i].text, made[i].text);
  }
}

}  // namespace
}  // namespace korvel
