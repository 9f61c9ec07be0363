#include "events/adapter_watch.h"

#include <cstring>
#include <string>

#include "adapter/adapter.h"
#include "adapter/descriptor_text.h"
#include "status/status_log.h"
#include "status/status_log_changes.h"

namespace korvel {

std::string OpenFailureText(FT_STATUS status, const char* serialNumber) {
  switch (status) {
    case FT_DEVICE_NOT_FOUND:
      return serialNumber[0] != '\0' ? std::string("no FT232R with the serial number ") +
                                           serialNumber + " is attached: plug it in"
                                     : std::string("no FT232R adapter is attached: plug one in");
    case FT_DEVICE_NOT_OPENED:
      return "the adapter is in use by another program: close that program first";
  }
  return "the adapter cannot be opened (FT_OpenEx status " + std::to_string(status) +
         "): plug it in again";
}

FT_STATUS AdapterWatch::CreateDeviceInfoList(std::uint32_t* numDevs) {
  const FT_STATUS status = driver_.CreateDeviceInfoList(numDevs);
  // Without a list the worker never gets as far as an open.
  if (status != FT_OK && OpenFailureIsNew(kListFailure | status)) {
    events_.AdapterOpenFailed(
        "the FT232R adapters cannot be listed (FT_CreateDeviceInfoList "
        "status " +
        std::to_string(status) + "): plug one in, or check the adapter's driver");
  }
  return status;
}

FT_STATUS AdapterWatch::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  // A driver that knows better says so on the status log during the call (no access to the
  // tty, and how to get it).
  const StatusLogState before = statusLog.State();
  const FT_STATUS status = driver_.OpenEx(arg, flags, handle);
  if (status != FT_OK) {
    if (!OpenFailureIsNew(status)) return status;
    const StatusLogState after = statusLog.State();
    const bool told = after.currentLine != before.currentLine || after.full != before.full ||
                      after.lines != before.lines;
    events_.AdapterOpenFailed(told ? StatusLogChanges(before).Next(after).text
                                   : OpenFailureText(status, ChosenAdapter()));
    return status;
  }
  openFailureTold_ = kNoFailure;
  open_ = *handle;
  lostTold_ = false;
  FT_DEVICE type = 0;
  std::uint32_t id = 0;
  char serialNumber[kSerialNumberSize] = "";
  char description[64] = "";
  driver_.GetDeviceInfo(open_, &type, &id, serialNumber, description, nullptr);
  // The driver's are the device's own bytes: the event shows them as the FT_ calls do.
  events_.AdapterOpened(
      ShownSerialNumber({serialNumber, strnlen(serialNumber, sizeof serialNumber)}),
      ShownDescription({description, strnlen(description, sizeof description)}));
  return status;
}

FT_STATUS AdapterWatch::Close(FT_HANDLE handle) {
  const FT_STATUS status = driver_.Close(handle);
  if (handle == open_ && handle != nullptr) {
    open_ = nullptr;
    events_.AdapterClosed();
  }
  return status;
}

FT_STATUS AdapterWatch::Watched(FT_HANDLE handle, FT_STATUS status, const char* call) {
  if (status != FT_OK && handle == open_ && handle != nullptr && !lostTold_) {
    lostTold_ = true;
    events_.AdapterLost(std::string(call) + " failed with status " + std::to_string(status) +
                        ": the adapter is gone or no longer answers; plug it in again");
  }
  return status;
}

FT_STATUS AdapterWatch::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                  std::uint32_t* eventStatus) {
  return Watched(handle, driver_.GetStatus(handle, rxQueue, txQueue, eventStatus), "FT_GetStatus");
}

FT_STATUS AdapterWatch::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                             std::uint32_t* bytesReturned) {
  return Watched(handle, driver_.Read(handle, buffer, bytesToRead, bytesReturned), "FT_Read");
}

FT_STATUS AdapterWatch::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                              std::uint32_t* bytesWritten) {
  return Watched(handle, driver_.Write(handle, buffer, bytesToWrite, bytesWritten), "FT_Write");
}

// A wait that fails tells nothing the next status call will not tell.
FT_STATUS AdapterWatch::AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                                      std::uint32_t milliseconds) {
  return driver_.AwaitReceived(handle, bytes, milliseconds);
}

bool AdapterWatch::OpenFailureIsNew(std::uint32_t failure) {
  if (failure == openFailureTold_) return false;
  openFailureTold_ = failure;
  return true;
}

// The calls that tell nothing of the adapter's presence, passed on as they are.
FT_STATUS AdapterWatch::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  return driver_.GetDeviceInfoList(list, numDevs);
}

FT_STATUS AdapterWatch::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                       std::uint8_t xon, std::uint8_t xoff) {
  return driver_.SetFlowControl(handle, flowControl, xon, xoff);
}

FT_STATUS AdapterWatch::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                               std::uint8_t stopBits, std::uint8_t parity) {
  return driver_.SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS AdapterWatch::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  return driver_.SetBaudRate(handle, baudRate);
}

FT_STATUS AdapterWatch::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  return driver_.SetLatencyTimer(handle, milliseconds);
}

FT_STATUS AdapterWatch::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                 std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                                 std::uint8_t errorCharEnabled) {
  return driver_.SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
}

FT_STATUS AdapterWatch::SetBreakOn(FT_HANDLE handle) {
  return driver_.SetBreakOn(handle);
}

FT_STATUS AdapterWatch::SetBreakOff(FT_HANDLE handle) {
  return driver_.SetBreakOff(handle);
}

FT_STATUS AdapterWatch::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                      char* serialNumber, char* description, void* reserved) {
  return driver_.GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
}

int AdapterWatch::CountSerialPorts() {
  return driver_.CountSerialPorts();
}

}  // namespace korvel
