// `korvel-sim session`: the real worker against the simulated adapter and devices, with an
// operator who answers the message boxes and swaps the devices, and a running account of
// everything the operator would have seen.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "link/link_health.h"
#include "sim/bootloader.h"
#include "sim/session_options.h"

namespace korvel::sim {

// The programming of one image, from the first progress text to the 100 % text, next to the
// time the same work needs at the least: its bytes on the wire, the pauses the program must
// make and the device's own time.
struct ImageTiming {
  std::string image;  // the version line, "SOLVAN_EN ver. 01.85"
  double programmingMs = 0;
  double idealMs = 0;
  double Ratio() const { return idealMs > 0 ? programmingMs / idealMs : 0; }
};

struct SessionReport {
  int sessions = 0;             // begun, the one running at the end included
  std::vector<int> results;     // of the sessions that ended
  std::uint64_t exchanges = 0;  // requests written, presence probes left out
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  // Per device, "outer/inner" for a bridge, "-" for a turn without a device.
  std::vector<std::string> flash;
  std::vector<std::string> held;  // "yes" when the device holds its image, else "no"
  // The result of the session the device was taken out after; -1 while it is still in.
  std::vector<int> outcomes;
  // "intact/all" replies to the bridge request; "-" for a device without a bridge.
  std::vector<std::string> bridgeReplies;
  // Per device, the link health of the sessions that ended while it was in, added up (the
  // longest wait the longest of them), and what it and any device behind its bridge did to
  // their replies; none for a turn without a device.
  std::vector<LinkHealth> link;
  std::vector<std::optional<ReplyFaultCounts>> injected;
  std::uint64_t elapsedMs = 0;
  std::vector<ImageTiming> timings;
  std::vector<std::string> finalLog;  // the ten status lines at the end
  bool workerEnded = false;
};

// Runs the worker until it ends, until every device has been handled and nothing more can
// happen, or until `maxMs` have passed; writes one line per log change and message box to
// `out` as it happens. The worker is never told to stop: when it has not ended by itself it
// stays parked for the rest of the process.
SessionReport RunSimulatedSession(const SessionOptions& options, std::ostream& out);
std::string FormatSummary(const SessionReport& report);
// One line per device and kind of request: the link health the program counted next to what
// the device did to the replies,
// "link: device=1 kind=record exchanges=226 retries=2 ... | injected corrupted=2 refused=0
// unanswered=0 delayed=0"; "injected -" for a turn without a device.
std::string FormatLinkLines(const SessionReport& report);

// The whole command: the run and its summary. Returns the exit status.
int SessionCommand(const SessionOptions& options, std::ostream& out);

}  // namespace korvel::sim
