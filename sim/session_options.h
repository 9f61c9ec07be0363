// The options of `korvel-sim session`: the devices the operator plugs in, the answers, the
// adapter and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "status/hooks.h"

namespace CLI {
class App;
}

namespace korvel::sim {

struct SessionOptions {
  // The devices the operator plugs in, in order; an empty one is a turn in which the
  // operator plugs nothing. The options parser puts in one default device when none is given.
  std::vector<std::optional<BootloaderConfig>> devices;
  // Answers to the question boxes; No once they run out.
  std::vector<MessageBoxAnswer> answers;
  bool adapter = true;
  bool realTime = false;
  std::uint64_t maxMs = 600000;
};

// Adds the options of `korvel-sim session` to its subcommand `command`, which fills `options`
// as it reads them.
void AddSessionOptions(CLI::App* command, SessionOptions* options);
// A device description "key=value,...", on top of the default device.
bool ParseDeviceDescription(const std::string& description, BootloaderConfig* config,
                            std::string* error);

}  // namespace korvel::sim
