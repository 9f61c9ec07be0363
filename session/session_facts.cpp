#include "session/session_facts.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

#include "adapter/clock.h"
#include "link/link_state.h"
#include "session/session.h"

namespace korvel {
namespace {
std::atomic<SessionObserver*> installedObserver{nullptr};
std::uint32_t sessionStartTick = 0;
std::atomic<bool> sessionEndUntold{false};
}  // namespace

SessionFacts sessionFacts;

void InstallSessionObserver(SessionObserver* observer) {
  installedObserver.store(observer);
}

void BeginSessionFacts() {
  sessionFacts = SessionFacts{};
  linkState.health = LinkHealth{};
  sessionStartTick = TickCount();
  sessionEndUntold = true;
}

void EndSessionFacts(int result) {
  sessionFacts.result = result;
  sessionFacts.link = linkState.health;
  sessionFacts.durationMs = static_cast<std::uint32_t>(TickCount() - sessionStartTick);
  std::snprintf(sessionFacts.recordId, sizeof sessionFacts.recordId, "%s", NewRecordId().c_str());
  if (SessionObserver* observer = installedObserver.load()) observer->OnSessionEnd(sessionFacts);
  sessionEndUntold = false;
}

void StopSessionFacts() {
  if (!sessionEndUntold || !sessionFacts.deviceFound) return;
  EndSessionFacts(sessionFacts.finalRecordUnderway ? kSessionStoppedInFinalRecord
                                                   : kSessionStopped);
}

std::string NewRecordId() {
  static std::random_device source;
  static std::mutex guard;  // sessions end on one worker, but a test may run several
  std::string id;
  const std::lock_guard<std::mutex> lock(guard);
  for (int part = 0; part < 4; ++part) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(source()));
    id += digits;
  }
  return id;
}

bool SessionEndUntold() {
  return sessionEndUntold;
}

const char* DescribeSessionResult(int result) {
  switch (result) {
    case kSessionDone:
      return "done";
    case kSessionNoDevice:
      return "no device found, or the final record found no echo";
    case kSessionNoFinalReply:
      return "the final record got no valid reply";
    case kSessionNoIdentity:
      return "identity not read";
    case kSessionBridgeUnknown:
      return "bridge answers damaged, the device behind unknown";
    case kSessionNoImage:
      return "no image fits";
    case kSessionUpToDate:
      return "up to date";
    case kSessionRecordFailed:
      return "an image record failed";
    case kSessionStopped:
      return "stopped before the update was whole";
    case kSessionStoppedInFinalRecord:
      return "stopped in the final record: whether the device holds its image is unknown";
  }
  return "unknown";
}

}  // namespace korvel
