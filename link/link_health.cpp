#include "link/link_health.h"

#include "adapter/adapter.h"
#include "link/link_state.h"

namespace korvel {

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::Identity:
      return "identity";
    case RequestKind::Bridge:
      return "bridge";
    case RequestKind::Record:
      return "record";
    case RequestKind::DeferredRecord:
      return "deferred_record";
    case RequestKind::Probe:
      return "probe";
  }
  return "unknown";
}

void BeginRequest(RequestKind kind) {
  linkState.requestKind = kind;
  linkState.requestAttempts = 0;
  ++linkState.health[kind].exchanges;
}

void CountWrongAnswer() {
  ++linkState.health[linkState.requestKind].badReplies;
}

void SendBreak(RequestKind kind) {
  PulseBreak();
  ++linkState.health[kind].breaks;
}

}  // namespace korvel
