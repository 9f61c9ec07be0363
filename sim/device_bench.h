// The simulated devices on the far side of a real-time adapter, and the operator who swaps
// them: the devices are plugged in one after the other onto one simulated 38400-baud line. A
// device that KORVEL has talked to is pulled out when KORVEL closes the port (as after
// "Update done o.k.") or sends a presence probe after two seconds of silence (as after "Update
// error. Try again please."), and the next one is plugged in a second later.
//
// The transport to the PC (a pseudo-terminal, a USB gadget) is the owner's; it says what time
// it is, hands in the PC's bytes and takes out the device's. Not synchronised: the owner
// serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "sim/serial_line.h"

namespace korvel::sim {

struct ServeOptions {
  std::vector<BootloaderConfig> devices;  // plugged in one after the other, in this order
  // The adapter is pulled out once the device in use has heard this many requests; -1 never.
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

std::string FormatServeSummary(const ServeReport& report);

class DeviceBench {
 public:
  // Each event as `event(nowNs, what)`: plug-ins and removals of devices.
  using EventSink = std::function<void(std::uint64_t nowNs, const std::string& what)>;

  DeviceBench(ServeOptions options, EventSink event);

  // Plugs in the first device at `nowNs`.
  void Start(std::uint64_t nowNs);
  // Delivers everything due by `nowNs`; the bytes that have reached the PC's end of the line
  // are appended to `toPc`.
  void Pass(std::uint64_t nowNs, std::vector<std::uint8_t>* toPc);
  // Bytes the PC's end of the line passed on (the others were lost: nobody took them).
  void DeliveredToPc(std::size_t count) { bytesToPc_ += count; }
  void FromPc(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowNs);
  void Break(std::uint64_t startNs, std::uint64_t endNs);
  // KORVEL closed the port: the operator swaps the device.
  void PortClosed(std::uint64_t nowNs);
  // The device in use has heard the requests after which the adapter is to be pulled out.
  bool AdapterUnplugDue() const;
  std::uint64_t NextWakeNs(std::uint64_t nowNs, std::uint64_t longestWaitNs) const;
  // Of what the PC wrote, the bytes still on the wire, and when no more than `bytes` will be.
  std::size_t BytesInFlight() const { return line_.BytesInFlight(); }
  SimTime TimeInFlightDropsTo(std::size_t bytes) const { return line_.TimeInFlightDropsTo(bytes); }

  ServeCounters Counters() const;
  ServeReport Report(std::uint64_t nowNs) const;

 private:
  void OperatorSwaps(std::uint64_t nowNs);
  void PlugNext(std::uint64_t nowNs);

  ServeOptions options_;
  EventSink event_;
  SerialLine line_;
  std::vector<std::shared_ptr<Bootloader>> devices_;  // plugged in so far, in order
  bool devicePlugged_ = false;
  bool swapped_ = false;            // the operator is done with the last device plugged in
  bool writingTold_ = false;        // the last device plugged in is said to be written
  std::uint64_t plugNextAtNs_ = 0;  // when the next device goes in; 0 none due
  std::uint64_t lastPcWriteNs_ = 0;
  std::uint64_t bytesFromPc_ = 0;
  std::uint64_t bytesToPc_ = 0;
};

}  // namespace korvel::sim
