#include "session/process_state.h"

#include "adapter/adapter.h"
#include "catalogue/catalogue.h"
#include "link/link_state.h"
#include "session/identity.h"
#include "session/session_facts.h"
#include "status/repeated_errors.h"
#include "status/status_log.h"

namespace korvel {

void ResetProcessState() {
  Clear();
  ResetLinkState();
  deviceIdentity = DeviceIdentity{};
  UseCatalogue(nullptr);
  ChooseAdapter(nullptr);
  sessionFacts = SessionFacts{};
  ForgetErrors();
}

}  // namespace korvel
