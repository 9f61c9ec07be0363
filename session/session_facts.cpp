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
// Mirrors sessionFacts.deviceFound for other threads, which must not read the worker's plain
// struct.
std::atomic<bool> deviceMet{false};
std::atomic<int> stoppedResult{0};  // the result StopSessionFacts gave, 0 before
}  // namespace

SessionFacts sessionFacts;

void InstallSessionObserver(SessionObserver* observer) {
  installedObserver.store(observer);
}

void BeginSessionFacts() {
  sessionFacts = SessionFacts{};
  linkState.health = LinkHealth{};
  sessionStartTick = TickCount();
  deviceMet = false;
  stoppedResult = 0;
  // Set last, so that a thread that sees it turn true finds the flags above already reset.
  sessionEndUntold = true;
}

void NoteDeviceFound() {
  sessionFacts.deviceFound = true;
  deviceMet = true;
}

void EndSessionFacts(int result) {
  sessionFacts.result = result;
  sessionFacts.link = linkState.health;
  sessionFacts.adapterLost = linkState.adapterLost != 0;
  sessionFacts.durationMs = static_cast<std::uint32_t>(TickCount() - sessionStartTick);
  std::snprintf(sessionFacts.recordId, sizeof sessionFacts.recordId, "%s", NewRecordId().c_str());
  if (SessionObserver* observer = installedObserver.load()) observer->OnSessionEnd(sessionFacts);
  deviceMet = false;
  sessionEndUntold = false;
}

void StopSessionFacts() {
  if (!sessionEndUntold || !sessionFacts.deviceFound) return;
  const int result =
      sessionFacts.finalRecordUnderway ? kSessionStoppedInFinalRecord : kSessionStopped;
  // Stored before EndSessionFacts clears deviceMet, so that StoppedUpdateLine has a line to give
  // throughout.
  stoppedResult = result;
  EndSessionFacts(result);
}

std::string NewRecordId() {
  static std::random_device source;
  static std::mutex guard;  // sessions end on one worker, but a test may run several
  std::string id;
  const std::lock_guard<std::mutex> lock(guard);
  // Each draw gives 8 zero-padded digits (0x1a becomes 0000001a), so four make the 32 that
  // recordId holds beside its terminator.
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

bool UpdateUnderway() {
  return deviceMet;
}

const char* StoppedUpdateLine() {
  switch (stoppedResult.load()) {
    case kSessionStopped:
      return kUpdateInterruptedLine;
    case kSessionStoppedInFinalRecord:
      return kUpdateStoppedInFinalRecordLine;
  }
  // A worker not held in time (a box open) was not writing the device.
  return UpdateUnderway() ? kUpdateInterruptedLine : nullptr;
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
      return "interrupted: the device was not updated";
    case kSessionStoppedInFinalRecord:
      return "stopped in the final record: whether the device holds its image is unknown";
  }
  return "unknown";
}

std::string DescribeSessionEnd(int result, bool adapterLost) {
  const bool lostInFailure = adapterLost && CategoryOfResult(result) == SessionCategory::Failed;
  return std::string(DescribeSessionResult(result)) + (lostInFailure ? kAdapterLostNote : "");
}

std::string DescribeSessionEnd(const SessionFacts& facts) {
  return DescribeSessionEnd(facts.result, facts.adapterLost);
}

SessionCategory CategoryOfResult(int result) {
  switch (result) {
    case kSessionDone:
      return SessionCategory::Done;
    case kSessionUpToDate:
      return SessionCategory::UpToDate;
    case kSessionNoImage:
      return SessionCategory::NotSupported;
    case kSessionStopped:
    case kSessionStoppedInFinalRecord:
      return SessionCategory::Interrupted;
  }
  return SessionCategory::Failed;
}

const char* CategoryName(SessionCategory category) {
  switch (category) {
    case SessionCategory::Done:
      return "done";
    case SessionCategory::UpToDate:
      return "up to date";
    case SessionCategory::Failed:
      return "failed";
    case SessionCategory::Interrupted:
      return "interrupted";
    case SessionCategory::NotSupported:
      break;
  }
  return "not supported";
}

}  // namespace korvel
