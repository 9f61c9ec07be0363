// A fresh program for each test: process state reset, virtual time, the simulated adapter
// and operator hooks that record what the operator would have seen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "session/process_state.h"
#include "sim/sim_adapter.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel::testing {

struct LogSnapshot {
  std::uint64_t atMs;
  std::vector<std::string> lines;  // the ten lines
};

struct ShownBox {
  std::uint64_t atMs;
  std::string text;
  std::string caption;
  MessageBoxKind kind;
};

// Records every repaint with a copy of the log, every exit and every message box, and
// answers questions from a script (No once it runs out).
class RecordingHooks : public OperatorHooks {
 public:
  explicit RecordingHooks(const VirtualClock& clock) : clock_(clock) {}

  void RequestRepaint() override {
    LogSnapshot snapshot{clock_.ElapsedMs(), {}};
    for (const StatusLine& line : statusLog.CopyLines()) snapshot.lines.emplace_back(line.data());
    snapshots.push_back(std::move(snapshot));
    if (onRepaint) onRepaint(snapshots.back());
  }
  void PostExit() override { ++exits; }
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override {
    boxes.push_back({clock_.ElapsedMs(), text, caption, kind});
    if (onBox) onBox(boxes.back());
    if (kind == MessageBoxKind::Error) return MessageBoxAnswer::Ok;
    if (answers.empty()) return MessageBoxAnswer::No;
    const MessageBoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<LogSnapshot> snapshots;
  std::vector<ShownBox> boxes;
  std::deque<MessageBoxAnswer> answers;
  std::function<void(const ShownBox&)> onBox;
  std::function<void(const LogSnapshot&)> onRepaint;
  int exits = 0;

 private:
  const VirtualClock& clock_;
};

class SimulatedProgram : public ::testing::Test {
 protected:
  explicit SimulatedProgram(std::uint32_t startTick = 0)
      : clock(startTick), sim(sim::VirtualTime(clock)), hooks(clock) {
    InstallClock(&clock);
    InstallD2xxDriver(&sim);
    ResetProcessState();
    InstallOperatorHooks(&hooks);
  }
  ~SimulatedProgram() override {
    InstallOperatorHooks(nullptr);
    InstallD2xxDriver(nullptr);
    InstallClock(nullptr);
    ResetProcessState();
  }

  // Opens the simulated adapter as a session would, before any link operation.
  void OpenLink() { ASSERT_EQ(OpenAdapter(1), kAdapterOpen); }

  std::uint64_t NowMs() const { return clock.ElapsedMs(); }
  static sim::SimTime Ms(std::uint64_t ms) { return ms * sim::kNsPerMs; }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const StatusLine& line : statusLog.CopyLines()) lines.emplace_back(line.data());
    return lines;
  }
  // The index of the first repaint at which `text` stood on some line, or -1.
  int FirstShown(const std::string& text) const {
    for (std::size_t i = 0; i < hooks.snapshots.size(); ++i) {
      for (const std::string& line : hooks.snapshots[i].lines) {
        if (line == text) return static_cast<int>(i);
      }
    }
    return -1;
  }
  std::vector<sim::SimEvent> EventsOf(sim::SimEventKind kind) const {
    std::vector<sim::SimEvent> events;
    for (const sim::SimEvent& event : sim.Events()) {
      if (event.kind == kind) events.push_back(event);
    }
    return events;
  }

  VirtualClock clock;
  sim::SimAdapter sim;
  RecordingHooks hooks;
};

}  // namespace korvel::testing
