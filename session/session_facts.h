// What one session met, for the front-ends that keep an account of every update (the update
// record, a command line that ends after one session): gathered by the session as it goes
// and handed to the installed observer once the worker has shown the session's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "adapter/adapter.h"
#include "link/link_health.h"
#include "session/identity.h"

namespace korvel {

constexpr std::size_t kImageNameSize = 260;
// 32 hexadecimal digits and the terminator.
constexpr std::size_t kRecordIdSize = 33;

// The results of a session that met a device and was stopped with the program (Ctrl-C,
// SIGTERM): before its final record, or during it, when the device may hold its image.
constexpr int kSessionStopped = 130;
constexpr int kSessionStoppedInFinalRecord = 131;

// What the operator is told of a session a stop cut short, by its result.
inline constexpr char kUpdateInterruptedLine[] =
    "Update interrupted: the device was not updated; program it again";
inline constexpr char kUpdateStoppedInFinalRecordLine[] =
    "Update stopped in the final record: whether the device holds its image is unknown; "
    "program it again";

struct SessionFacts {
  char adapterSerial[kSerialNumberSize] = "";  // as the adapter reports it; "" unknown
  bool deviceFound = false;                    // the first search found a device
  bool identityRead = false;
  DeviceIdentity firstIdentity{};    // the identity read first, when identityRead
  bool bridgePass = false;           // the device accepted the bridge request
  char image[kImageNameSize] = "";   // "SOLVAN_EN ver. 01.85": the last image chosen, or ""
  bool finalIdentityRead = false;    // read again after the programming
  std::uint32_t finalLevel = 0;      // its S, when finalIdentityRead
  bool finalRecordUnderway = false;  // sent to the device, which may hold its image from then on
  int result = -1;
  std::uint32_t durationMs = 0;  // from the start of the session to its outcome
  // Made when the session ends: the key of its line in the update record, wherever it goes.
  char recordId[kRecordIdSize] = "";
  // What the session's requests met on the link, as counted when it ends.
  LinkHealth link{};
  // The adapter was gone when the session ended: a write to it failed, or it stopped answering.
  bool adapterLost = false;
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // On the worker thread, after the outcome lines and before the worker waits or asks.
  virtual void OnSessionEnd(const SessionFacts& facts) = 0;
};

// One observer or none (the start); not owned.
void InstallSessionObserver(SessionObserver* observer);

// The facts of the session in progress, written only by the worker.
extern SessionFacts sessionFacts;
// Called by the worker: the start of a session, and its end with its result.
void BeginSessionFacts();
void EndSessionFacts(int result);
// Called by the worker when the session's first search finds a device.
void NoteDeviceFound();
// Called by the worker once the program has stopped it, wherever it stands: the session in
// progress, when it met a device and its end is not told yet, ends with kSessionStopped or
// kSessionStoppedInFinalRecord.
void StopSessionFacts();
// From any thread: a session has started whose end the observer has not heard yet.
bool SessionEndUntold();
// From any thread: the session in progress has met a device and not ended, so that a stop
// now cuts an update short.
bool UpdateUnderway();
// From any thread, once the program has stopped: the operator's line for the session the stop
// cut short (kUpdateInterruptedLine, or kUpdateStoppedInFinalRecordLine when it was in its
// final record), or nullptr when it cut none short.
const char* StoppedUpdateLine();

// A new record_id: 128 random bits as 32 lower-case hexadecimal digits.
std::string NewRecordId();

// The meaning of a session result, in a few words ("done", "no image fits", ...).
const char* DescribeSessionResult(int result);
// The meaning of a session's end as the terminal, the events and the record give it: that of
// its result, and after that of a failure whose adapter was lost, kAdapterLostNote ("an image
// record failed: the adapter was pulled out").
inline constexpr char kAdapterLostNote[] = ": the adapter was pulled out";
std::string DescribeSessionEnd(int result, bool adapterLost);
std::string DescribeSessionEnd(const SessionFacts& facts);

// What a session that met a device comes to in the accounts of the updates: the board of the
// stations and their totals, the event stream and the report all count sessions by it.
enum class SessionCategory { Done, UpToDate, Failed, Interrupted, NotSupported };
inline constexpr SessionCategory kSessionCategories[] = {
    SessionCategory::Done, SessionCategory::UpToDate, SessionCategory::Failed,
    SessionCategory::Interrupted, SessionCategory::NotSupported};
constexpr std::size_t kSessionCategoryCount = std::size(kSessionCategories);
// Any result this program does not know is a failure: the device may not hold its image.
SessionCategory CategoryOfResult(int result);
// "done", "up to date", "failed", "interrupted", "not supported".
const char* CategoryName(SessionCategory category);

}  // namespace korvel
