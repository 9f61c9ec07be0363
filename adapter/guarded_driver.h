// The adapter's driver behind one lock, so that a front-end can end from another thread than
// the worker's (a stop signal) with the adapter closed, although the worker is never stopped:
// CloseForExit waits for the worker's call in progress to return and closes the adapter; the
// worker's next call holds the worker for good, after it has done what the program asked of
// it then (the stopped session's end, on its own thread, which owns the session's facts).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "adapter/d2xx.h"

namespace korvel {

// The worker reaches its next adapter call within a pause of the protocol, and the record's
// line of its stopped session takes a write and a sync. A worker that is not held by then (a
// terminal on hold, a box open) is not waited for: the program ends without the line.
constexpr std::chrono::milliseconds kHoldPatience{2000};
constexpr std::uint32_t kLongestHeldWaitMs = 20;

class GuardedDriver final : public D2xxDriver {
 public:
  // `atHold`, when given, runs on the thread held, before it is held.
  explicit GuardedDriver(D2xxDriver& driver, void (*atHold)() = nullptr)
      : driver_(driver), atHold_(atHold) {}

  FT_STATUS CreateDeviceInfoList(std::uint32_t* numDevs) override;
  FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) override;
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                           std::uint8_t xoff) override;
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                   std::uint8_t parity) override;
  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
  FT_STATUS SetChars(FT_HANDLE handle, std::uint8_t eventChar, std::uint8_t eventCharEnabled,
                     std::uint8_t errorChar, std::uint8_t errorCharEnabled) override;
  FT_STATUS SetBreakOn(FT_HANDLE handle) override;
  FT_STATUS SetBreakOff(FT_HANDLE handle) override;
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                      std::uint32_t* eventStatus) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override;
  FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id, char* serialNumber,
                          char* description, void* reserved) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  int CountSerialPorts() override;
  FT_STATUS AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                          std::uint32_t milliseconds) override;

  // Closes every handle OpenEx gave out and Close has not taken back: the worker's
  // linkState.adapterHandle, which is read here rather than from linkState because the
  // worker writes that field outside the driver's calls. Every call from then on waits for
  // good, after `atHold`; the process is meant to end right after.
  void CloseForExit();
  // After CloseForExit: waits until a call has been held, its `atHold` done, or until
  // `stillWanted` says false, for kHoldPatience at most.
  void AwaitHold(bool (*stillWanted)());

 private:
  // The lock for one call; a call after CloseForExit never returns.
  std::unique_lock<std::mutex> Enter();

  D2xxDriver& driver_;
  void (*const atHold_)();
  std::mutex mutex_;
  std::vector<FT_HANDLE> open_;
  bool closed_ = false;  // under mutex_
  std::atomic<bool> held_{false};
};

}  // namespace korvel
