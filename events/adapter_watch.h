// The adapter as the event stream sees it: a driver that passes every call on to the real one
// and tells the stream when the adapter is opened (with its serial number and description),
// closed, lost (a read, write or status call on it fails) or cannot be listed or opened, with
// why. The worker retries a failed open ten times a second; a failure is told once, until an
// open succeeds or fails for another cause.
#pragma once

#include "adapter/d2xx.h"
#include "events/event_stream.h"

namespace korvel {

class AdapterWatch final : public D2xxDriver {
 public:
  AdapterWatch(D2xxDriver& driver, EventStream& events) : driver_(driver), events_(events) {}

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

 private:
  // Tells the loss of the open adapter once, at the first of its calls that fails.
  FT_STATUS Watched(FT_HANDLE handle, FT_STATUS status, const char* call);
  // True when a failure to list or open differs from the one told last, which it becomes.
  bool OpenFailureIsNew(std::uint32_t failure);

  // A failure is the open's status, or the listing's with kListFailure added.
  static constexpr std::uint32_t kNoFailure = 0;
  static constexpr std::uint32_t kListFailure = 0x10000;

  D2xxDriver& driver_;
  EventStream& events_;
  FT_HANDLE open_ = nullptr;
  bool lostTold_ = false;
  std::uint32_t openFailureTold_ = kNoFailure;  // the failure last told
};

// Why an open failed, with what to do about it.
std::string OpenFailureText(FT_STATUS status, const char* serialNumber);

}  // namespace korvel
