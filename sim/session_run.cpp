#include "sim/session_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "catalogue/catalogue.h"
#include "session/process_state.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "sim/frame_format.h"
#include "sim/sim_adapter.h"
#include "sim/turnarounds.h"
#include "status/status_log.h"
#include "status/status_log_changes.h"

namespace korvel::sim {
namespace {

// The operator plugs the next device in this long after the worker starts looking for one.
constexpr std::uint64_t kNextDeviceDelayMs = 1000;

constexpr char kSearching[] = "Device searching...";
constexpr char kNotDetected[] = "Device not detected.";
constexpr char kInsertAdapter[] = "Insert USB adapter please.";
constexpr char kProgressStart[] = "Programming, please wait (  0%)";
constexpr char kProgressEnd[] = "Programming, please wait (100%)";

// The lines that tell a session's result before the error line; none of them means 2.
struct ResultLine {
  const char* text;
  int result;
};
constexpr ResultLine kResultLines[] = {
    {"Error_GetDeviceInfo !!!", kSessionNoIdentity},  {kBridgeUnknownLine, kSessionBridgeUnknown},
    {"Error: No update data found", kSessionNoImage}, {"Device is up to date", kSessionUpToDate},
    {"Error_flash_prog_1 !!!", kSessionRecordFailed},
};

std::string FormatMs(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

// Virtual time that stops where the run ends: the pause that would cross the limit ends the
// run at the limit.
class VirtualRunClock final : public VirtualClock {
 public:
  VirtualRunClock(std::uint64_t limitMs, std::function<void()> atLimit)
      : limitMs_(limitMs), atLimit_(std::move(atLimit)) {}
  void Pause(std::uint32_t milliseconds) override {
    const std::uint64_t left = limitMs_ - ElapsedMs();
    if (milliseconds < left) return VirtualClock::Pause(milliseconds);
    VirtualClock::Pause(static_cast<std::uint32_t>(left));
    atLimit_();
  }

 private:
  std::uint64_t limitMs_;
  std::function<void()> atLimit_;
};

// True time from the moment the run starts; the run ends at the first pause past the limit.
class RealRunClock final : public Clock {
 public:
  RealRunClock(std::uint64_t limitMs, std::function<void()> atLimit)
      : now_(RealTime()), limitMs_(limitMs), atLimit_(std::move(atLimit)) {}
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(now_() / kNsPerMs); }
  void Pause(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (now_() >= limitMs_ * kNsPerMs) atLimit_();
  }
  const TimeSource& Source() const { return now_; }

 private:
  TimeSource now_;
  std::uint64_t limitMs_;
  std::function<void()> atLimit_;
};

// One run: the operator and the observer in one. Everything but Start and AwaitEnd runs on
// the worker thread, inside the calls the worker makes through the seams.
class Run final : public OperatorHooks, public SessionObserver {
 public:
  Run(const SessionOptions& options, std::ostream& out) : options_(options), out_(out) {
    auto atLimit = [this] { Finish(true); };
    if (options.realTime) {
      realClock_ = std::make_unique<RealRunClock>(options.maxMs, atLimit);
      clock_ = realClock_.get();
      adapter_ = std::make_unique<SimAdapter>(realClock_->Source());
    } else {
      virtualClock_ = std::make_unique<VirtualRunClock>(options.maxMs, atLimit);
      clock_ = virtualClock_.get();
      adapter_ = std::make_unique<SimAdapter>(VirtualTime(*virtualClock_));
    }
    for (const std::optional<BootloaderConfig>& config : options.devices) {
      devices_.push_back(config ? std::make_shared<Bootloader>(*config) : nullptr);
    }
    report_.outcomes.assign(devices_.size(), -1);
    report_.link.assign(devices_.size(), LinkHealth{});
    adapter_->SetAttached(options.adapter);
    // The first device is in when the program starts.
    if (options.adapter) PlugNextDevice(0);
  }

  void Start() {
    InstallOperatorHooks(nullptr);
    ResetProcessState();
    logChanges_ = StatusLogChanges(statusLog.State());
    InstallClock(clock_);
    InstallD2xxDriver(adapter_.get());
    InstallOperatorHooks(this);
    InstallSessionObserver(this);
    worker_ = std::thread([this] {
      WorkerMain(nullptr);
      Finish(false);
    });
  }

  // Waits until the run is over and leaves the program as it found it. Returns the report;
  // the run may be deleted afterwards only when the worker has ended.
  SessionReport AwaitEnd() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait(lock, [this] { return finished_; });
    }
    InstallSessionObserver(nullptr);
    InstallOperatorHooks(nullptr);
    InstallD2xxDriver(nullptr);
    InstallClock(nullptr);
    if (report_.workerEnded) {
      worker_.join();
    } else {
      worker_.detach();
    }
    return report_;
  }

