#include "adapter/adapter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "adapter/descriptor_text.h"
#include "link/link_state.h"
#include "status/repeated_errors.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kListingAttempts = 10;
constexpr std::uint32_t kReannounceMs = 5000;
constexpr std::uint32_t kRetryPauseMs = 100;
constexpr std::uint32_t kBreakMs = 20;
constexpr std::uint8_t kLatencyTimerMs = 4;
constexpr std::uint8_t kEventChar = 13;

using DeviceList = std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[]>;

// A list that cannot be allocated ends the listing attempts: the open by description below
// does not need it. The library copies the list it built at the last count, so `count`
// records are always enough.
DeviceList AllocateDeviceList(std::uint32_t count) {
  return DeviceList(new (std::nothrow) FT_DEVICE_LIST_INFO_NODE[count]());
}

char chosenSerialNumber[kSerialNumberSize] = "";

// The chosen serial number is not among the adapters listed: the operator is told which
// are there, as the list shows them.
void SayChosenAdapterMissing(const FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t count) {
  std::string attached;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string serial(list[i].SerialNumber,
                             strnlen(list[i].SerialNumber, sizeof list[i].SerialNumber));
    if (serial == chosenSerialNumber) return;
    if (serial.empty()) continue;
    attached += (attached.empty() ? "" : ", ") + serial;
  }
  SayError((std::string("no FT232R with serial ") + chosenSerialNumber +
            "; attached: " + (attached.empty() ? "none" : attached))
               .c_str());
}

// One attempt; its errors are said through the pass OpenAdapter runs it in.
int TryOpenAdapter(int quiet) {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK) {
    SayError("Error USB adapter invalid");
    return kAdapterListFailed;
  }

  DeviceList list;
  if (count > 0) {
    list = AllocateDeviceList(count);
    for (int attempt = 0; attempt < kListingAttempts && list; ++attempt) {
      if (FT_GetDeviceInfoList(list.get(), &count) != FT_OK) {
        // The list holds nothing defined, so there is no first record to judge.
        SayError("Error FT_GetDeviceInfoList");
        list.reset();
        break;
      }
      if (count == 0 || list[0].ID != 0) break;
      CountComPorts();
      list.reset();
      FT_CreateDeviceInfoList(&count);
      list = AllocateDeviceList(count);
    }
  }

  char description[] = "FT232R USB UART";
  const bool bySerialNumber = chosenSerialNumber[0] != '\0';
  const FT_STATUS opened = FT_OpenEx(
      bySerialNumber ? chosenSerialNumber : description,
      bySerialNumber ? FT_OPEN_BY_SERIAL_NUMBER : FT_OPEN_BY_DESCRIPTION, &linkState.adapterHandle);
  if (opened != FT_OK) {
    linkState.adapterHandle = nullptr;
    if (bySerialNumber && opened == FT_DEVICE_NOT_FOUND && (list || count == 0)) {
      SayChosenAdapterMissing(list.get(), list ? count : 0);
    }
    // A cause said already tells more than the two lines.
    if (quiet != 1 && !ErrorMetInPass()) {
      AddLine("USB adapter connection - Failed");
      // Another program holds the adapter: plugging it in again would not help.
      AddLine(opened == FT_DEVICE_NOT_OPENED
                  ? "USB adapter in use by another program - close that program first"
                  : "Insert USB adapter please.");
    }
    return kAdapterNotOpened;
  }
  EndErrorPass(true);
  if (FT_SetFlowControl(linkState.adapterHandle, FT_FLOW_NONE, 0, 0) != FT_OK) {
    AddLine("Error FT_SetFlowControl Failed");
  }
  if (FT_SetDataCharacteristics(linkState.adapterHandle, FT_BITS_8, FT_STOP_BITS_1,
                                FT_PARITY_NONE) != FT_OK) {
    AddLine("Error FT_SetDataCharacteristics Failed");
  }
  if (FT_SetBaudRate(linkState.adapterHandle, kBaudRate) != FT_OK) {
    AddLine("Error FT_SetBaudRate Failed");
  }
  linkState.adapterLost = 0;
  AddLine("USB adapter o.k.");
  return kAdapterOpen;
}

}  // namespace

void ChooseAdapter(const char* serialNumber) {
  const std::string given = serialNumber ? serialNumber : "";
  const std::string shown = ShownSerialNumber(DescriptorTextOf(given).value_or(given));
  std::snprintf(chosenSerialNumber, sizeof chosenSerialNumber, "%s", shown.c_str());
}

const char* ChosenAdapter() {
  return chosenSerialNumber;
}

int OpenAdapter(int quiet) {
  if (linkState.adapterHandle != nullptr) {
    FT_Close(linkState.adapterHandle);
    linkState.adapterHandle = nullptr;
  }
  BeginErrorPass();
  const int result = TryOpenAdapter(quiet);
  // An open has ended the pass already, before its own lines.
  if (result != kAdapterOpen) EndErrorPass(false);
  return result;
}

void AcquireAdapter() {
  for (;;) {
    // A standing error stays in view, with no lines around it said again.
    if (!ErrorStanding()) Clear();
    if (OpenAdapter(0) == kAdapterOpen) return;
    const std::uint32_t t0 = TickCount();
    bool reopened = false;
    while (!reopened && static_cast<std::uint32_t>(TickCount() - t0) < kReannounceMs) {
      if (OpenAdapter(1) == kAdapterOpen) {
        reopened = true;  // start over on a fresh log, where the loud open stands alone
      } else {
        Pause(kRetryPauseMs);
      }
    }
  }
}

void ConfigureLink() {
  if (linkState.adapterHandle != nullptr &&
      FT_SetLatencyTimer(linkState.adapterHandle, kLatencyTimerMs) != FT_OK) {
    AddLine("\r\n FT_SetLatencyTimer Failed");
  }
  if (linkState.adapterHandle != nullptr &&
      FT_SetChars(linkState.adapterHandle, kEventChar, 1, 0, 0) != FT_OK) {
    AddLine("\r\n FT_SetChars Failed");
  }
}

void PulseBreak() {
  if (linkState.adapterHandle != nullptr) FT_SetBreakOn(linkState.adapterHandle);
  Pause(kBreakMs);
  if (linkState.adapterHandle != nullptr) FT_SetBreakOff(linkState.adapterHandle);
}

int CountComPorts() {
  D2xxDriver* driver = InstalledD2xxDriver();
  return driver ? driver->CountSerialPorts() : 0;
}

}  // namespace korvel
