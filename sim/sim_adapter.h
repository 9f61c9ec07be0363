// The simulated FT232R adapter with its serial line, served through the FT_ calls.
//
// Time comes from a TimeSource; everything is computed lazily from it on each call, so the
// same model runs in virtual time (only the worker's pauses move time on) and in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "sim/device.h"

namespace korvel::sim {

using TimeSource = std::function<SimTime()>;

// Virtual time: the clock's elapsed milliseconds.
TimeSource VirtualTime(const VirtualClock& clock);
// Real time: the monotonic clock, from the moment this is called.
TimeSource RealTime();

// The calls the simulator can be told to fail.
enum class SimCall {
  CreateDeviceInfoList,
  GetDeviceInfoList,
  OpenEx,
  SetFlowControl,
  SetDataCharacteristics,
  SetBaudRate,
  SetLatencyTimer,
  SetChars,
  GetStatus,
  Read,
  Write,
};

enum class SimEventKind {
  ListDevices,  // value: device count reported
  Open,         // text: description asked for; value: 1 opened, 0 not
  Close,
  Setting,  // text: which setting ("flow", "data", "baud", "latency", "chars"); value
  Write,    // bytes: what was written
  BreakOn,
  BreakOff,
  PortScan,  // value: ports counted
  AdapterUnplugged,
  AdapterPlugged,
  DevicePlugged,
  DeviceUnplugged,
};

struct SimEvent {
  SimTime at;
  SimEventKind kind;
  std::string text;
  std::uint32_t value = 0;
  std::vector<std::uint8_t> bytes;
};

class SimAdapter final : public korvel::D2xxDriver {
 public:
  explicit SimAdapter(TimeSource now);
  ~SimAdapter() override;

  // --- the adapter ---
  void SetAttached(bool attached);                 // attached at once (true by default)
  void SetDescription(std::string description);    // "FT232R USB UART" by default
  void SetSerialNumber(std::string serialNumber);  // "KV000001" by default
  void SetDeviceListId(std::uint32_t id);  // 0x04036001 by default; 0 makes the listing pass run
  void SetSerialPortCount(int count);      // ports CountSerialPorts finds; 1 by default
  // The call fails `times` times from now on (-1: always).
  void FailCall(SimCall call, int times = -1);
  // After unplug every call on the handle fails and FT_GetDeviceInfo says the adapter is
  // gone; the listing no longer finds it. A replug makes it listable again (a new open).
  void UnplugAdapterAt(SimTime at);
  void ReplugAdapterAt(SimTime at);

  // --- the line ---
  // Echo on (the default): every byte written comes back at the time it has crossed the wire.
  void SetEcho(bool echo);
  // Bytes that appear in the receive queue at `at`, as line noise would.
  void InjectReceived(const std::vector<std::uint8_t>& bytes, SimTime at);
  // The echo of the byte at `offset` in the next write comes back XOR `mask`.
  void AlterNextEcho(std::size_t offset, std::uint8_t mask);
  // The next `count` bytes the device sends are lost on the wire.
  void DropDeviceBytes(std::size_t count);

  // --- the device ---
  void PlugDeviceAt(std::shared_ptr<Device> device, SimTime at);
  // The device comes with its own wiring: the echo is switched to `echo` as it is plugged in.
  void PlugDeviceAt(std::shared_ptr<Device> device, SimTime at, bool echo);
  void UnplugDeviceAt(SimTime at);

  // --- what happened ---
  // Everything up to now; a Setting's value is the argument, for "data" word length << 16 |
  // stop bits << 8 | parity, for "chars" event char << 24 | enabled << 16 | error char << 8 |
  // enabled. A call that fails records nothing, except an Open (value 0).
  const std::vector<SimEvent>& Events() const;
  std::uint64_t BytesWritten() const;     // by the program, probes included
  std::uint64_t BytesRead() const;        // by the program
  std::uint64_t BytesFromDevice() const;  // put on the wire by the devices
  // When the line next delivers something, for a driver that runs in real time.
  std::optional<SimTime> NextLineEventTime() const;
  // When the bytes on the line now, back to back, will all have arrived.
  std::optional<SimTime> EndOfNextLineBurst() const;
  // The turnarounds (sim/turnarounds.h) of the writes that followed bytes from a device.
  const std::vector<std::uint64_t>& Turnarounds() const;

  // --- D2xxDriver ---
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
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A device that answers each presence probe (35 3A F0 01 64) with AC 3A after `delay`, and
// to every other request (recognised once `requestLength` bytes starting 0x35 have arrived)
// sends the next scripted answer after `delay`; with no script left it stays silent.
class ScriptedDevice final : public Device {
 public:
  ScriptedDevice(SimTime delay, std::size_t requestLength);
  void AnswerProbes(bool answer);  // on by default
  void QueueAnswer(std::vector<std::uint8_t> bytes);
  std::size_t RequestsHeard() const;
  void OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) override;
  void OnBreak(SimTime start, SimTime end, DeviceLine& line) override;

 private:
  SimTime delay_;
  std::size_t requestLength_;
  bool answerProbes_ = true;
  std::vector<std::vector<std::uint8_t>> answers_;
  std::size_t nextAnswer_ = 0;
  std::vector<std::uint8_t> heard_;
  std::size_t requestsHeard_ = 0;
};

// A reply frame as the bootloader builds it: 0xAD, tag, N, the payload scrambled so that
// the program's descrambling restores it, and the CRC low byte first.
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t tag,
                                          const std::vector<std::uint8_t>& payload);

}  // namespace korvel::sim