  void RequestRepaint() override { ObserveLog(); }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char* text, const char* caption,
                                  MessageBoxKind kind) override {
    MessageBoxAnswer answer = MessageBoxAnswer::Ok;
    if (kind == MessageBoxKind::Question) {
      answer = nextAnswer_ < options_.answers.size() ? options_.answers[nextAnswer_++]
                                                     : MessageBoxAnswer::No;
    }
    Print(FormatMessageBox(text, caption, kind, answer));
    PullDevice();
    return answer;
  }

  // The session ends with the device it met still the current one: the next is plugged in
  // only once the worker searches again.
  void OnSessionEnd(const SessionFacts& facts) override {
    if (currentDevice_ < 0) return;
    LinkHealth& sum = report_.link[currentDevice_];
    for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
      RequestCounts& to = sum.kinds[kind];
      const RequestCounts& from = facts.link.kinds[kind];
      to.exchanges += from.exchanges;
      to.retries += from.retries;
      to.badReplies += from.badReplies;
      to.missingReplies += from.missingReplies;
      to.echoMismatches += from.echoMismatches;
      to.breaks += from.breaks;
      to.bytesSent += from.bytesSent;
      to.bytesReceived += from.bytesReceived;
      to.longestWaitMs = std::max(to.longestWaitMs, from.longestWaitMs);
    }
  }

 private:
  // Work and wire counters at one moment, for the ideal time of what lies between two.
  struct Mark {
    double atMs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t exchanges = 0;
    std::uint64_t retries = 0;
    SimTime deviceBusyNs = 0;
  };

  double NowMs() const {
    if (realClock_) return static_cast<double>(realClock_->Source()()) / kNsPerMs;
    return static_cast<double>(virtualClock_->ElapsedMs());
  }
  SimTime NowNs() const {
    if (realClock_) return realClock_->Source()();
    return virtualClock_->ElapsedMs() * kNsPerMs;
  }

  void Print(const std::string& text) {
    out_ << '[' << static_cast<std::uint64_t>(NowMs()) << "] " << text << std::endl;
  }

  void ObserveLog() {
    const StatusLogChange change = logChanges_.Next(statusLog.State());
    Print(FormatStatusLogChange(change));
    switch (change.kind) {
      case StatusLogChangeKind::Clear:
        return OnClear();
      case StatusLogChangeKind::Add:
        return OnAdd(change.text);
      case StatusLogChangeKind::Live:
        return OnLive(change.text);
    }
  }

  void OnClear() {
    // A clear while the adapter is sought belongs to the same session; one after the search
    // began, with no result line yet, ends the session with result 1.
    if (sessionOpen_ && searched_) EndSession(kSessionNoDevice);
    if (!sessionOpen_) {
      sessionOpen_ = true;
      searched_ = false;
      pendingResult_ = kSessionNoFinalReply;
      ++report_.sessions;
    }
  }

  void OnAdd(const std::string& text) {
    static const std::regex versionLine(R"(\S+ ver\. [0-9A-F]{2}\.[0-9A-F]{2})");
    for (const ResultLine& line : kResultLines) {
      if (text == line.text) pendingResult_ = line.result;
    }
    if (std::regex_match(text, versionLine)) imageLine_ = text;
    if (text == kSearching) {
      searched_ = true;
      // A device that fell out by itself is taken as handled: the next one is at hand.
      if (DeviceFellOut()) PullDevice();
      if (plugPending_) {
        PlugNextDevice(NowNs() + kNextDeviceDelayMs * kNsPerMs);
      } else if (AllDevicesHandled()) {
        Finish(true);
      }
    } else if (text == kNotDetected && currentDevice_ >= 0 && !devices_[currentDevice_]) {
      PullDevice();  // the turn without a device is over
    } else if (text == kUpdateErrorLine) {
      EndSession(pendingResult_);
      PullDevice();
    } else if (text == kUpdateDoneLine) {
      EndSession(kSessionDone);
    } else if (text == kInsertAdapter && !options_.adapter) {
      Finish(true);  // no adapter will ever come
    }
  }

  void OnLive(const std::string& text) {
    if (text == kProgressStart && !programming_) {
      programming_ = true;
      programmingStart_ = TakeMark();
    } else if (text == kProgressEnd && programming_) {
      programming_ = false;
      const Mark end = TakeMark();
      ImageTiming timing;
      timing.image = imageLine_;
      timing.programmingMs = end.atMs - programmingStart_.atMs;
      timing.idealMs =
          static_cast<double>((end.bytes - programmingStart_.bytes) * kByteTimeNs +
                              (end.deviceBusyNs - programmingStart_.deviceBusyNs)) /
              kNsPerMs +
          kExchangePauseMs * static_cast<double>(end.exchanges - programmingStart_.exchanges) +
          kFailedAttemptPauseMs * static_cast<double>(end.retries - programmingStart_.retries);
      report_.timings.push_back(timing);
      if (options_.realTime) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f", timing.Ratio());
        Print("timing " + timing.image + " | programming-ms=" + FormatMs(timing.programmingMs) +
              " ideal-ms=" + FormatMs(timing.idealMs) + " ratio=" + ratio);
      }
    }
  }

  void EndSession(int result) {
    if (!sessionOpen_) return;
    report_.results.push_back(result);
    // The device in use is the one the session met: the next is plugged only once it searches.
    if (currentDevice_ >= 0) report_.outcomes[currentDevice_] = result;
    sessionOpen_ = false;
    programming_ = false;
  }

  // The operator pulls the device in use, once, and has the next one at hand.
  void PullDevice() {
    if (currentDevice_ < 0 || currentHandled_) return;
    if (devices_[currentDevice_]) adapter_->UnplugDeviceAt(NowNs());
    currentHandled_ = true;
    plugPending_ = nextDevice_ < devices_.size();
  }

  void PlugNextDevice(SimTime at) {
    plugPending_ = false;
    if (nextDevice_ >= devices_.size()) return;
    if (devices_[nextDevice_]) {
      adapter_->PlugDeviceAt(devices_[nextDevice_], at, options_.devices[nextDevice_]->echo);
    }
    currentDevice_ = static_cast<int>(nextDevice_++);
    currentHandled_ = false;
  }

  bool DeviceFellOut() const {
    if (currentDevice_ < 0 || currentHandled_ || !devices_[currentDevice_]) return false;
    const std::vector<SimEvent>& events = adapter_->Events();
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      if (event->kind == SimEventKind::DevicePlugged) return false;
      if (event->kind == SimEventKind::DeviceUnplugged) return true;
    }
    return false;
  }

  bool AllDevicesHandled() const {
    return nextDevice_ == devices_.size() && !plugPending_ &&
           (currentDevice_ < 0 || currentHandled_);
  }

  // Counts the requests written since the last count; a request written again right after
  // itself is the retry of a failed attempt.
  void CountWrites() {
    const std::vector<SimEvent>& events = adapter_->Events();
    for (; eventsCounted_ < events.size(); ++eventsCounted_) {
      const SimEvent& event = events[eventsCounted_];
      if (event.kind != SimEventKind::Write ||
          std::equal(event.bytes.begin(), event.bytes.end(), kPresenceProbe.begin(),
                     kPresenceProbe.end())) {
        continue;
      }
      ++exchanges_;
      if (event.bytes == lastRequest_) ++retries_;
      lastRequest_ = event.bytes;
    }
  }

  Mark TakeMark() {
    CountWrites();
    Mark mark;
    mark.atMs = NowMs();
    mark.bytes = adapter_->BytesWritten() + adapter_->BytesFromDevice();
    mark.exchanges = exchanges_;
    mark.retries = retries_;
    for (const auto& device : devices_) {
      if (!device) continue;
      mark.deviceBusyNs += device->BusyTimeNs();
      if (const Bootloader* inner = device->Inner()) mark.deviceBusyNs += inner->BusyTimeNs();
    }
    return mark;
  }

  // Ends the run; a worker that has not ended by itself stays here for good.
  void Finish(bool park) {
    CountWrites();
    report_.exchanges = exchanges_;
    report_.bytesOut = adapter_->BytesWritten();
    report_.bytesIn = adapter_->BytesRead();
    const FirmwareCatalogue& catalogue = ActiveCatalogue();
    for (const auto& device : devices_) {
      if (!device) {
        for (auto* field : {&report_.flash, &report_.held, &report_.bridgeReplies}) {
          field->emplace_back("-");
        }
        report_.injected.emplace_back();
        continue;
      }
      ReplyFaultCounts injected = device->Faults();
      std::string flash = FlashCheckName(device->CheckFlash(catalogue));
      std::string held = device->HoldsImage(catalogue) ? "yes" : "no";
      std::string bridgeReplies = "-";
      if (const Bootloader* inner = device->Inner()) {
        flash += std::string("/") + FlashCheckName(inner->CheckFlash(catalogue));
        held += inner->HoldsImage(catalogue) ? "/yes" : "/no";
        bridgeReplies = std::to_string(device->IntactBridgeReplies()) + "/" +
                        std::to_string(device->BridgeReplies());
        for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
          injected[kind].corrupted += inner->Faults()[kind].corrupted;
          injected[kind].refused += inner->Faults()[kind].refused;
          injected[kind].unanswered += inner->Faults()[kind].unanswered;
          injected[kind].delayed += inner->Faults()[kind].delayed;
        }
      }
      report_.injected.push_back(injected);
      report_.flash.push_back(flash);
      report_.held.push_back(held);
      report_.bridgeReplies.push_back(bridgeReplies);
    }
    report_.elapsedMs = static_cast<std::uint64_t>(NowMs());
    for (const StatusLine& line : statusLog.CopyLines()) report_.finalLog.emplace_back(line.data());
    report_.workerEnded = !park;

    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = true;
    ended_.notify_all();
    if (park) ended_.wait(lock, [] { return false; });
  }

  const SessionOptions options_;
  std::ostream& out_;
  std::unique_ptr<VirtualRunClock> virtualClock_;
  std::unique_ptr<RealRunClock> realClock_;
  Clock* clock_ = nullptr;
  std::unique_ptr<SimAdapter> adapter_;
  std::vector<std::shared_ptr<Bootloader>> devices_;
  std::thread worker_;

  // The operator.
  std::size_t nextAnswer_ = 0;
  std::size_t nextDevice_ = 0;
  int currentDevice_ = -1;
  bool currentHandled_ = false;
  bool plugPending_ = false;

  // The log as last seen, and what it told so far.
  StatusLogChanges logChanges_;
  bool sessionOpen_ = false;
  bool searched_ = false;
  int pendingResult_ = kSessionNoFinalReply;
  std::string imageLine_;
  bool programming_ = false;
  Mark programmingStart_;

  std::size_t eventsCounted_ = 0;
  std::uint64_t exchanges_ = 0;
  std::uint64_t retries_ = 0;
  std::vector<std::uint8_t> lastRequest_;

  SessionReport report_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool finished_ = false;
};
}  // namespace

