// The adapter of the fuzz targets: a D2xxDriver whose line delivers what the script says at
// the virtual times it says, and whose calls fail when it says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "fuzz/script.h"

namespace korvel::fuzz {

class TimelineDriver final : public D2xxDriver {
 public:
  // Reads the first reaction at once: what is on the line before the program's first call.
  TimelineDriver(const VirtualClock& clock, ScriptReader& script);

  FT_HANDLE Handle() { return this; }

  // Every byte the program has read, in order, and how many it had read at the last write.
  const std::vector<std::uint8_t>& Delivered() const { return delivered_; }
  std::size_t DeliveredAtLastWrite() const { return deliveredAtLastWrite_; }
  const std::vector<std::vector<std::uint8_t>>& Writes() const { return writes_; }
  // The reaction to the last write, and whether the line was quiet when it came: no byte
  // still to be read and no fault window open or still to open.
  const Reaction& LastReaction() const { return lastReaction_; }
  bool QuietAtLastWrite() const { return quietAtLastWrite_; }
  int DeviceInfoFailures() const { return deviceInfoFailures_; }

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
  int CountSerialPorts() override { return 0; }
  FT_STATUS AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                          std::uint32_t milliseconds) override;

 private:
  struct Arrival {
    std::uint64_t atMs;
    std::uint8_t byte;
  };
  struct FaultWindow {
    std::uint64_t fromMs;
    std::uint64_t toMs;
    std::uint8_t flags;
  };

  void Apply(const Reaction& reaction, const std::vector<std::uint8_t>& written);
  std::vector<std::uint8_t> SegmentBytes(const Segment& segment,
                                         const std::vector<std::uint8_t>& written) const;
  void Schedule(std::uint64_t atMs, const std::vector<std::uint8_t>& bytes);
  std::size_t Available() const;
  bool Fails(std::uint8_t flag) const;
  void CheckHandle(FT_HANDLE handle);

  const VirtualClock& clock_;
  ScriptReader& script_;
  std::vector<Arrival> arrivals_;  // ordered by time; those before next_ have been read
  std::size_t next_ = 0;
  std::vector<FaultWindow> faults_;
  std::vector<std::uint8_t> lastSegment_;

  std::vector<std::uint8_t> delivered_;
  std::size_t deliveredAtLastWrite_ = 0;
  std::vector<std::vector<std::uint8_t>> writes_;
  Reaction lastReaction_;
  bool quietAtLastWrite_ = false;
  int deviceInfoFailures_ = 0;
};

}  // namespace korvel::fuzz
