#include "adapter/d2xx.h"

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/descriptor_text.h"

namespace korvel {
namespace {
std::atomic<D2xxDriver*> installedDriver{nullptr};

// A field of `size` bytes, which need not end in a zero, in its printable form.
void ShowIn(char* field, std::size_t size, std::string (*shown)(std::string_view)) {
  const std::string text = shown(std::string_view(field, strnlen(field, size)));
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// The program knows an adapter by its serial number or description as the list shows it:
// the adapters whose list records read so are opened by the records' own bytes. When none
// does (or there is no list), the bytes the text shows are: the driver tells why they fail.
FT_STATUS OpenByShownText(D2xxDriver& driver, const char* key, std::uint32_t flags,
                          FT_HANDLE* handle) {
  const bool bySerialNumber = flags == FT_OPEN_BY_SERIAL_NUMBER;
  std::uint32_t count = 0;
  if (driver.CreateDeviceInfoList(&count) == FT_OK && count > 0) {
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
    if (driver.GetDeviceInfoList(list.data(), &count) == FT_OK) {
      bool listed = false;
      FT_STATUS status = FT_DEVICE_NOT_FOUND;
      for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
        FT_DEVICE_LIST_INFO_NODE& node = list[i];
        char* raw = bySerialNumber ? node.SerialNumber : node.Description;
        const std::size_t size =
            bySerialNumber ? sizeof node.SerialNumber : sizeof node.Description;
        raw[size - 1] = '\0';
        const std::string shown = bySerialNumber ? ShownSerialNumber(raw) : ShownDescription(raw);
        if (shown != key) continue;
        listed = true;
        status = driver.OpenEx(raw, flags, handle);
        if (status == FT_OK) return status;
      }
      if (listed) return status;
    }
  }
  std::string bytes = DescriptorTextOf(key).value_or(key);
  return driver.OpenEx(bytes.data(), flags, handle);
}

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
// The serial numbers and descriptions come from whatever device is plugged in: they leave
// here printable.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  korvel::D2xxDriver* driver = korvel::InstalledD2xxDriver();
  if (driver == nullptr) return FT_OTHER_ERROR;
  const FT_STATUS status = driver->GetDeviceInfoList(list, numDevs);
  if (status != FT_OK) return status;
  for (std::uint32_t i = 0; i < *numDevs; ++i) {
    korvel::ShowIn(list[i].SerialNumber, sizeof list[i].SerialNumber, korvel::ShownSerialNumber);
    korvel::ShowIn(list[i].Description, sizeof list[i].Description, korvel::ShownDescription);
  }
  return status;
}
FT_STATUS FT_OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  korvel::D2xxDriver* driver = korvel::InstalledD2xxDriver();
  if (driver == nullptr) return FT_OTHER_ERROR;
  if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) {
    return driver->OpenEx(arg, flags, handle);
  }
  return korvel::OpenByShownText(*driver, static_cast<const char*>(arg), flags, handle);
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
  korvel::D2xxDriver* driver = korvel::InstalledD2xxDriver();
  if (driver == nullptr) return FT_OTHER_ERROR;
  const FT_STATUS status =
      driver->GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
  if (status != FT_OK) return status;
  // The caller's buffers have the sizes of the fields of a list record.
  constexpr std::size_t kSerialSize = sizeof FT_DEVICE_LIST_INFO_NODE::SerialNumber;
  constexpr std::size_t kDescriptionSize = sizeof FT_DEVICE_LIST_INFO_NODE::Description;
  if (serialNumber != nullptr) korvel::ShowIn(serialNumber, kSerialSize, korvel::ShownSerialNumber);
  if (description != nullptr) {
    korvel::ShowIn(description, kDescriptionSize, korvel::ShownDescription);
  }
  return status;
}
FT_STATUS FT_Close(FT_HANDLE handle) {
  KORVEL_FORWARD(Close(handle));
}
