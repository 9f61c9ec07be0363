#include "sim/serial_line.h"

#include <algorithm>
#include <utility>

namespace korvel::sim {

bool SerialLine::Later(const Event& a, const Event& b) {
  return a.at != b.at ? a.at > b.at : a.order > b.order;
}

SerialLine::SerialLine() = default;
SerialLine::~SerialLine() = default;

void SerialLine::Schedule(Event event) {
  event.order = nextOrder_++;
  pending_.push_back(std::move(event));
  std::push_heap(pending_.begin(), pending_.end(), Later);
}

void SerialLine::SetEcho(bool echo, SimTime at) {
  Event event;
  event.at = at;
  event.kind = EventKind::Echo;
  event.echo = echo;
  event.setsEcho = true;
  Schedule(std::move(event));
}

void SerialLine::PlugDevice(std::shared_ptr<Device> device, SimTime at) {
  Event event;
  event.at = at;
  event.kind = EventKind::Plug;
  event.device = std::move(device);
  Schedule(std::move(event));
}

void SerialLine::PlugDevice(std::shared_ptr<Device> device, SimTime at, bool echo) {
  Event event;
  event.at = at;
  event.kind = EventKind::Plug;
  event.device = std::move(device);
  event.echo = echo;
  event.setsEcho = true;
  Schedule(std::move(event));
}

void SerialLine::UnplugDevice(SimTime at) {
  Event event;
  event.at = at;
  event.kind = EventKind::Unplug;
  Schedule(std::move(event));
}

void SerialLine::SetPlugObserver(PlugObserver observer) {
  plugObserver_ = std::move(observer);
}

void SerialLine::Write(const std::uint8_t* bytes, std::size_t count, SimTime at) {
  if (deviceByteSinceWriteAt_ && count > 0) {
    CountTurnaround(turnarounds_,
                    at > *deviceByteSinceWriteAt_ ? at - *deviceByteSinceWriteAt_ : 0);
    deviceByteSinceWriteAt_.reset();
  }
  pcWireFree_ = std::max(pcWireFree_, at);
  for (std::size_t i = 0; i < count; ++i) {
    pcWireFree_ += kByteTimeNs;
    Event event;
    event.at = pcWireFree_;
    event.kind = EventKind::PcByte;
    event.byte = bytes[i];
    event.echoByte = bytes[i];
    if (alterOffset_ == i) event.echoByte ^= alterMask_;
    Schedule(std::move(event));
    ++pcBytesInFlight_;
  }
  alterOffset_.reset();
}

void SerialLine::Break(SimTime start, SimTime end) {
  Event event;
  event.at = end;
  event.kind = EventKind::Break;
  event.breakStart = start;
  Schedule(std::move(event));
}

void SerialLine::Advance(SimTime now) {
  while (!pending_.empty() && pending_.front().at <= now) {
    std::pop_heap(pending_.begin(), pending_.end(), Later);
    Event event = std::move(pending_.back());
    pending_.pop_back();
    now_ = std::max(now_, event.at);
    Deliver(event);
  }
  now_ = std::max(now_, now);
}

void SerialLine::Deliver(Event& event) {
  switch (event.kind) {
    case EventKind::PcByte:
      --pcBytesInFlight_;
      // The copy comes back through the device's line interface: no device, no echo.
      if (echo_ && device_) received_.push_back(event.echoByte);
      // The device may answer, unplug itself or be the last owner of itself: keep it alive.
      if (std::shared_ptr<Device> device = device_) device->OnByte(event.byte, event.at, *this);
      break;
    case EventKind::DeviceByte:
      if (event.plugId == plugId_ && plugId_ != 0) {
        received_.push_back(event.byte);
        deviceByteSinceWriteAt_ = event.at;
      }
      break;
    case EventKind::Injected:
      received_.insert(received_.end(), event.bytes.begin(), event.bytes.end());
      break;
    case EventKind::Break:
      if (std::shared_ptr<Device> device = device_) {
        device->OnBreak(event.breakStart, event.at, *this);
      }
      break;
    case EventKind::Plug:
      device_ = std::move(event.device);
      plugId_ = ++lastPlugId_;
      deviceWireFree_ = event.at;
      if (event.setsEcho) echo_ = event.echo;
      if (plugObserver_) plugObserver_(event.at, true);
      break;
    case EventKind::Unplug:
      if (plugId_ == 0 || (event.plugId != 0 && event.plugId != plugId_)) break;
      device_.reset();
      plugId_ = 0;
      if (plugObserver_) plugObserver_(event.at, false);
      break;
    case EventKind::Echo:
      echo_ = event.echo;
      break;
  }
}

std::size_t SerialLine::Queued() const {
  return received_.size();
}

std::size_t SerialLine::Read(std::uint8_t* out, std::size_t max) {
  const std::size_t count = std::min(max, received_.size());
  std::copy_n(received_.begin(), count, out);
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

void SerialLine::DiscardReceived() {
  received_.clear();
}

std::size_t SerialLine::BytesInFlight() const {
  return pcBytesInFlight_;
}

SimTime SerialLine::TimeInFlightDropsTo(std::size_t bytes) const {
  const SimTime rest = bytes * kByteTimeNs;
  return pcWireFree_ > rest ? pcWireFree_ - rest : 0;
}

bool SerialLine::DevicePlugged() const {
  return plugId_ != 0;
}

std::uint64_t SerialLine::DeviceBytesSent() const {
  return deviceBytesSent_;
}

std::optional<SimTime> SerialLine::NextEventTime() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().at;
}

std::optional<SimTime> SerialLine::EndOfNextBurst(SimTime gap) const {
  if (pending_.empty()) return std::nullopt;
  std::vector<SimTime> times;
  times.reserve(pending_.size());
  for (const Event& event : pending_) times.push_back(event.at);
  std::sort(times.begin(), times.end());
  std::size_t last = 0;
  while (last + 1 < times.size() && times[last + 1] - times[last] <= gap) ++last;
  return times[last];
}

void SerialLine::InjectReceived(std::vector<std::uint8_t> bytes, SimTime at) {
  Event event;
  event.at = at;
  event.kind = EventKind::Injected;
  event.bytes = std::move(bytes);
  Schedule(std::move(event));
}

void SerialLine::AlterNextEcho(std::size_t offset, std::uint8_t mask) {
  alterOffset_ = offset;
  alterMask_ = mask;
}

void SerialLine::DropDeviceBytes(std::size_t count) {
  deviceBytesToDrop_ += count;
}

void SerialLine::Send(const std::uint8_t* bytes, std::size_t count, SimTime earliest) {
  if (plugId_ == 0) return;
  deviceWireFree_ = std::max({deviceWireFree_, earliest, now_});
  deviceBytesSent_ += count;
  for (std::size_t i = 0; i < count; ++i) {
    deviceWireFree_ += kByteTimeNs;
    if (deviceBytesToDrop_ > 0) {
      --deviceBytesToDrop_;
      continue;
    }
    Event event;
    event.at = deviceWireFree_;
    event.kind = EventKind::DeviceByte;
    event.byte = bytes[i];
    event.plugId = plugId_;
    Schedule(std::move(event));
  }
}

void SerialLine::Unplug(SimTime at) {
  if (plugId_ == 0) return;
  Event event;
  event.at = std::max(at, now_);
  event.kind = EventKind::Unplug;
  event.plugId = plugId_;
  Schedule(std::move(event));
}

}  // namespace korvel::sim
