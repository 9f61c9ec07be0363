#include "adapter/guarded_driver.h"

#include <algorithm>
#include <thread>

namespace korvel {

using Lock = std::lock_guard<std::mutex>;

std::unique_lock<std::mutex> GuardedDriver::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closed_) return lock;
  lock.unlock();
  if (atHold_ != nullptr) atHold_();
  held_ = true;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

FT_STATUS GuardedDriver::CreateDeviceInfoList(std::uint32_t* numDevs) {
  const auto lock = Enter();
  return driver_.CreateDeviceInfoList(numDevs);
}

FT_STATUS GuardedDriver::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  const auto lock = Enter();
  return driver_.GetDeviceInfoList(list, numDevs);
}

FT_STATUS GuardedDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  const auto lock = Enter();
  const FT_STATUS status = driver_.OpenEx(arg, flags, handle);
  if (status == FT_OK) open_.push_back(*handle);
  return status;
}

FT_STATUS GuardedDriver::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                        std::uint8_t xon, std::uint8_t xoff) {
  const auto lock = Enter();
  return driver_.SetFlowControl(handle, flowControl, xon, xoff);
}

FT_STATUS GuardedDriver::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
  const auto lock = Enter();
  return driver_.SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS GuardedDriver::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  const auto lock = Enter();
  return driver_.SetBaudRate(handle, baudRate);
}

FT_STATUS GuardedDriver::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  const auto lock = Enter();
  return driver_.SetLatencyTimer(handle, milliseconds);
}

FT_STATUS GuardedDriver::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                  std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                                  std::uint8_t errorCharEnabled) {
  const auto lock = Enter();
  return driver_.SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
}

FT_STATUS GuardedDriver::SetBreakOn(FT_HANDLE handle) {
  const auto lock = Enter();
  return driver_.SetBreakOn(handle);
}

FT_STATUS GuardedDriver::SetBreakOff(FT_HANDLE handle) {
  const auto lock = Enter();
  return driver_.SetBreakOff(handle);
}

FT_STATUS GuardedDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                   std::uint32_t* eventStatus) {
  const auto lock = Enter();
  return driver_.GetStatus(handle, rxQueue, txQueue, eventStatus);
}

FT_STATUS GuardedDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                              std::uint32_t* bytesReturned) {
  const auto lock = Enter();
  return driver_.Read(handle, buffer, bytesToRead, bytesReturned);
}

FT_STATUS GuardedDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                               std::uint32_t* bytesWritten) {
  const auto lock = Enter();
  return driver_.Write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS GuardedDriver::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                       char* serialNumber, char* description, void* reserved) {
  const auto lock = Enter();
  return driver_.GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
}

FT_STATUS GuardedDriver::Close(FT_HANDLE handle) {
  const auto lock = Enter();
  const FT_STATUS status = driver_.Close(handle);
  open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end());
  return status;
}

int GuardedDriver::CountSerialPorts() {
  const auto lock = Enter();
  return driver_.CountSerialPorts();
}

FT_STATUS GuardedDriver::AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                                       std::uint32_t milliseconds) {
  const auto lock = Enter();
  // Never longer than the protocol's own pause under the lock, which CloseForExit waits for;
  // the caller waits again for the rest.
  return driver_.AwaitReceived(handle, bytes, std::min(milliseconds, kLongestHeldWaitMs));
}

void GuardedDriver::CloseForExit() {
  Lock lock(mutex_);
  closed_ = true;
  for (FT_HANDLE handle : open_) driver_.Close(handle);
  open_.clear();
}

void GuardedDriver::AwaitHold(bool (*stillWanted)()) {
  const auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
  while (!held_ && stillWanted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace korvel
