#include "session/session_facts.h"

#include <atomic>

#include "adapter/clock.h"
#include "session/session.h"

namespace korvel {
namespace {
std::atomic<SessionObserver*> installedObserver{nullptr};
std::uint32_t sessionStartTick = 0;
}  // namespace

SessionFacts sessionFacts;

void InstallSessionObserver(SessionObserver* observer) {
  installedObserver.store(observer);
}

void BeginSessionFacts() {
  sessionFacts = SessionFacts{};
  sessionStartTick = TickCount();
}

void EndSessionFacts(int result) {
  sessionFacts.result = result;
  sessionFacts.durationMs = static_cast<std::uint32_t>(TickCount() - sessionStartTick);
  if (SessionObserver* observer = installedObserver.load()) observer->OnSessionEnd(sessionFacts);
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
  }
  return "unknown";
}

}  // namespace korvel
