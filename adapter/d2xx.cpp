#include "adapter/d2xx.h"

#include <atomic>

namespace korvel {
namespace {
std::atomic<D2xxDriver*> installedDriver{nullptr};
}  // namespace

void InstallD2xxDriver(D2xxDriver* driver) {
  installedDriver.store(driver);
}
D2xxDriver* InstalledD2xxDriver() {
  return installedDriver.load();
}

}  // namespace korvel

// With no driver installed every call fails, as with a library that cannot be loaded.
#define KORVEL_FORWARD(call)                                  \
  korvel::D2xxDriver* driver = korvel::InstalledD2xxDriver(); \
  return driver ? driver->call : FT_OTHER_ERROR

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* numDevs) {
  KORVEL_FORWARD(CreateDeviceInfoList(numDevs));
}
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  KORVEL_FORWARD(GetDeviceInfoList(list, numDevs));
}
FT_STATUS FT_OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  KORVEL_FORWARD(OpenEx(arg, flags, handle));
}
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff) {
  KORVEL_FORWARD(SetFlowControl(handle, flowControl, xon, xoff));
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity) {
  KORVEL_FORWARD(SetDataCharacteristics(handle, wordLength, stopBits, parity));
}
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  KORVEL_FORWARD(SetBaudRate(handle, baudRate));
}
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  KORVEL_FORWARD(SetLatencyTimer(handle, milliseconds));
}
FT_STATUS FT_SetChars(FT_HANDLE handle, std::uint8_t eventChar, std::uint8_t eventCharEnabled,
                      std::uint8_t errorChar, std::uint8_t errorCharEnabled) {
  KORVEL_FORWARD(SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled));
}
FT_STATUS FT_SetBreakOn(FT_HANDLE handle) {
  KORVEL_FORWARD(SetBreakOn(handle));
}
FT_STATUS FT_SetBreakOff(FT_HANDLE handle) {
  KORVEL_FORWARD(SetBreakOff(handle));
}
FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                       std::uint32_t* eventStatus) {
  KORVEL_FORWARD(GetStatus(handle, rxQueue, txQueue, eventStatus));
}
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                  std::uint32_t* bytesReturned) {
  KORVEL_FORWARD(Read(handle, buffer, bytesToRead, bytesReturned));
}
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                   std::uint32_t* bytesWritten) {
  KORVEL_FORWARD(Write(handle, buffer, bytesToWrite, bytesWritten));
}
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id, char* serialNumber,
                           char* description, void* reserved) {
  KORVEL_FORWARD(GetDeviceInfo(handle, type, id, serialNumber, description, reserved));
}
FT_STATUS FT_Close(FT_HANDLE handle) {
  KORVEL_FORWARD(Close(handle));
}
