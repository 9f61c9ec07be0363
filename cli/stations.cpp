#include "cli/stations.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter/adapter.h"
#include "adapter/d2xx.h"
#include "cli/child_process.h"
#include "cli/console.h"
#include "session/session.h"
#include "status/status_log_changes.h"

namespace korvel::cli {
namespace {

constexpr int kListingPauseMs = 1000;
constexpr int kEndPollMs = 50;

struct Station {
  std::string serial;
  std::unique_ptr<ChildProcess> process;
  bool lastUpdateDone = false;
};

// The serial numbers of the FT232Rs attached now.
std::vector<std::string> AttachedAdapters() {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) return {};
  std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
  if (FT_GetDeviceInfoList(list.data(), &count) != FT_OK) return {};
  std::vector<std::string> serials;
  for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
    const FT_DEVICE_LIST_INFO_NODE& node = list[i];
    if (std::strncmp(node.Description, kAdapterDescription, sizeof node.Description) == 0 &&
        node.SerialNumber[0] != '\0') {
      serials.emplace_back(node.SerialNumber, strnlen(node.SerialNumber, sizeof node.SerialNumber));
    }
  }
  return serials;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A station's outcome lines as it prints them, after their time.
const std::string kDonePrinted = FormatStatusLogChange({StatusLogChangeKind::Add, kUpdateDoneLine});
const std::string kErrorPrinted =
    FormatStatusLogChange({StatusLogChangeKind::Add, kUpdateErrorLine});

class Stations {
 public:
  Stations(std::string program, std::vector<std::string> args)
      : program_(std::move(program)), args_(std::move(args)) {}

  // Starts a station for every adapter that has none yet.
  void StartNew() {
    const std::vector<std::string> serials = AttachedAdapters();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (const std::string& serial : serials) {
      bool known = false;
      for (const auto& station : stations_) known = known || station->serial == serial;
      if (!known) Start(serial);
    }
  }

  // True when there are stations and all of them have ended; `orNone` also when there are
  // none.
  bool AllEnded(bool orNone = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    int status = 0;
    for (const auto& station : stations_) {
      if (!station->process->Ended(&status)) return false;
    }
    return orNone || !stations_.empty();
  }

  // Stops every station, waits for them and ends the process.
  [[noreturn]] void End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const auto& station : stations_) station->process->Stop();
    }
    while (!AllEnded(true)) std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    for (const auto& station : stations_) done += station->lastUpdateDone;
    std::fflush(stdout);
    std::fprintf(stderr, "korvel-cli: %zu of %zu stations ended their last update done\n", done,
                 stations_.size());
    std::fflush(stderr);
    std::_Exit(!stations_.empty() && done == stations_.size() ? 0 : 1);
  }

 private:
  void Start(const std::string& serial) {
    auto station = std::make_unique<Station>();
    station->serial = serial;
    Station* raw = station.get();
    std::vector<std::string> args = args_;
    args.push_back("--adapter");
    args.push_back(serial);
    station->process = ChildProcess::Start(program_, args, [this, raw](const std::string& line) {
      std::lock_guard<std::mutex> lock(output_);
      if (EndsWith(line, kDonePrinted) || EndsWith(line, kErrorPrinted)) {
        raw->lastUpdateDone = EndsWith(line, kDonePrinted);
      }
      std::printf("%s: %s\n", raw->serial.c_str(), line.c_str());
      std::fflush(stdout);
    });
    if (!station->process) {
      std::fprintf(stderr, "korvel-cli: cannot start a station for adapter %s\n", serial.c_str());
      return;
    }
    std::fprintf(stderr, "korvel-cli: station for adapter %s started\n", serial.c_str());
    stations_.push_back(std::move(station));
  }

  const std::string program_;
  const std::vector<std::string> args_;
  std::mutex mutex_;   // the stations and stopping_
  std::mutex output_;  // one line at a time, and the outcome of each station
  std::vector<std::unique_ptr<Station>> stations_;
  bool stopping_ = false;
};

Stations* running = nullptr;

}  // namespace

void RunStations(const std::string& program, const std::vector<std::string>& stationArgs) {
  static Stations stations(program, stationArgs);
  running = &stations;
  CatchStopSignals([] { running->End(); });
  bool announced = false;
  for (;;) {
    stations.StartNew();
    if (stations.AllEnded()) stations.End();
    if (!announced && AttachedAdapters().empty()) {
      std::fprintf(stderr, "korvel-cli: waiting for an FT232R adapter\n");
      announced = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kListingPauseMs));
  }
}

}  // namespace korvel::cli
