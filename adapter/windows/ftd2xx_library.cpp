#include "adapter/windows/ftd2xx_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace korvel {

// The library's calls as its programmer's guide gives them. ULONG and DWORD are 32 bits on
// Windows, so our std::uint32_t stands for FT_STATUS, DWORD and FT_DEVICE alike, and our
// FT_DEVICE_LIST_INFO_NODE has the library's layout.
static_assert(sizeof(DWORD) == sizeof(std::uint32_t) && sizeof(ULONG) == sizeof(FT_STATUS));
// Four 32-bit fields and a 16-byte serial number put Description at 4 * 4 + 16 = 32. The library
// fills an array of these nodes directly, so a shifted member would be read from the wrong bytes.
static_assert(offsetof(FT_DEVICE_LIST_INFO_NODE, Description) == 32 &&
              offsetof(FT_DEVICE_LIST_INFO_NODE, ftHandle) % sizeof(void*) == 0);

struct Ftd2xxEntryPoints {
  FT_STATUS(WINAPI* createDeviceInfoList)(std::uint32_t* numDevs);
  FT_STATUS(WINAPI* getDeviceInfoList)(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs);
  FT_STATUS(WINAPI* openEx)(void* arg, std::uint32_t flags, FT_HANDLE* handle);
  FT_STATUS(WINAPI* setFlowControl)
  (FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon, std::uint8_t xoff);
  FT_STATUS(WINAPI* setDataCharacteristics)
  (FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);
  FT_STATUS(WINAPI* setBaudRate)(FT_HANDLE handle, std::uint32_t baudRate);
  FT_STATUS(WINAPI* setLatencyTimer)(FT_HANDLE handle, std::uint8_t milliseconds);
  FT_STATUS(WINAPI* setChars)
  (FT_HANDLE handle, std::uint8_t eventChar, std::uint8_t eventCharEnabled, std::uint8_t errorChar,
   std::uint8_t errorCharEnabled);
  FT_STATUS(WINAPI* setBreakOn)(FT_HANDLE handle);
  FT_STATUS(WINAPI* setBreakOff)(FT_HANDLE handle);
  FT_STATUS(WINAPI* getStatus)
  (FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue, std::uint32_t* eventStatus);
  FT_STATUS(WINAPI* read)
  (FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned);
  // The library's declaration takes a non-const buffer; it does not write to it.
  FT_STATUS(WINAPI* write)
  (FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten);
  FT_STATUS(WINAPI* getDeviceInfo)
  (FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id, char* serialNumber, char* description,
   void* reserved);
  FT_STATUS(WINAPI* close)(FT_HANDLE handle);
  FT_STATUS(WINAPI* setEventNotification)(FT_HANDLE handle, std::uint32_t mask, void* param);
};

namespace {

constexpr const char* kLibraryName = "ftd2xx.dll";
// The highest number tried, included in the count's loop.
constexpr unsigned kLastComPort = 255;

// Looks up one call; false when the library does not export it.
template <typename Function>
bool Resolve(HMODULE module, const char* name, Function*& entry) {
  // A detour through the generic function pointer type keeps -Wcast-function-type quiet.
  entry = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  // A missing export leaves the entry null, so a table may be used only when all its lookups
  // succeeded.
  return entry != nullptr;
}

bool ResolveAll(HMODULE module, Ftd2xxEntryPoints& calls) {
  return Resolve(module, "FT_CreateDeviceInfoList", calls.createDeviceInfoList) &&
         Resolve(module, "FT_GetDeviceInfoList", calls.getDeviceInfoList) &&
         Resolve(module, "FT_OpenEx", calls.openEx) &&
         Resolve(module, "FT_SetFlowControl", calls.setFlowControl) &&
         Resolve(module, "FT_SetDataCharacteristics", calls.setDataCharacteristics) &&
         Resolve(module, "FT_SetBaudRate", calls.setBaudRate) &&
         Resolve(module, "FT_SetLatencyTimer", calls.setLatencyTimer) &&
         Resolve(module, "FT_SetChars", calls.setChars) &&
         Resolve(module, "FT_SetBreakOn", calls.setBreakOn) &&
         Resolve(module, "FT_SetBreakOff", calls.setBreakOff) &&
         Resolve(module, "FT_GetStatus", calls.getStatus) &&
         Resolve(module, "FT_Read", calls.read) && Resolve(module, "FT_Write", calls.write) &&
         Resolve(module, "FT_GetDeviceInfo", calls.getDeviceInfo) &&
         Resolve(module, "FT_Close", calls.close) &&
         Resolve(module, "FT_SetEventNotification", calls.setEventNotification);
}

}  // namespace

Ftd2xxLibrary::Ftd2xxLibrary() {
  HMODULE module = LoadLibraryA(kLibraryName);
  if (module == nullptr) return;
  // Filled in a local table first, so a lookup that fails halfway never makes Usable() true.
  auto calls = std::make_unique<Ftd2xxEntryPoints>();
  if (!ResolveAll(module, *calls)) {
    // Balances LoadLibraryA; the local table is freed on return and both members stay null.
    FreeLibrary(module);
    return;
  }
  module_ = module;
  entryPoints_ = std::move(calls);
}

