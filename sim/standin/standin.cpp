// A stand-in for the vendor's ftd2xx.dll, for testing korvel.exe under Wine: the simulated
// FT232R adapter with a simulated bootloader plugged in, running in real time. Test-only;
// never shipped with the program.
//
// Set-up: ftd2xx-standin.txt beside the DLL, optional, one "key value" pair a line:
//   H, B, S, X, Y   the device's identity words (decimal, or hexadecimal with 0x)
//   echo            1 when the line returns every byte sent (the default), 0 when not
// Without the file the device is a SOLVAN_EN board below the release's firmware level.
//
// Report: ftd2xx-standin-report.txt beside the DLL, "key: value" lines telling what the
// adapter and the device saw and whether the device's flash holds the catalogue's image.
// It is rewritten whenever something new has happened, by replacing the file whole, so a
// reader never sees half of it.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "adapter/d2xx.h"
#include "catalogue/catalogue.h"
#include "sim/bootloader.h"
#include "sim/sim_adapter.h"
#include "sim/turnarounds.h"

namespace korvel::sim {
namespace {

constexpr const char* kConfigName = "ftd2xx-standin.txt";
constexpr const char* kReportName = "ftd2xx-standin-report.txt";

// The folder this DLL was loaded from, with its trailing backslash.
std::string ModuleFolder() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ModuleFolder), &module);
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

struct Setup {
  BootloaderConfig device;
  std::string ignored;  // keys that were not understood, for the report
};

