#include "link/link_health.h"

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

}  // namespace korvel
