// The simulated adapter's far side on a pseudo-terminal: KORVEL opens the terminal as its
// serial port (KORVEL_PORT), and the bytes it writes cross a simulated 38400-baud line, in
// real time, to the simulated devices, whose answers come back the same way.
//
// What a pseudo-terminal cannot carry is not simulated: a break, the line settings and the
// adapter's USB identity. The operator who swaps the devices is simulated from what the
// line shows: a device that KORVEL has talked to is pulled out when KORVEL closes the port
// (as after "Update done o.k.") or sends a presence probe after two seconds of silence (as
// after "Update error. Try again please."), and the next one is plugged in a second later.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "sim/serial_line.h"

namespace CLI {
class App;
}

namespace korvel::sim {

struct ServeOptions {
  std::vector<BootloaderConfig> devices;  // plugged in one after the other, in this order
  // The adapter is pulled out (the terminal closed for good) once the device in use has
  // heard this many requests; -1 never.
  std::int64_t unplugAdapterAtRequest = -1;
  std::uint64_t maxMs = 0;  // 0: until stopped
};

// What one device went through, for the summary.
struct ServedDevice {
  std::string flash;  // "match", "mismatch" or "none"; "outer/inner" for a bridge
  std::uint64_t requests = 0;
  std::uint16_t firmwareLevel = 0;  // S as the device reports it now
};

// Running totals, cheap enough to take in the middle of an update.
struct ServeCounters {
  std::uint64_t bytesFromPc = 0;
  std::uint64_t bytesToPc = 0;
  std::uint64_t requests = 0;      // heard by all devices
  std::uint64_t deviceBusyNs = 0;  // all devices, bridged ones included
};

struct ServeReport {
  std::vector<ServedDevice> devices;  // those plugged in so far
  std::uint64_t bytesFromPc = 0;
  std::uint64_t bytesToPc = 0;
  std::uint64_t elapsedMs = 0;
};

class PtyServer {
 public:
  // Each event as a line "[<ms>] <what>" (plug-ins, removals, the port opened and closed).
  PtyServer(ServeOptions options, std::ostream& events);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the terminal; false with `error` set when the system has none to give.
  bool Open(std::string* error);
  const std::string& PortPath() const { return portPath_; }

  // Serves until `keepGoing` says no (asked at least every 50 ms) or maxMs have passed.
  // While waiting, the thread's signal mask is `waitMask` when given, so that a signal
  // blocked elsewhere ends the wait.
  void Serve(const std::function<bool()>& keepGoing, const sigset_t* waitMask = nullptr);

  // Safe to call from another thread while Serve runs.
  ServeReport Report() const;
  ServeCounters Counters() const;

 private:
  std::uint64_t NowNs() const;
  void Event(std::uint64_t nowNs, const std::string& what);
  void Pass(std::uint64_t nowNs);
  void ReadFromPc(std::uint64_t nowNs);
  void PortClosed(std::uint64_t nowNs);
  void OperatorSwaps(std::uint64_t nowNs);
  void PlugNext(std::uint64_t nowNs);
  void CloseTerminal(std::uint64_t nowNs);
  std::uint64_t NextWakeNs(std::uint64_t nowNs) const;

  ServeOptions options_;
  std::ostream& events_;
  std::string portPath_;
  int master_ = -1;
  bool portOpen_ = false;
  std::uint64_t startNs_ = 0;

  mutable std::mutex mutex_;  // everything below, against Report
  SerialLine line_;
  std::vector<std::shared_ptr<Bootloader>> devices_;  // plugged in so far, in order
  bool devicePlugged_ = false;
  bool swapped_ = false;            // the operator is done with the last device plugged in
  std::uint64_t plugNextAtNs_ = 0;  // when the next device goes in; 0 none due
  std::uint64_t lastPcWriteNs_ = 0;
  std::uint64_t bytesFromPc_ = 0;
  std::uint64_t bytesToPc_ = 0;
};

// The commands of korvel-sim: `serve` prints the terminal's path and serves until Ctrl-C,
// SIGTERM or --max-ms; `run` also starts korvel on it and ends when korvel does. Both end
// with a summary line.
struct ServeCommandOptions {
  ServeOptions serve;
  bool run = false;        // run: start korvel on the terminal
  std::string korvel;      // run: the korvel program to start
  std::string deviceTree;  // where the adapter also shows as an FT232R; "" nowhere
  std::string serial;      // its serial number there
};

// Adds serve's options, and for `run` also --korvel, to the subcommand `command`.
void AddServeOptions(CLI::App* command, ServeCommandOptions* options);
// Runs the command; returns the exit status.
int ServeCommand(const ServeCommandOptions& options, std::ostream& out, std::ostream& err);

std::string FormatServeSummary(const ServeReport& report);

}  // namespace korvel::sim
