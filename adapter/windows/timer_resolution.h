// Every pause is a Sleep, which otherwise lasts whole ticks of the system timer, 15.6 ms on
// a stock Windows: Sleep(1) would take 15.6 ms and Sleep(20) 31 ms, and an update a third
// longer than it needs. A program holds one of these for its life.
#pragma once

namespace korvel {

class MillisecondTimerResolution {
 public:
  MillisecondTimerResolution();
  ~MillisecondTimerResolution();
  MillisecondTimerResolution(const MillisecondTimerResolution&) = delete;
  MillisecondTimerResolution& operator=(const MillisecondTimerResolution&) = delete;

 private:
  bool raised_;
};

}  // namespace korvel
