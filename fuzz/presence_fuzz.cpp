// fuzz-presence: the presence probe, the wait for a device and the search on arbitrary
// timelines of received bytes and failing D2XX calls.
//
// Input: the program's start tick and first reaction, then up to three operations, each a
// byte (modulo 3: ProbeOnce, AwaitDevice, SearchDevice with 1 + (byte / 3) % 4 attempts)
// followed by the reactions to its writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/fuzz_program.h"
#include "link/link_state.h"
#include "link/presence.h"
#include "sim/frame_format.h"
#include "status/status_log.h"

namespace korvel::fuzz {
namespace {

constexpr int kMaxOperations = 3;
constexpr std::uint64_t kProbeWaitMs = 20;
// An attempt lasts 2.5 s and ends with the probe cycle of 6 ms that reaches that.
constexpr std::uint64_t kAttemptMs = 2500;
constexpr std::uint64_t kLongestAttemptMs = kAttemptMs + 6;
constexpr int kRepliesNeeded = 4;

int PairsIn(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  int pairs = 0;
  for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == sim::kPresenceReply[0] && bytes[i + 1] == sim::kPresenceReply[1]) ++pairs;
  }
  return pairs;
}

bool OnlyProbesSince(const TimelineDriver& driver, std::size_t writesBefore) {
  const std::vector<std::uint8_t> probe(sim::kPresenceProbe.begin(), sim::kPresenceProbe.end());
  for (std::size_t i = writesBefore; i < driver.Writes().size(); ++i) {
    if (driver.Writes()[i] != probe) return false;
  }
  return true;
}

// Quiet before the probe, no call fails, and presence replies come back in time.
bool OnlyPresenceRepliesInTime(const TimelineDriver& driver) {
  const Reaction& reaction = driver.LastReaction();
  return driver.QuietAtLastWrite() && (reaction.flags & ~kEcho) == 0 &&
         reaction.segments.size() == 1 && reaction.segments[0].kind == SegmentKind::Presence &&
         reaction.segments[0].count > 0 && reaction.segments[0].gapMs <= kProbeWaitMs;
}

void CheckProbeOnce(FuzzProgram& program) {
  const std::size_t writesBefore = program.driver.Writes().size();
  const std::uint64_t start = program.ElapsedMs();
  const int result = ProbeOnce();
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(program.ElapsedMs() - start == kProbeWaitMs);
  FUZZ_CHECK(program.driver.Writes().size() == writesBefore + 1);
  FUZZ_CHECK(OnlyProbesSince(program.driver, writesBefore));
  if (result == 0) {
    FUZZ_CHECK(PairsIn(program.driver.Delivered(), program.driver.DeliveredAtLastWrite()) > 0);
  }
  if (OnlyPresenceRepliesInTime(program.driver)) FUZZ_CHECK(result == 0);
}

void CheckAwaitDevice(FuzzProgram& program) {
  const std::size_t writesBefore = program.driver.Writes().size();
  const std::size_t deliveredBefore = program.driver.Delivered().size();
  const int infoFailuresBefore = program.driver.DeviceInfoFailures();
  const int lostBefore = linkState.adapterLost;
  const std::uint64_t start = program.ElapsedMs();
  const int result = AwaitDevice();
  const std::uint64_t took = program.ElapsedMs() - start;
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(took <= kLongestAttemptMs);
  FUZZ_CHECK(OnlyProbesSince(program.driver, writesBefore));
  if (result == 0)
    FUZZ_CHECK(PairsIn(program.driver.Delivered(), deliveredBefore) >= kRepliesNeeded);
  if (lostBefore == 0 && linkState.adapterLost != 0) {
    FUZZ_CHECK(program.driver.DeviceInfoFailures() > infoFailuresBefore);
  }
  // Only a lost adapter ends an attempt early without a device.
  if (result == 1 && took < kAttemptMs) FUZZ_CHECK(linkState.adapterLost != 0);
}

void CheckSearchDevice(FuzzProgram& program, int attempts) {
  const std::uint64_t start = program.ElapsedMs();
  const int result = SearchDevice(attempts);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(program.ElapsedMs() - start <= attempts * kLongestAttemptMs);
  FUZZ_CHECK(LastLineAdded() == (result == 0 ? "Device detected." : "Device not detected."));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  ScriptReader script(data, size);
  FuzzProgram program(script);
  for (int operation = 0; operation < kMaxOperations && script.Remaining() > 0; ++operation) {
    const std::uint8_t choice = script.U8();
    switch (choice % 3) {
      case 0:
        CheckProbeOnce(program);
        break;
      case 1:
        CheckAwaitDevice(program);
        break;
      default:
        CheckSearchDevice(program, 1 + (choice / 3) % 4);
        break;
    }
  }
  return 0;
}
