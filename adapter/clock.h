// The millisecond tick counter and the pauses: the program's only view of time.
//
// The tick is an unsigned 32-bit count that wraps; elapsed times are always the unsigned
// difference of two readings. A program installs one Clock: the real one, or a virtual one
// under which only Pause moves time on, so that every timing of the link is exact.
#pragma once

#include <cstdint>

#include "adapter/d2xx.h"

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
// The pause of a loop that looks at the adapter's receive queue, ended by the line rather
// than the clock: it returns once `bytes` bytes have arrived or after `milliseconds`, or
// sooner. In virtual time it ends at the first tick after now at which a byte is queued, as a
// loop of 1 ms pauses would. When the adapter cannot wait (it is gone) it is a plain pause.
void AwaitReceived(FT_HANDLE handle, std::uint32_t bytes, std::uint32_t milliseconds);

}  // namespace korvel
