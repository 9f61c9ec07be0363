#include "session/programming.h"

#include <cstdio>
#include <cstring>

#include "adapter/clock.h"
#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "link/link_health.h"
#include "link/link_state.h"
#include "session/identity.h"
#include "session/session.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kRecordAttempts = 5;
constexpr std::uint32_t kRetryPauseMs = 200;

void ShowProgress(int percent) {
  char text[kStatusLineSize];
  std::snprintf(text, sizeof text, "Programming, please wait (%3d%%)", percent);
  SetLiveLine(text);
}

enum class Attempt { Accepted, Failed, StopRun };

// One exchange of the staged record, accepted when the reply's code is R followed by `digit`.
Attempt ExchangeRecord(std::uint32_t timeout, char digit) {
  if (Exchange(timeout) != kExchangeReply) return Attempt::Failed;
  if (ReplyCodeIs(digit)) return Attempt::Accepted;
  CountWrongAnswer();
  return Attempt::Failed;
}

// Records of these types go to the device; type 3 waits for the end, type 4 ends the run.
bool IsSent(int type) {
  return type == 1 || type == 2 || type == 5;
}

// One attempt at a record of type 1 to 5 whose frame has just been staged.
Attempt TryRecord(int type) {
  switch (type) {
    case 1:
      return ExchangeRecord(kReplyTimeoutMs, '8');
    case 2:
      return ExchangeRecord(kLongReplyTimeoutMs, '8');
    case 3:
      std::memcpy(linkState.deferredRecord, linkState.request, linkState.requestLength);
      linkState.deferredRecordLength = linkState.requestLength;
      return Attempt::Accepted;
    case 4:
      return Attempt::StopRun;
    default:  // 5
      return ExchangeRecord(kReplyTimeoutMs, '5');
  }
}

// No erase in the image: the run never says it is finishing.
constexpr int kNoErase = -1;

// The run's figures before its first record: what it sends when nothing is retried, and the
// device's known waits among it. `finishingFrom` gets the records done from which only the
// first erase and what follows it are left, or kNoErase.
ProgrammingProgress PlanRun(const FirmwareImage& image, int* finishingFrom) {
  ProgrammingProgress plan;
  plan.recordsTotal = CountRecords(image);
  *finishingFrom = kNoErase;
  int recordsBeforeErase = 0;           // up to the last record sent ahead of the first erase
  std::uint32_t finalRecordLength = 0;  // only the last deferred record is sent, at the end
  RecordWalk walk(image);
  ImageRecord record;
  while (walk.Next(&record) && record.type != 4) {
    if (record.type == 3) finalRecordLength = record.length;
    if (!IsSent(record.type)) continue;
    if (*finishingFrom == kNoErase) {
      if (record.type == 2) {
        *finishingFrom = recordsBeforeErase;
      } else {
        recordsBeforeErase = walk.Index() + 1;
      }
    }
    ++plan.requestsTotal;
    plan.bytesTotal += record.length;
    if (record.type == 2) plan.waitsAheadMs += kEraseMs;
  }
  plan.requestsTotal += finalRecordLength > 0 ? 2 : 1;  // the identity read, the final record
  plan.bytesTotal += IdentityRequest().FrameLength() + finalRecordLength;
  return plan;
}

}  // namespace

ProgrammingProgress programmingProgress;

int ProgramImage() {
  const int slot = SelectImage();
  if (slot == kDeviceUpToDate) {
    AddLine("Device is up to date");
    return kSessionUpToDate;
  }
  if (slot < 0) {
    AddLine("Error: No update data found");
    return kSessionNoImage;
  }

  AddLine("");
  const FirmwareImage& image = ActiveCatalogue().slots[slot].image;
  int finishingFrom = kNoErase;
  programmingProgress = PlanRun(image, &finishingFrom);
  const int total = programmingProgress.recordsTotal;
  // What is left once the records ahead of the erase are done is the device's own work: the
  // progress texts from then on say so, the first of them as soon as it is so.
  programmingProgress.finishing = finishingFrom == 0;
  ShowProgress(0);
  int percent = 0;

  RecordWalk walk(image);
  ImageRecord record;
  while (walk.Next(&record)) {
    if (record.type < 1 || record.type > 5) continue;
    if (IsSent(record.type)) BeginRequest(RequestKind::Record);
    Attempt outcome = Attempt::Failed;
    for (int attempt = 0; attempt < kRecordAttempts && outcome == Attempt::Failed; ++attempt) {
      StageRequest(record.frame, record.length);
      outcome = TryRecord(record.type);
      if (outcome == Attempt::Failed) Pause(kRetryPauseMs);
    }
    if (outcome == Attempt::StopRun) return kSessionDone;
    if (outcome == Attempt::Failed) {
      AddLine("Error_flash_prog_1 !!!");
      return kSessionRecordFailed;
    }
    programmingProgress.recordsDone = walk.Index() + 1;
    if (IsSent(record.type)) {
      ++programmingProgress.requestsDone;
      programmingProgress.bytesSent += record.length;
    }
    if (record.type == 2) programmingProgress.waitsAheadMs -= kEraseMs;
    if (finishingFrom != kNoErase && programmingProgress.recordsDone >= finishingFrom) {
      programmingProgress.finishing = true;
    }
    while (percent * total / 100 <= walk.Index()) ShowProgress(percent++);
  }
  programmingProgress.recordsDone = total;
  ShowProgress(100);
  return kSessionDone;
}

int SendDeferredRecord() {
  if (linkState.deferredRecordLength == 0) return kSessionDone;
  int result = kExchangeNoReply;
  BeginRequest(RequestKind::DeferredRecord);
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    StageRequest(linkState.deferredRecord, linkState.deferredRecordLength);
    result = Exchange(kReplyTimeoutMs);
    if (result == kExchangeReply && ReplyCodeIs('6')) return kSessionDone;
    if (result == kExchangeReply) CountWrongAnswer();
    Pause(kRetryPauseMs);
  }
  // Good replies with another code never acknowledged the final record: that is no success.
  return result == kExchangeReply ? kSessionNoFinalReply : result;
}

}  // namespace korvel