Setup ReadSetup(const std::string& path) {
  Setup setup;
  setup.device.H = 0x0231;
  setup.device.B = 0x0204;
  setup.device.S = 0x0100;
  std::ifstream file(path);
  std::string key;
  std::string value;
  while (file >> key >> value) {
    char* end = nullptr;
    const auto number = static_cast<std::uint16_t>(std::strtoul(value.c_str(), &end, 0));
    if (end == value.c_str() || *end != '\0') {
      setup.ignored += (setup.ignored.empty() ? "" : " ") + key;
    } else if (key == "H") {
      setup.device.H = number;
    } else if (key == "B") {
      setup.device.B = number;
    } else if (key == "S") {
      setup.device.S = number;
    } else if (key == "X") {
      setup.device.X = number;
    } else if (key == "Y") {
      setup.device.Y = number;
    } else if (key == "echo") {
      setup.device.echo = number != 0;
    } else {
      setup.ignored += (setup.ignored.empty() ? "" : " ") + key;
    }
  }
  return setup;
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// One adapter with one device, created at the first call.
class StandIn {
 public:
  StandIn()
      : folder_(ModuleFolder()),
        setup_(ReadSetup(folder_ + kConfigName)),
        device_(std::make_shared<Bootloader>(setup_.device)),
        now_(RealTime()),
        adapter_(now_) {
    adapter_.PlugDeviceAt(device_, 0, setup_.device.echo);
  }

  // Serves one call and brings the report up to date.
  template <typename Call>
  FT_STATUS Serve(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    const FT_STATUS status = call(adapter_);
    const auto seen = std::make_pair(adapter_.Events().size(), device_->RequestsHeard());
    if (seen != reported_) {
      reported_ = seen;
      WriteReport();
    }
    // A write has put new events on the line for the notifier to wait for.
    SetEvent(lineChanged_);
    return status;
  }

  // From now on `event` is set whenever the receive queue of `handle` has grown.
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, void* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t rx = 0;
    std::uint32_t tx = 0;
    std::uint32_t events = 0;
    const FT_STATUS status = adapter_.GetStatus(handle, &rx, &tx, &events);
    if (status != FT_OK) return status;
    notified_ = handle;
    event_ = (mask & FT_EVENT_RXCHAR) != 0 ? event : nullptr;
    if (!notifying_) {
      // One thread for every handle, until the process ends: the stand-in is never destroyed.
      notifying_ = true;
      std::thread([this] { Notify(); }).detach();
    }
    SetEvent(lineChanged_);
    return FT_OK;
  }

 private:
  // Nothing else runs the simulation between calls: this thread brings the line up to the end
  // of each burst of bytes as it comes due and sets the event when bytes have arrived. A
  // program that waits on the event wakes once a reply has come whole, as on a pseudo-terminal.
  void Notify() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint32_t queuedBefore = 0;
    for (;;) {
      std::uint32_t rx = 0;
      std::uint32_t tx = 0;
      std::uint32_t events = 0;
      if (adapter_.GetStatus(notified_, &rx, &tx, &events) != FT_OK) rx = 0;
      if (rx > queuedBefore && event_ != nullptr) SetEvent(event_);
      queuedBefore = rx;
      const std::optional<SimTime> end = adapter_.EndOfNextLineBurst();
      if (end && *end <= now_()) continue;
      lock.unlock();
      AwaitLineChangeUntil(end);
      lock.lock();
    }
  }

  // Waits until `end` (for good when none), or until a call has put new events on the line.
  // A wait under Wine takes a millisecond more than asked: whole milliseconds rounded down
  // come first, and the rest is spent handing the processor on.
  void AwaitLineChangeUntil(std::optional<SimTime> end) {
    if (!end) {
      WaitForSingleObject(lineChanged_, INFINITE);
      return;
    }
    for (SimTime now = now_(); now < *end; now = now_()) {
      const SimTime wholeMs = (*end - now) / kNsPerMs;
      if (WaitForSingleObject(lineChanged_, wholeMs > 1 ? static_cast<DWORD>(wholeMs - 1) : 0) ==
          WAIT_OBJECT_0) {
        return;
      }
      if (wholeMs <= 1) SwitchToThread();
    }
  }

  std::string Report() const {
    std::map<SimEventKind, int> counts;
    std::map<std::string, std::uint32_t> settings;
    for (const SimEvent& event : adapter_.Events()) {
      ++counts[event.kind];
      if (event.kind == SimEventKind::Setting) settings[event.text] = event.value;
    }
    const BootloaderConfig& device = setup_.device;
    std::ostringstream report;
    report << "device: H:" << Hex(device.H, 4) << " B:" << Hex(device.B, 4)
           << " S:" << Hex(device.S, 4) << " X:" << device.X << " Y:" << device.Y
           << " echo:" << device.echo << '\n';
    if (!setup_.ignored.empty()) report << "ignored settings: " << setup_.ignored << '\n';
    report << "opens: " << counts[SimEventKind::Open] << '\n'
           << "closes: " << counts[SimEventKind::Close] << '\n'
           << "breaks: " << counts[SimEventKind::BreakOn] << '\n'
           << "writes: " << counts[SimEventKind::Write] << '\n'
           << "bytes written: " << adapter_.BytesWritten() << '\n'
           << "bytes read: " << adapter_.BytesRead() << '\n';
    for (const auto& [name, value] : settings) {
      report << name << ": 0x" << Hex(value, 1) << '\n';
    }
    report << "requests: " << device_->RequestsHeard() << '\n'
           << "firmware level: " << Hex(device_->FirmwareLevel(), 4) << '\n'
           << "flash: " << FlashCheckName(device_->CheckFlash(BuiltInCatalogue())) << '\n';
    const Lateness late = ReplyLateness(adapter_.Turnarounds());
    report << "reply read late: median " << late.medianMs << " ms, 99th percentile " << late.p99Ms
           << " ms\n";
    return report.str();
  }

  void WriteReport() const {
    const std::string path = folder_ + kReportName;
    const std::string partial = path + ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file << Report();
    }
    MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  std::mutex mutex_;
  std::string folder_;
  Setup setup_;
  std::shared_ptr<Bootloader> device_;
  TimeSource now_;
  SimAdapter adapter_;
  std::pair<std::size_t, std::uint64_t> reported_{0, 0};
  // Set when a call may have put new events on the line; auto-reset.
  HANDLE lineChanged_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  bool notifying_ = false;
  FT_HANDLE notified_ = nullptr;
  void* event_ = nullptr;  // the caller's HANDLE
};

