#include "sim/device_bench.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "catalogue/catalogue.h"
#include "sim/frame_format.h"

namespace korvel::sim {
namespace {

// KORVEL is silent for 2000 ms after "Update error. Try again please." before it probes for
// the device's removal; no other silence of its ends in a probe.
constexpr std::uint64_t kErrorSilenceNs = 1900 * kNsPerMs;
constexpr std::uint64_t kReplugDelayNs = 1000 * kNsPerMs;
constexpr std::size_t kChunk = 4096;

std::string FlashOf(const Bootloader& device) {
  std::string flash = FlashCheckName(device.CheckFlash(ActiveCatalogue()));
  if (const Bootloader* inner = device.Inner()) {
    flash += "/";
    flash += FlashCheckName(inner->CheckFlash(ActiveCatalogue()));
  }
  return flash;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

DeviceBench::DeviceBench(ServeOptions options, EventSink event)
    : options_(std::move(options)), event_(std::move(event)) {}

void DeviceBench::Start(std::uint64_t nowNs) {
  line_.SetPlugObserver([this](SimTime at, bool plugged) {
    devicePlugged_ = plugged;
    event_(at, "device " + std::to_string(devices_.size()) + (plugged ? " plugged in" : " out"));
  });
  if (!options_.devices.empty()) PlugNext(nowNs);
}

void DeviceBench::Pass(std::uint64_t nowNs, std::vector<std::uint8_t>* toPc) {
  if (plugNextAtNs_ != 0 && nowNs >= plugNextAtNs_) PlugNext(plugNextAtNs_);
  line_.Advance(nowNs);
  // Told once, so that a test stops a program in the middle of writing a device.
  if (!writingTold_ && !devices_.empty() && devices_.back()->FlashWritten()) {
    writingTold_ = true;
    event_(nowNs, "device " + std::to_string(devices_.size()) + " being written");
  }
  std::uint8_t bytes[kChunk];
  while (line_.Queued() > 0) {
    const std::size_t count = line_.Read(bytes, sizeof bytes);
    toPc->insert(toPc->end(), bytes, bytes + count);
  }
}

void DeviceBench::FromPc(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowNs) {
  const bool probe = count >= kPresenceProbe.size() &&
                     std::equal(kPresenceProbe.begin(), kPresenceProbe.end(), bytes);
  if (probe && nowNs - lastPcWriteNs_ >= kErrorSilenceNs) OperatorSwaps(nowNs);
  line_.Write(bytes, count, nowNs);
  lastPcWriteNs_ = nowNs;
  bytesFromPc_ += count;
}

void DeviceBench::Break(std::uint64_t startNs, std::uint64_t endNs) {
  line_.Break(startNs, endNs);
}

void DeviceBench::PortClosed(std::uint64_t nowNs) {
  OperatorSwaps(nowNs);
}

// Only once KORVEL has talked to the device: a device that was never asked anything stays
// in until its turn comes.
void DeviceBench::OperatorSwaps(std::uint64_t nowNs) {
  if (devices_.empty() || swapped_ || devices_.back()->RequestsHeard() == 0) return;
  swapped_ = true;
  if (devicePlugged_) line_.UnplugDevice(nowNs);
  line_.Advance(nowNs);
  if (devices_.size() < options_.devices.size()) plugNextAtNs_ = nowNs + kReplugDelayNs;
}

void DeviceBench::PlugNext(std::uint64_t nowNs) {
  const BootloaderConfig& config = options_.devices[devices_.size()];
  devices_.push_back(std::make_shared<Bootloader>(config));
  swapped_ = false;
  writingTold_ = false;
  plugNextAtNs_ = 0;
  event_(nowNs, "device " + std::to_string(devices_.size()) + " H=" + Hex4(config.H) + " B=" +
                    Hex4(config.B) + " S=" + Hex4(config.S) + (config.echo ? " echo" : " no-echo"));
  line_.PlugDevice(devices_.back(), nowNs, config.echo);
  line_.Advance(nowNs);
}

bool DeviceBench::AdapterUnplugDue() const {
  return options_.unplugAdapterAtRequest >= 0 && !devices_.empty() &&
         devices_.back()->RequestsHeard() >=
             static_cast<std::uint64_t>(options_.unplugAdapterAtRequest);
}

std::uint64_t DeviceBench::NextWakeNs(std::uint64_t nowNs, std::uint64_t longestWaitNs) const {
  std::uint64_t wake = nowNs + longestWaitNs;
  if (const std::optional<SimTime> next = line_.NextEventTime()) {
    wake = std::min<std::uint64_t>(wake, std::max<std::uint64_t>(*next, nowNs));
  }
  if (plugNextAtNs_ != 0) wake = std::min(wake, std::max(plugNextAtNs_, nowNs));
  return wake;
}

ServeCounters DeviceBench::Counters() const {
  ServeCounters counters;
  counters.bytesFromPc = bytesFromPc_;
  counters.bytesToPc = bytesToPc_;
  for (const auto& device : devices_) {
    counters.requests += device->RequestsHeard();
    counters.deviceBusyNs += device->BusyTimeNs();
    if (const Bootloader* inner = device->Inner()) counters.deviceBusyNs += inner->BusyTimeNs();
  }
  return counters;
}

ServeReport DeviceBench::Report(std::uint64_t nowNs) const {
  ServeReport report;
  for (const auto& device : devices_) {
    report.devices.push_back({FlashOf(*device), device->RequestsHeard(), device->FirmwareLevel()});
  }
  report.bytesFromPc = bytesFromPc_;
  report.bytesToPc = bytesToPc_;
  report.elapsedMs = nowNs / kNsPerMs;
  return report;
}

std::string FormatServeSummary(const ServeReport& report) {
  std::ostringstream summary;
  summary << "summary: devices=" << report.devices.size() << " flash=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << report.devices[i].flash;
  }
  summary << " requests=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << report.devices[i].requests;
  }
  // The firmware level shows whether the device took the deferred record and activated.
  summary << " levels=";
  for (std::size_t i = 0; i < report.devices.size(); ++i) {
    summary << (i ? "," : "") << Hex4(report.devices[i].firmwareLevel);
  }
  summary << " bytes-from-pc=" << report.bytesFromPc << " bytes-to-pc=" << report.bytesToPc
          << " elapsed-ms=" << report.elapsedMs;
  return summary.str();
}

}  // namespace korvel::sim
