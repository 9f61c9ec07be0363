#include "link/link_health.h"

#include "adapter/adapter.h"
#include "link/link_state.h"

namespace korvel {

const char* RequestKindName(RequestKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The names are literals, so each view ends in the terminator.
  return index < kRequestKinds ? kRequestKindNames[index].data() : "unknown";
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
