// The millisecond tick counter and the pause: the program's only view of time.
//
// The tick is an unsigned 32-bit count that wraps; elapsed times are always the unsigned
// difference of two readings. A program installs one Clock: the real one, or a virtual one
// under which only Pause moves time on, so that every timing of the link is exact.
#pragma once

#include <cstdint>

namespace korvel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t TickCount() = 0;
  virtual void Pause(std::uint32_t milliseconds) = 0;
};

// The monotonic clock of the operating system and a sleep of the calling thread.
class RealClock final : public Clock {
 public:
  std::uint32_t TickCount() override;
  void Pause(std::uint32_t milliseconds) override;
};

// Time that moves only when someone pauses. Single-threaded: only the worker pauses.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::uint32_t startTick = 0) : startTick_(startTick) {}
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(startTick_ + elapsedMs_); }
  void Pause(std::uint32_t milliseconds) override { elapsedMs_ += milliseconds; }
  // Milliseconds since the clock was made, never wrapping.
  std::uint64_t ElapsedMs() const { return elapsedMs_; }

 private:
  std::uint32_t startTick_;
  std::uint64_t elapsedMs_ = 0;
};

// Installs the clock behind TickCount and Pause; nullptr restores the real clock.
void InstallClock(Clock* clock);

std::uint32_t TickCount();
void Pause(std::uint32_t milliseconds);

}  // namespace korvel