SessionReport RunSimulatedSession(const SessionOptions& options, std::ostream& out) {
  // A parked worker keeps using its run, so such a run is never freed.
  auto* run = new Run(options, out);
  run->Start();
  SessionReport report = run->AwaitEnd();
  if (report.workerEnded) delete run;
  return report;
}
std::string FormatSummary(const SessionReport& report) {
  auto join = [](const auto& items) {
    std::ostringstream text;
    for (std::size_t i = 0; i < items.size(); ++i) text << (i ? "," : "") << items[i];
    return text.str();
  };
  std::ostringstream summary;
  // held: whether each device holds its image; outcomes: the result each device left with.
  summary << "summary: sessions=" << report.sessions << " results=" << join(report.results)
          << " exchanges=" << report.exchanges << " bytes-out=" << report.bytesOut
          << " bytes-in=" << report.bytesIn << " flash=" << join(report.flash)
          << " held=" << join(report.held) << " outcomes=" << join(report.outcomes)
          << " bridge-replies=" << join(report.bridgeReplies) << " elapsed-ms=" << report.elapsedMs;
  return summary.str();
}
std::string FormatLinkLines(const SessionReport& report) {
  std::ostringstream lines;
  for (std::size_t device = 0; device < report.link.size(); ++device) {
    for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
      const RequestCounts& c = report.link[device].kinds[kind];
      lines << "link: device=" << device + 1
            << " kind=" << RequestKindName(static_cast<RequestKind>(kind))
            << " exchanges=" << c.exchanges << " retries=" << c.retries << " bad=" << c.badReplies
            << " missing=" << c.missingReplies << " echo-mismatches=" << c.echoMismatches
            << " breaks=" << c.breaks << " bytes-out=" << c.bytesSent
            << " bytes-in=" << c.bytesReceived << " longest-wait-ms=" << c.longestWaitMs
            << " | injected";
      if (const auto& injected = report.injected[device]) {
        const ReplyFaults& f = (*injected)[kind];
        lines << " corrupted=" << f.corrupted << " refused=" << f.refused
              << " unanswered=" << f.unanswered << " delayed=" << f.delayed;
      } else {
        lines << " -";
      }
      lines << '\n';
    }
  }
  return lines.str();
}
int SessionCommand(const SessionOptions& options, std::ostream& out) {
  const SessionReport report = RunSimulatedSession(options, out);
  out << FormatSummary(report) << '\n' << FormatLinkLines(report) << std::flush;
  return 0;
}
}  // namespace korvel::sim
