// The D2XX calls served by the vendor's ftd2xx.dll, which the adapter's driver package puts
// in the Windows system folder. The library is loaded at run time: when it is missing or
// lacks one of the calls, none of it is used and every call fails.
#pragma once

#include <memory>
#include <vector>

#include "adapter/d2xx.h"

namespace korvel {

// When the library cannot be used no adapter can ever be found, so a program says this once
// and ends with this status, before it looks for one.
constexpr int kNoVendorLibrary = 3;
constexpr char kNoVendorLibraryText[] =
    "ftd2xx.dll is missing or incomplete. It comes with the adapter's driver package from its "
    "vendor (FTDI's D2XX/VCP driver): install that package, then start KORVEL again.";

struct Ftd2xxEntryPoints;

class Ftd2xxLibrary final : public D2xxDriver {
 public:
  // Loads ftd2xx.dll by its name, so the system's search order applies.
  Ftd2xxLibrary();
  ~Ftd2xxLibrary() override;
  Ftd2xxLibrary(const Ftd2xxLibrary&) = delete;
  Ftd2xxLibrary& operator=(const Ftd2xxLibrary&) = delete;

  // True when the library was found with every call KORVEL makes.
  bool Usable() const { return entryPoints_ != nullptr; }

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

  // The names COM1 to COM255 that exist, asked of the object manager without opening any.
  int CountSerialPorts() override;
  // Waits on an event the library sets when a character has been received.
  FT_STATUS AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                          std::uint32_t milliseconds) override;

 private:
  // The event the library sets for an open handle when a character arrives (a HANDLE),
  // made at the handle's first wait and closed with the handle.
  struct ReceiveEvent {
    FT_HANDLE handle;
    void* event;
  };
  void* ReceiveEventOf(FT_HANDLE handle);

  void* module_ = nullptr;  // the library's HMODULE while it is usable
  std::unique_ptr<const Ftd2xxEntryPoints> entryPoints_;
  std::vector<ReceiveEvent> receiveEvents_;
};

}  // namespace korvel
