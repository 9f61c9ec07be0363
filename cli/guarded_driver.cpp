/*
 * Passes each adapter call on to the wrapped driver with one mutex held, so that calls from
 * several threads reach it one at a time. OpenEx and Close also keep the list of open handles,
 * which CloseForExit uses to close what is left when the process ends. After CloseForExit the
 * mutex stays locked, so a thread that makes another call here waits for good.
 */
#include "cli/guarded_driver.h"

#include <algorithm>

namespace korvel::cli {

using Lock = std::lock_guard<std::mutex>;

// The lock covers this call alone: another thread's call can come between it and
// GetDeviceInfoList.
FT_STATUS GuardedDriver::CreateDeviceInfoList(std::uint32_t* numDevs) {
  Lock lock(mutex_);
  return driver_.CreateDeviceInfoList(numDevs);
}

FT_STATUS GuardedDriver::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  Lock lock(mutex_);
  return driver_.GetDeviceInfoList(list, numDevs);
}

FT_STATUS GuardedDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  Lock lock(mutex_);
  const FT_STATUS status = driver_.OpenEx(arg, flags, handle);
  // Still under the lock of the open itself, so CloseForExit cannot run between the two and miss
  // the handle. A failed open leaves nothing to close.
  if (status == FT_OK) open_.push_back(*handle);
  return status;
}

FT_STATUS GuardedDriver::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                        std::uint8_t xon, std::uint8_t xoff) {
  Lock lock(mutex_);
  return driver_.SetFlowControl(handle, flowControl, xon, xoff);
}

FT_STATUS GuardedDriver::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
  Lock lock(mutex_);
  return driver_.SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS GuardedDriver::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  Lock lock(mutex_);
  return driver_.SetBaudRate(handle, baudRate);
}

FT_STATUS GuardedDriver::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  Lock lock(mutex_);
  return driver_.SetLatencyTimer(handle, milliseconds);
}

FT_STATUS GuardedDriver::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                  std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                                  std::uint8_t errorCharEnabled) {
  Lock lock(mutex_);
  return driver_.SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
}

FT_STATUS GuardedDriver::SetBreakOn(FT_HANDLE handle) {
  Lock lock(mutex_);
  return driver_.SetBreakOn(handle);
}

FT_STATUS GuardedDriver::SetBreakOff(FT_HANDLE handle) {
  Lock lock(mutex_);
  return driver_.SetBreakOff(handle);
}

FT_STATUS GuardedDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                   std::uint32_t* eventStatus) {
  Lock lock(mutex_);
  return driver_.GetStatus(handle, rxQueue, txQueue, eventStatus);
}

FT_STATUS GuardedDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                              std::uint32_t* bytesReturned) {
  // Held until the driver returns, so CloseForExit waits for a read in progress.
  Lock lock(mutex_);
  return driver_.Read(handle, buffer, bytesToRead, bytesReturned);
}

FT_STATUS GuardedDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                               std::uint32_t* bytesWritten) {
  Lock lock(mutex_);
  return driver_.Write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS GuardedDriver::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                       char* serialNumber, char* description, void* reserved) {
  Lock lock(mutex_);
  return driver_.GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
}

FT_STATUS GuardedDriver::Close(FT_HANDLE handle) {
  Lock lock(mutex_);
  const FT_STATUS status = driver_.Close(handle);
  // Dropped whatever the status, so CloseForExit does not close it again. With A, B, C open,
  // closing B leaves A, C; a handle not in the list changes nothing.
  open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end());
  return status;
}

int GuardedDriver::CountSerialPorts() {
  Lock lock(mutex_);
  return driver_.CountSerialPorts();
}

void GuardedDriver::CloseForExit() {
  // Not a Lock, which would let waiting threads through to closed handles on return.
  mutex_.lock();  // never unlocked
  // Calls the driver directly: this class's own Close would lock the mutex again and erase from
  // the list during the loop.
  for (FT_HANDLE handle : open_) driver_.Close(handle);
  open_.clear();
}

}  // namespace korvel::cli
