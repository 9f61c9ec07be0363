// Every pause is a Sleep, which otherwise lasts whole ticks of the system timer, 15.6 ms on
// a stock Windows: Sleep(1) would take 15.6 ms and Sleep(20) 31 ms, and an update a third
// longer than it needs. A program holds one of these for its life.
#pragma once

namespace korvel {

class MillisecondTimerResolution {
 public:
  // Raises the resolution to 1 ms and asks Windows to honour it also while the program's
  // window is minimised or hidden: Windows 11 otherwise ignores the request of such a process
  // to save power. A Windows without that power throttling goes on with the resolution alone.
  MillisecondTimerResolution();
  ~MillisecondTimerResolution();
  MillisecondTimerResolution(const MillisecondTimerResolution&) = delete;
  MillisecondTimerResolution& operator=(const MillisecondTimerResolution&) = delete;

 private:
  bool raised_;
};

}  // namespace korvel
