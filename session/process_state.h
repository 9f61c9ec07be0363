// Every process-wide record back to its state at program start.
#pragma once

namespace korvel {

// Empties the status log (without a repaint if no hooks are installed), the link state,
// the device identity and the session's facts, puts the built-in catalogue back in use and
// lets the program use any adapter again.
void ResetProcessState();

}  // namespace korvel
