// The simulated adapter's far side on a pseudo-terminal: KORVEL opens the terminal as its
// serial port (KORVEL_PORT), and the bytes it writes cross a simulated 38400-baud line, in
// real time, to the simulated devices, whose answers come back the same way.
//
// What a pseudo-terminal cannot carry is not simulated: a break, the line settings and the
// adapter's USB identity. The devices and the operator who swaps them are a DeviceBench;
// the operator sees the port closed when KORVEL closes the terminal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_bench.h"
#include "sim/turnarounds.h"

namespace CLI {
class App;
}

namespace korvel::sim {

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

  // `pulled` runs as the adapter is pulled out, before its terminal closes and the
  // terminal's number is free for another.
  void OnAdapterPulled(std::function<void()> pulled) { adapterPulled_ = std::move(pulled); }

  // Safe to call from another thread while Serve runs.
  ServeReport Report() const;
  ServeCounters Counters() const;
  // The turnarounds (sim/turnarounds.h) of the PC's writes that followed bytes sent to it.
  std::vector<std::uint64_t> Turnarounds() const;

 private:
  std::uint64_t NowNs() const;
  void Event(std::uint64_t nowNs, const std::string& what);
  void Pass(std::uint64_t nowNs);
  void ReadFromPc(std::uint64_t nowNs);
  void PortClosed(std::uint64_t nowNs);
  void CloseTerminal(std::uint64_t nowNs);

  std::ostream& events_;
  std::uint64_t maxMs_;
  std::string portPath_;
  int master_ = -1;
  bool portOpen_ = false;
  std::uint64_t startNs_ = 0;
  std::function<void()> adapterPulled_;
  std::uint64_t lastToPcNs_ = 0;
  bool sentSinceRead_ = false;
  std::vector<std::uint64_t> turnarounds_;

  mutable std::mutex mutex_;  // the bench, against Report
  DeviceBench bench_;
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
// --device DEVICE, repeatable, as for korvel-sim session, onto `devices`; without one, the
// default device.
void AddDeviceOptions(CLI::App* command, std::vector<BootloaderConfig>* devices);
// The stop signals (Ctrl-C, SIGTERM, SIGHUP) end the serving, and only while it waits: they
// stay blocked otherwise (in every thread started after this, which is called before any),
// so the summary is always written whole. Returns the signal mask to wait with.
sigset_t CatchStopSignalsInWaits();
bool StopRequested();
// Runs the command; returns the exit status.
int ServeCommand(const ServeCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvel::sim