Ftd2xxLibrary::~Ftd2xxLibrary() {
  for (const ReceiveEvent& event : receiveEvents_) CloseHandle(event.event);
  if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

void* Ftd2xxLibrary::ReceiveEventOf(FT_HANDLE handle) {
  for (const ReceiveEvent& event : receiveEvents_) {
    if (event.handle == handle) return event.event;
  }
  // Auto-reset: a wait consumes the arrivals before it, and the caller looks at the queue
  // after each wait, so an arrival it has read already costs one look at most.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  if (entryPoints_->setEventNotification(handle, FT_EVENT_RXCHAR, event) != FT_OK) {
    CloseHandle(event);
    return nullptr;
  }
  receiveEvents_.push_back({handle, event});
  return event;
}

// The pattern of all the forwarding calls: when the library is unusable, numDevs is not written,
// so the caller must check the status before reading it.
FT_STATUS Ftd2xxLibrary::CreateDeviceInfoList(std::uint32_t* numDevs) {
  return Usable() ? entryPoints_->createDeviceInfoList(numDevs) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  return Usable() ? entryPoints_->getDeviceInfoList(list, numDevs) : FT_OTHER_ERROR;
}

// What arg points to, or holds, depends on flags; neither is examined here.
FT_STATUS Ftd2xxLibrary::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  return Usable() ? entryPoints_->openEx(arg, flags, handle) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                        std::uint8_t xon, std::uint8_t xoff) {
  return Usable() ? entryPoints_->setFlowControl(handle, flowControl, xon, xoff) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
  return Usable() ? entryPoints_->setDataCharacteristics(handle, wordLength, stopBits, parity)
                  : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  return Usable() ? entryPoints_->setBaudRate(handle, baudRate) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  return Usable() ? entryPoints_->setLatencyTimer(handle, milliseconds) : FT_OTHER_ERROR;
}

// The four bytes are two pairs, each a character and then its enable flag. They share one type, so
// swapped arguments would compile unnoticed.
FT_STATUS Ftd2xxLibrary::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                  std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                                  std::uint8_t errorCharEnabled) {
  return Usable() ? entryPoints_->setChars(handle, eventChar, eventCharEnabled, errorChar,
                                           errorCharEnabled)
                  : FT_OTHER_ERROR;
}

// The break lasts until SetBreakOff; nothing here ends it after a time.
FT_STATUS Ftd2xxLibrary::SetBreakOn(FT_HANDLE handle) {
  return Usable() ? entryPoints_->setBreakOn(handle) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::SetBreakOff(FT_HANDLE handle) {
  return Usable() ? entryPoints_->setBreakOff(handle) : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                   std::uint32_t* eventStatus) {
  return Usable() ? entryPoints_->getStatus(handle, rxQueue, txQueue, eventStatus) : FT_OTHER_ERROR;
}

// FT_OK alone does not mean a full buffer: a read that times out can succeed with fewer bytes, so
// bytesReturned tells how many are valid.
FT_STATUS Ftd2xxLibrary::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                              std::uint32_t* bytesReturned) {
  return Usable() ? entryPoints_->read(handle, buffer, bytesToRead, bytesReturned) : FT_OTHER_ERROR;
}

// The cast only fits the library's non-const parameter; the caller's bytes are passed on without a
// copy.
FT_STATUS Ftd2xxLibrary::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                               std::uint32_t* bytesWritten) {
  return Usable()
             ? entryPoints_->write(handle, const_cast<void*>(buffer), bytesToWrite, bytesWritten)
             : FT_OTHER_ERROR;
}

// The two text buffers come without sizes, so the caller must make them large enough for the
// library's strings.
FT_STATUS Ftd2xxLibrary::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                       char* serialNumber, char* description, void* reserved) {
  return Usable()
             ? entryPoints_->getDeviceInfo(handle, type, id, serialNumber, description, reserved)
             : FT_OTHER_ERROR;
}

FT_STATUS Ftd2xxLibrary::Close(FT_HANDLE handle) {
  if (!Usable()) return FT_OTHER_ERROR;
  const FT_STATUS status = entryPoints_->close(handle);
  for (auto event = receiveEvents_.begin(); event != receiveEvents_.end(); ++event) {
    if (event->handle != handle) continue;
    CloseHandle(event->event);
    receiveEvents_.erase(event);
    break;
  }
  return status;
}

// One wake a wait: at a character's arrival (the library sets the event then) or the timeout.
FT_STATUS Ftd2xxLibrary::AwaitReceived(FT_HANDLE handle, std::uint32_t,
                                       std::uint32_t milliseconds) {
  if (!Usable()) return FT_OTHER_ERROR;
  void* event = ReceiveEventOf(handle);
  if (event == nullptr) return FT_OTHER_ERROR;
  return WaitForSingleObject(event, milliseconds) == WAIT_FAILED ? FT_OTHER_ERROR : FT_OK;
}

// With COM3 and COM7 present the result is 2: it is a count, not the highest number. Usable()
// plays no part.
int Ftd2xxLibrary::CountSerialPorts() {
  int count = 0;
  for (unsigned port = 1; port <= kLastComPort; ++port) {
    // Whether the name COMn exists, asked of the object manager: opening the port would raise
    // DTR on it, which resets a board another program talks to there.
    char name[16];
    char target[512];
    std::snprintf(name, sizeof name, "COM%u", port);
    // Zero means the lookup failed, as for a name that doesn't exist. The target text itself is
    // not used.
    if (QueryDosDeviceA(name, target, sizeof target) != 0) ++count;
  }
  return count;
}

}  // namespace korvel
