// korvel-sim gadget: the simulated devices behind a simulated FT232R that this machine's USB
// device controller presents to a host as a real one (Linux only, as root). The host's own
// FT232R driver (ftdi_sio, or the vendor's) talks to it as to the chip.
#pragma once

#include <iosfwd>
#include <string>

#include "sim/device_bench.h"

namespace CLI {
class App;
}

namespace korvel::sim {

struct GadgetCommandOptions {
  ServeOptions serve;  // unplugAdapterAtRequest: --unplug-at-request
  std::string serial;
  std::string udc;  // "" the first one no gadget uses
};

void AddGadgetOptions(CLI::App* command, GadgetCommandOptions* options);
// Serves until Ctrl-C, SIGTERM, SIGHUP, --max-ms or the unplug; returns the exit status.
int GadgetCommand(const GadgetCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvel::sim
