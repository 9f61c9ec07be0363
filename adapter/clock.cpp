#include "adapter/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace korvel {
namespace {
RealClock realClock;
std::atomic<Clock*> installedClock{&realClock};
}  // namespace

std::uint32_t RealClock::TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void RealClock::Pause(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void InstallClock(Clock* clock) {
  installedClock.store(clock ? clock : &realClock);
}

std::uint32_t TickCount() {
  return installedClock.load()->TickCount();
}
void Pause(std::uint32_t milliseconds) {
  installedClock.load()->Pause(milliseconds);
}
void AwaitReceived(FT_HANDLE handle, std::uint32_t bytes, std::uint32_t milliseconds) {
  D2xxDriver* driver = InstalledD2xxDriver();
  if (driver == nullptr || driver->AwaitReceived(handle, bytes, milliseconds) != FT_OK) {
    Pause(milliseconds);
  }
}

}  // namespace korvel