StandIn& TheStandIn() {
  // Never destroyed, so that its notifier never outlives it.
  static StandIn* standIn = new StandIn;
  return *standIn;
}

template <typename Call>
FT_STATUS Serve(Call call) {
  return TheStandIn().Serve(call);
}

}  // namespace
}  // namespace korvel::sim

// The exports, named FT_... by ftd2xx.def: the C++ declarations of adapter/d2xx.h hold
// those names in this program, so the functions here carry other ones.
using korvel::sim::Serve;
using korvel::sim::SimAdapter;

extern "C" {

FT_STATUS WINAPI StandInCreateDeviceInfoList(std::uint32_t* numDevs) {
  return Serve([&](SimAdapter& a) { return a.CreateDeviceInfoList(numDevs); });
}
FT_STATUS WINAPI StandInGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  return Serve([&](SimAdapter& a) { return a.GetDeviceInfoList(list, numDevs); });
}
FT_STATUS WINAPI StandInOpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  return Serve([&](SimAdapter& a) { return a.OpenEx(arg, flags, handle); });
}
FT_STATUS WINAPI StandInSetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                       std::uint8_t xon, std::uint8_t xoff) {
  return Serve([&](SimAdapter& a) { return a.SetFlowControl(handle, flowControl, xon, xoff); });
}
FT_STATUS WINAPI StandInSetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                               std::uint8_t stopBits, std::uint8_t parity) {
  return Serve([&](SimAdapter& a) {
    return a.SetDataCharacteristics(handle, wordLength, stopBits, parity);
  });
}
FT_STATUS WINAPI StandInSetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  return Serve([&](SimAdapter& a) { return a.SetBaudRate(handle, baudRate); });
}
FT_STATUS WINAPI StandInSetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  return Serve([&](SimAdapter& a) { return a.SetLatencyTimer(handle, milliseconds); });
}
FT_STATUS WINAPI StandInSetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                 std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                                 std::uint8_t errorCharEnabled) {
  return Serve([&](SimAdapter& a) {
    return a.SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
  });
}
FT_STATUS WINAPI StandInSetBreakOn(FT_HANDLE handle) {
  return Serve([&](SimAdapter& a) { return a.SetBreakOn(handle); });
}
FT_STATUS WINAPI StandInSetBreakOff(FT_HANDLE handle) {
  return Serve([&](SimAdapter& a) { return a.SetBreakOff(handle); });
}
FT_STATUS WINAPI StandInGetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                  std::uint32_t* eventStatus) {
  return Serve([&](SimAdapter& a) { return a.GetStatus(handle, rxQueue, txQueue, eventStatus); });
}
FT_STATUS WINAPI StandInRead(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                             std::uint32_t* bytesReturned) {
  return Serve([&](SimAdapter& a) { return a.Read(handle, buffer, bytesToRead, bytesReturned); });
}
FT_STATUS WINAPI StandInWrite(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                              std::uint32_t* bytesWritten) {
  return Serve([&](SimAdapter& a) { return a.Write(handle, buffer, bytesToWrite, bytesWritten); });
}
FT_STATUS WINAPI StandInGetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                      char* serialNumber, char* description, void* reserved) {
  return Serve([&](SimAdapter& a) {
    return a.GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
  });
}
FT_STATUS WINAPI StandInSetEventNotification(FT_HANDLE handle, std::uint32_t mask, void* event) {
  return korvel::sim::TheStandIn().SetEventNotification(handle, mask, event);
}
FT_STATUS WINAPI StandInClose(FT_HANDLE handle) {
  return Serve([&](SimAdapter& a) { return a.Close(handle); });
}

}  // extern "C"
