/*
 * Defines the one link state shared by exchanges and probes.
 */
#include "link/link_state.h"

namespace korvel {

LinkState linkState;

void ResetLinkState() {
  linkState = LinkState{};
}

}  // namespace korvel
