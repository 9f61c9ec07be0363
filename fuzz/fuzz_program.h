// A fresh program for each fuzz input, as tests/fixture.h makes one for each test: the
// process state reset, virtual time, and the scripted adapter installed and open.
#pragma once

#include <cstdint>
#include <string>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "fuzz/script.h"
#include "fuzz/timeline_driver.h"
#include "link/link_state.h"
#include "session/process_state.h"
#include "status/status_log.h"

namespace korvel::fuzz {

class FuzzProgram {
 public:
  // Reads the start tick (one byte) and then the driver's first reaction.
  explicit FuzzProgram(ScriptReader& script) : clock(StartTick(script)), driver(clock, script) {
    InstallClock(&clock);
    InstallD2xxDriver(&driver);
    ResetProcessState();
    linkState.adapterHandle = driver.Handle();  // as OpenAdapter leaves it
  }
  ~FuzzProgram() {
    InstallD2xxDriver(nullptr);
    InstallClock(nullptr);
    ResetProcessState();
  }
  FuzzProgram(const FuzzProgram&) = delete;
  FuzzProgram& operator=(const FuzzProgram&) = delete;

  std::uint64_t ElapsedMs() const { return clock.ElapsedMs(); }

  VirtualClock clock;
  TimelineDriver driver;

 private:
  // 0 starts at tick 0; n starts 20 n ms before the tick wraps, so that the waits cross it.
  static std::uint32_t StartTick(ScriptReader& script) {
    const std::uint32_t beforeWrap = script.U8() * 20u;
    return beforeWrap == 0 ? 0 : static_cast<std::uint32_t>(0 - beforeWrap);
  }
};

// The status line added last; empty when there is none.
inline std::string LastLineAdded() {
  const StatusLines lines = statusLog.CopyLines();
  const int last = statusLog.Full() ? kStatusLineCount - 1 : statusLog.CurrentLine() - 1;
  return last < 0 ? std::string() : std::string(lines[last].data());
}

}  // namespace korvel::fuzz
