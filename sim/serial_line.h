// The serial line between the adapter and one device: 38400 baud, 8N1, each direction its
// own wire. Nothing here knows about the vendor library or about any clock: the owner says
// what time it is, and the line delivers everything that has come due by then.
//
// A byte the PC writes starts after any byte still on the PC's wire, reaches the device when
// its last bit is through and, with echo on, arrives in the receive queue at that same time.
// The device's bytes are serialized on the device's wire in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/device.h"
#include "sim/turnarounds.h"

namespace korvel::sim {

class SerialLine final : public DeviceLine {
 public:
  // Told of every plug-in and removal of a device when it takes effect.
  using PlugObserver = std::function<void(SimTime at, bool plugged)>;

  SerialLine();
  ~SerialLine() override;

  // Echo is a property of the wiring, on until told otherwise; the copy comes back through
  // the device, so only while one is plugged in. A change applies to the bytes that finish
  // crossing after `at`.
  void SetEcho(bool echo, SimTime at);
  // The device takes the place of any other at `at`; the overload also sets the echo then.
  void PlugDevice(std::shared_ptr<Device> device, SimTime at);
  void PlugDevice(std::shared_ptr<Device> device, SimTime at, bool echo);
  void UnplugDevice(SimTime at);
  void SetPlugObserver(PlugObserver observer);

  // --- the PC's side ---
  void Write(const std::uint8_t* bytes, std::size_t count, SimTime at);
  // The line was held in break from `start` to `end`; the device hears of it at `end`.
  void Break(SimTime start, SimTime end);
  // Delivers every event due by `now`, in time order, including the bytes a device sends in
  // answer during this call. Time never goes back: an earlier `now` does nothing.
  void Advance(SimTime now);
  std::size_t Queued() const;
  std::size_t Read(std::uint8_t* out, std::size_t max);
  void DiscardReceived();
  // Bytes the PC wrote that are still on the wire at the last Advance.
  std::size_t BytesInFlight() const;
  // When no more than `bytes` of what the PC wrote will still be on the wire.
  SimTime TimeInFlightDropsTo(std::size_t bytes) const;
  bool DevicePlugged() const;
  // Bytes the devices have put on their wire, those lost to a fault included.
  std::uint64_t DeviceBytesSent() const;
  // The time of the earliest event not yet delivered, for a driver that runs in real time.
  std::optional<SimTime> NextEventTime() const;
  // The time of the last event of the run that starts with the next one, in which each comes
  // within `gap` of the one before: when the burst of bytes on the wire now will have ended.
  std::optional<SimTime> EndOfNextBurst(SimTime gap) const;
  // The turnarounds (sim/turnarounds.h) of the writes that followed bytes from a device.
  const std::vector<std::uint64_t>& Turnarounds() const { return turnarounds_; }

  // --- faults ---
  // Bytes that appear in the receive queue at `at`, as line noise would.
  void InjectReceived(std::vector<std::uint8_t> bytes, SimTime at);
  // The echo of the byte at `offset` in the next write comes back XOR `mask`; the device
  // still hears the byte as written.
  void AlterNextEcho(std::size_t offset, std::uint8_t mask);
  // The next `count` bytes the device sends take their time on the wire but never arrive.
  void DropDeviceBytes(std::size_t count);

  // --- DeviceLine, for the plugged-in device ---
  void Send(const std::uint8_t* bytes, std::size_t count, SimTime earliest) override;
  void Unplug(SimTime at) override;

 private:
  enum class EventKind { PcByte, DeviceByte, Injected, Break, Plug, Unplug, Echo };
  struct Event {
    SimTime at = 0;
    std::uint64_t order = 0;  // ties keep the order in which events were scheduled
    EventKind kind = EventKind::PcByte;
    std::uint8_t byte = 0;
    std::uint8_t echoByte = 0;
    std::uint64_t plugId = 0;  // DeviceByte: the plug-in that sent it; Unplug: 0 for any
    SimTime breakStart = 0;
    bool echo = false;
    bool setsEcho = false;
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<Device> device;
  };

  // The heap order: the earliest event on top.
  static bool Later(const Event& a, const Event& b);
  void Schedule(Event event);
  void Deliver(Event& event);

  std::vector<Event> pending_;  // a min-heap on (at, order)
  std::uint64_t nextOrder_ = 0;
  SimTime now_ = 0;

  bool echo_ = true;
  std::shared_ptr<Device> device_;
  std::uint64_t plugId_ = 0;  // 0 while no device is plugged in
  std::uint64_t lastPlugId_ = 0;
  PlugObserver plugObserver_;

  SimTime pcWireFree_ = 0;
  SimTime deviceWireFree_ = 0;
  std::size_t pcBytesInFlight_ = 0;
  std::uint64_t deviceBytesSent_ = 0;
  std::deque<std::uint8_t> received_;
  std::optional<SimTime> deviceByteSinceWriteAt_;  // the last device byte since the last write
  std::vector<std::uint64_t> turnarounds_ = std::vector<std::uint64_t>(kTurnaroundSteps);

  std::optional<std::size_t> alterOffset_;
  std::uint8_t alterMask_ = 0;
  std::size_t deviceBytesToDrop_ = 0;
};

}  // namespace korvel::sim
