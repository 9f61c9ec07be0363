// Every process-wide record back to its state at program start.
#pragma once

namespace korvel {

// Empties the status log (without a repaint if no hooks are installed), the link state,
// the device identity, and puts the built-in catalogue back in use.
void ResetProcessState();

}  // namespace korvel
