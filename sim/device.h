// A simulated device on the far end of the serial line. The device model knows nothing of
// how it is transported: the simulated adapter, a pseudo-terminal server or a stand-in
// vendor library all feed it bytes at the times they finish on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::sim {

// Nanoseconds since the simulation began.
using SimTime = std::uint64_t;

constexpr SimTime kNsPerMs = 1'000'000;
// 38400 baud, 8N1: ten bit times per byte.
constexpr SimTime kByteTimeNs = 10'000'000'000ULL / 38400;

// What the device uses to answer and to leave the line.
class DeviceLine {
 public:
  virtual ~DeviceLine() = default;
  // Queues bytes on the device's transmit wire; the first starts no earlier than `earliest`,
  // and each takes kByteTimeNs after the one before it (or after the wire falls idle).
  virtual void Send(const std::uint8_t* bytes, std::size_t count, SimTime earliest) = 0;
  // The device is pulled from the adapter at `at`: it hears and says nothing after that.
  virtual void Unplug(SimTime at) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // One byte has been fully received at `at`.
  virtual void OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) = 0;
  // The line was held in break from `start` to `end`.
  virtual void OnBreak(SimTime start, SimTime end, DeviceLine& line) = 0;
};

}  // namespace korvel::sim
