// The D2XX calls KORVEL makes, declared from the vendor's public programmer's guide.
// Every call returns a status; 0 (FT_OK) is success and any other value is failure.
//
// The calls are free functions with the vendor's names so the link and session code reads
// like code written against the library. Each program installs one D2xxDriver that serves
// them: the kernel's serial driver on Linux, the vendor's DLL on Windows, or the simulator.
#pragma once

#include <cstdint>

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;
using FT_DEVICE = std::uint32_t;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;  // as for an adapter another program holds
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2;
constexpr std::uint16_t FT_FLOW_NONE = 0x0000;
constexpr std::uint8_t FT_BITS_8 = 8;
constexpr std::uint8_t FT_STOP_BITS_1 = 0;
constexpr std::uint8_t FT_PARITY_NONE = 0;
constexpr FT_DEVICE FT_DEVICE_232R = 5;
// FT_SetEventNotification's mask bit: the event is set when a character has been received.
constexpr std::uint32_t FT_EVENT_RXCHAR = 1;

struct FT_DEVICE_LIST_INFO_NODE {
  std::uint32_t Flags;
  std::uint32_t Type;
  std::uint32_t ID;  // USB vendor ID << 16 | product ID
  std::uint32_t LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* numDevs);
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs);
FT_STATUS FT_OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds);
FT_STATUS FT_SetChars(FT_HANDLE handle, std::uint8_t eventChar, std::uint8_t eventCharEnabled,
                      std::uint8_t errorChar, std::uint8_t errorCharEnabled);
FT_STATUS FT_SetBreakOn(FT_HANDLE handle);
FT_STATUS FT_SetBreakOff(FT_HANDLE handle);
FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                       std::uint32_t* eventStatus);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                  std::uint32_t* bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                   std::uint32_t* bytesWritten);
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id, char* serialNumber,
                           char* description, void* reserved);
FT_STATUS FT_Close(FT_HANDLE handle);

namespace korvel {

// What serves the FT_ calls in one program. The methods mirror the calls one to one.
class D2xxDriver {
 public:
  virtual ~D2xxDriver() = default;
  virtual FT_STATUS CreateDeviceInfoList(std::uint32_t* numDevs) = 0;
  virtual FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) = 0;
  virtual FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                                   std::uint8_t xoff) = 0;
  virtual FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                           std::uint8_t stopBits, std::uint8_t parity) = 0;
  virtual FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) = 0;
  virtual FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) = 0;
  virtual FT_STATUS SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                             std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                             std::uint8_t errorCharEnabled) = 0;
  virtual FT_STATUS SetBreakOn(FT_HANDLE handle) = 0;
  virtual FT_STATUS SetBreakOff(FT_HANDLE handle) = 0;
  virtual FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                              std::uint32_t* eventStatus) = 0;
  virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                         std::uint32_t* bytesReturned) = 0;
  virtual FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                          std::uint32_t* bytesWritten) = 0;
  virtual FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                  char* serialNumber, char* description, void* reserved) = 0;
  virtual FT_STATUS Close(FT_HANDLE handle) = 0;

  // How many serial ports the platform has, found without opening any: an open would raise
  // DTR on ports that belong to other programs and reset the boards behind them. Not a D2XX
  // call: it is the platform's half of CountComPorts.
  virtual int CountSerialPorts() = 0;

  // Returns once `bytes` bytes wait in the receive queue, or after `milliseconds`; sooner is
  // allowed, as the caller looks at the queue again. Not a D2XX call: it is the platform's
  // half of AwaitReceived (adapter/clock.h), a wait on the line's own event.
  virtual FT_STATUS AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                                  std::uint32_t milliseconds) = 0;
};

// Installs the driver that serves the FT_ calls; nullptr makes every call fail.
// The caller keeps ownership and must keep the driver alive while it is installed.
void InstallD2xxDriver(D2xxDriver* driver);
D2xxDriver* InstalledD2xxDriver();

}  // namespace korvel
