#include "sim/sim_adapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "link/reply_frame.h"
#include "sim/frame_format.h"
#include "sim/serial_line.h"

namespace korvel::sim {

// The returned function keeps a reference, so the clock must outlive it and everything that holds
// a copy. Time moves in whole milliseconds: 3 ms elapsed reads as 3,000,000 ns.
TimeSource VirtualTime(const VirtualClock& clock) {
  return [&clock] { return clock.ElapsedMs() * kNsPerMs; };
}

// Each call to RealTime starts its own zero. Copies of one returned source share that start, so
// the run clock and the adapter must be given the same source to agree on the time.
TimeSource RealTime() {
  // The steady clock never runs backwards when the system time is set, which elapsed time depends
  // on.
  const auto start = std::chrono::steady_clock::now();
  return [start] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<SimTime>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  };
}

namespace {

constexpr char kDefaultDescription[] = "FT232R USB UART";
constexpr std::uint32_t kDefaultDeviceListId = 0x04036001;
constexpr char kDefaultSerialNumber[] = "KV000001";
// Handles are plain numbers counted up from here, so none of them is 0, which stands for no open
// handle.
constexpr std::uintptr_t kFirstHandle = 0x100;
// The FT232R holds this many bytes for sending; FT_Write waits until the rest fits.
constexpr std::size_t kTransmitBufferBytes = 128;

}  // namespace

struct SimAdapter::Impl {
  explicit Impl(TimeSource source) : now(std::move(source)) {
    // The line reports a device's plugging with the time it took effect, so the record gets that
    // time and not the time of the Sync that noticed it. The callback keeps `this`, so an Impl
    // must stay at one address; the adapter holds it by pointer.
    line.SetPlugObserver([this](SimTime at, bool plugged) {
      Record(at, plugged ? SimEventKind::DevicePlugged : SimEventKind::DeviceUnplugged);
    });
  }

  TimeSource now;
  // Never goes back. Methods that have just called Sync, directly or through a check, use it as
  // the time of the call.
  SimTime present = 0;  // as of the last Sync
  SerialLine line;

  bool attached = true;
  std::vector<std::pair<SimTime, bool>> attachChanges;  // in order of time
  std::string description = kDefaultDescription;
  std::string serialNumber = kDefaultSerialNumber;
  std::uint32_t deviceListId = kDefaultDeviceListId;
  int serialPortCount = 1;
  // How many more times a call is to fail: 0 or no entry means not at all, and a negative count
  // never runs out.
  std::map<SimCall, int> failures;

  // The one open handle; it goes dead when the adapter is pulled out.
  std::uintptr_t openHandle = 0;
  // Set when the adapter goes while a handle is open. Plugging it in again does not revive the
  // handle: only Close or a new OpenEx clears this.
  bool handleDead = false;
  std::uintptr_t nextHandle = kFirstHandle;
  // Start of the break now held; it has meaning only while breakOn is true.
  SimTime breakOnAt = 0;
  bool breakOn = false;

  std::vector<SimEvent> events;
  // Both totals count bytes of successful calls only: those accepted by Write, and those handed to
  // the caller by Read.
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesRead = 0;

  void Record(SimTime at, SimEventKind kind, std::string text = {}, std::uint32_t value = 0,
              std::vector<std::uint8_t> bytes = {}) {
    events.push_back(SimEvent{at, kind, std::move(text), value, std::move(bytes)});
  }

  // Changes the state as of `at`. The line must already have been advanced to that time, or bytes
  // that arrived before the unplug would escape the discard below. A repeat of the present state
  // leaves no record.
  void SetAttachedAt(SimTime at, bool nowAttached) {
    if (attached == nowAttached) return;
    attached = nowAttached;
    Record(at, nowAttached ? SimEventKind::AdapterPlugged : SimEventKind::AdapterUnplugged);
    if (!nowAttached) {
      if (openHandle != 0) handleDead = true;
      // The break is dropped without reaching the line, because a break is passed on only when it
      // is switched off.
      breakOn = false;
      line.DiscardReceived();
    }
  }

  // Brings the adapter and the line up to the present and returns the present.
  SimTime Sync() { return SyncTo(now()); }

  // Brings them up to `at`, which may lie ahead of the clock while the caller waits for it.
  SimTime SyncTo(SimTime at) {
    const SimTime t = std::max(present, at);
    present = t;
    // Line events and adapter changes interleave in time, so that the record stays in order.
    while (!attachChanges.empty() && attachChanges.front().first <= t) {
      const auto [at, nowAttached] = attachChanges.front();
      attachChanges.erase(attachChanges.begin());
      line.Advance(at);
      SetAttachedAt(at, nowAttached);
    }
    line.Advance(t);
    return t;
  }

  void ScheduleAttach(SimTime at, bool nowAttached) {
    // Inserting behind entries of equal time keeps the order of the requests: an unplug and then a
    // replug both set for 5 ms happen in that order.
    auto after = std::upper_bound(
        attachChanges.begin(), attachChanges.end(), at,
        [](SimTime time, const std::pair<SimTime, bool>& change) { return time < change.first; });
    attachChanges.insert(after, {at, nowAttached});
  }

  // Uses up one planned failure. With a count of 2 the next two calls fail and the third goes
  // through; a negative count is left as it is and fails each time.
  bool Fails(SimCall call) {
    auto found = failures.find(call);
    if (found == failures.end() || found->second == 0) return false;
    if (found->second > 0) --found->second;
    return true;
  }

  // The status of a call on `handle` that the simulator may be told to fail.
  FT_STATUS Check(FT_HANDLE handle, SimCall call) {
    Sync();
    const auto number = reinterpret_cast<std::uintptr_t>(handle);
    // An unknown or closed handle is told apart from the open one whose adapter was pulled out,
    // which gives an I/O error.
    if (number == 0 || number != openHandle) return FT_INVALID_HANDLE;
    if (handleDead) return FT_IO_ERROR;
    // Asked last, so a call on a wrong or dead handle does not use up a planned failure.
    if (Fails(call)) return FT_IO_ERROR;
    return FT_OK;
  }

  // Milliseconds from now to the first whole one after it at which a byte is queued, `most`
  // at most: the line is brought up to each of its events in turn until one queues a byte.
  std::uint32_t MsUntilQueued(std::uint32_t most) {
    const SimTime start = Sync();
    if (line.Queued() > 0) return std::min<std::uint32_t>(1, most);
    const SimTime deadline = start + most * kNsPerMs;
    for (std::optional<SimTime> next = line.NextEventTime(); next && *next <= deadline;
         next = line.NextEventTime()) {
      SyncTo(*next);
      if (line.Queued() > 0) {
        return static_cast<std::uint32_t>((*next - start + kNsPerMs - 1) / kNsPerMs);
      }
    }
    return most;
  }

  // The same handle test for the calls that have no planned failures: the break calls and
  // GetDeviceInfo.
  FT_STATUS CheckHandle(FT_HANDLE handle) {
    Sync();
    const auto number = reinterpret_cast<std::uintptr_t>(handle);
    if (number == 0 || number != openHandle) return FT_INVALID_HANDLE;
    return handleDead ? FT_IO_ERROR : FT_OK;
  }

  // Shared by the calls that set up the port. The value is only recorded, not applied to the line,
  // so a setting does not change its timing; a failed call leaves no record.
  FT_STATUS Setting(FT_HANDLE handle, SimCall call, const char* name, std::uint32_t value) {
    const FT_STATUS status = Check(handle, call);
    if (status == FT_OK) Record(present, SimEventKind::Setting, name, value);
    return status;
  }
};

SimAdapter::SimAdapter(TimeSource now) : impl_(std::make_unique<Impl>(std::move(now))) {}
SimAdapter::~SimAdapter() = default;

// Sync comes first, so changes already due happen before this one. Those set for later stay and
// still take effect.
void SimAdapter::SetAttached(bool attached) {
  impl_->SetAttachedAt(impl_->Sync(), attached);
}
void SimAdapter::SetDescription(std::string description) {
  impl_->description = std::move(description);
}
void SimAdapter::SetSerialNumber(std::string serialNumber) {
  impl_->serialNumber = std::move(serialNumber);
}
void SimAdapter::SetDeviceListId(std::uint32_t id) {
  impl_->deviceListId = id;
}
void SimAdapter::SetSerialPortCount(int count) {
  impl_->serialPortCount = count;
}
// Replaces what was planned for this call before and does not add to it; 0 cancels it.
void SimAdapter::FailCall(SimCall call, int times) {
  impl_->failures[call] = times;
}
// Only notes the change. It takes effect in the first Sync at or after `at`, and is recorded with
// the time `at`.
void SimAdapter::UnplugAdapterAt(SimTime at) {
  impl_->ScheduleAttach(at, false);
}
void SimAdapter::ReplugAdapterAt(SimTime at) {
  impl_->ScheduleAttach(at, true);
}

void SimAdapter::SetEcho(bool echo) {
  impl_->line.SetEcho(echo, impl_->Sync());
}
void SimAdapter::InjectReceived(const std::vector<std::uint8_t>& bytes, SimTime at) {
  impl_->line.InjectReceived(bytes, at);
}
void SimAdapter::AlterNextEcho(std::size_t offset, std::uint8_t mask) {
  impl_->line.AlterNextEcho(offset, mask);
}
void SimAdapter::DropDeviceBytes(std::size_t count) {
  impl_->line.DropDeviceBytes(count);
}

void SimAdapter::PlugDeviceAt(std::shared_ptr<Device> device, SimTime at) {
  impl_->line.PlugDevice(std::move(device), at);
}
void SimAdapter::PlugDeviceAt(std::shared_ptr<Device> device, SimTime at, bool echo) {
  impl_->line.PlugDevice(std::move(device), at, echo);
}
void SimAdapter::UnplugDeviceAt(SimTime at) {
  impl_->line.UnplugDevice(at);
}

const std::vector<SimEvent>& SimAdapter::Events() const {
  impl_->Sync();
  return impl_->events;
}
std::uint64_t SimAdapter::BytesWritten() const {
  return impl_->bytesWritten;
}
std::uint64_t SimAdapter::BytesRead() const {
  return impl_->bytesRead;
}
std::optional<SimTime> SimAdapter::NextLineEventTime() const {
  return impl_->line.NextEventTime();
}
std::optional<SimTime> SimAdapter::EndOfNextLineBurst() const {
  // A byte the device sends right after another may start up to a byte's time later.
  return impl_->line.EndOfNextBurst(2 * kByteTimeNs);
}
const std::vector<std::uint64_t>& SimAdapter::Turnarounds() const {
  return impl_->line.Turnarounds();
}
std::uint64_t SimAdapter::BytesFromDevice() const {
  impl_->Sync();
  return impl_->line.DeviceBytesSent();
}

FT_STATUS SimAdapter::CreateDeviceInfoList(std::uint32_t* numDevs) {
  const SimTime t = impl_->Sync();
  // A planned failure leaves the caller's count untouched and records nothing.
  if (impl_->Fails(SimCall::CreateDeviceInfoList)) return FT_IO_ERROR;
  *numDevs = impl_->attached ? 1 : 0;
  impl_->Record(t, SimEventKind::ListDevices, "create", *numDevs);
  return FT_OK;
}

FT_STATUS SimAdapter::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
  const SimTime t = impl_->Sync();
  if (impl_->Fails(SimCall::GetDeviceInfoList)) return FT_IO_ERROR;
  // The caller's count is the room it made; an adapter plugged in since then does not fit.
  const std::uint32_t count = impl_->attached && *numDevs > 0 ? 1 : 0;
  if (count == 1) {
    FT_DEVICE_LIST_INFO_NODE& node = list[0];
    node = FT_DEVICE_LIST_INFO_NODE{};
    // Flag 1 marks the adapter as open; a dead handle does not count.
    node.Flags = impl_->openHandle != 0 && !impl_->handleDead ? 1 : 0;
    node.Type = FT_DEVICE_232R;
    node.ID = impl_->deviceListId;
    // The node was cleared above and the copy stops one byte short, so a text that is too long is
    // cut and still ends in a zero.
    std::strncpy(node.SerialNumber, impl_->serialNumber.c_str(), sizeof node.SerialNumber - 1);
    std::strncpy(node.Description, impl_->description.c_str(), sizeof node.Description - 1);
  }
  *numDevs = count;
  impl_->Record(t, SimEventKind::ListDevices, "get", count);
  return FT_OK;
}

FT_STATUS SimAdapter::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  const SimTime t = impl_->Sync();
  const char* asked = static_cast<const char*>(arg);
  // A handle left over from before an unplug does not keep the adapter from opening again.
  const bool free = impl_->openHandle == 0 || impl_->handleDead;
  // The text must match in full, and against the field that the flag names; other flags match
  // nothing.
  const bool matches =
      asked != nullptr && ((flags == FT_OPEN_BY_DESCRIPTION && impl_->description == asked) ||
                           (flags == FT_OPEN_BY_SERIAL_NUMBER && impl_->serialNumber == asked));
  // The planned failure is asked first, so an attempt uses it up even when the adapter is absent
  // or the name is wrong.
  const bool opens = !impl_->Fails(SimCall::OpenEx) && impl_->attached && free && matches;
  // Refused attempts are recorded too, with value 0, so the record shows how often the program
  // tried.
  impl_->Record(t, SimEventKind::Open, asked ? asked : "", opens ? 1 : 0);
  if (!opens) {
    *handle = nullptr;
    // As the vendor's library tells an adapter held by another handle from a missing one.
    return impl_->attached && matches && !free ? FT_DEVICE_NOT_OPENED : FT_DEVICE_NOT_FOUND;
  }
  // Each open gets a new number, 0x100 and then 0x101, so a handle kept from an earlier open is
  // refused as invalid and not taken for the new one.
  impl_->openHandle = impl_->nextHandle++;
  impl_->handleDead = false;
  // Nothing is read from the chip while no handle is open: the first reader starts afresh.
  impl_->line.DiscardReceived();
  *handle = reinterpret_cast<FT_HANDLE>(impl_->openHandle);
  return FT_OK;
}

FT_STATUS SimAdapter::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t,
                                     std::uint8_t) {
  return impl_->Setting(handle, SimCall::SetFlowControl, "flow", flowControl);
}

FT_STATUS SimAdapter::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                             std::uint8_t stopBits, std::uint8_t parity) {
  // Packs the three settings into one recorded value: 8 data bits with stop bits 0 and parity 0
  // give 0x080000.
  return impl_->Setting(handle, SimCall::SetDataCharacteristics, "data",
                        static_cast<std::uint32_t>(wordLength << 16 | stopBits << 8 | parity));
}

FT_STATUS SimAdapter::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  return impl_->Setting(handle, SimCall::SetBaudRate, "baud", baudRate);
}

FT_STATUS SimAdapter::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  return impl_->Setting(handle, SimCall::SetLatencyTimer, "latency", milliseconds);
}

FT_STATUS SimAdapter::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                               std::uint8_t eventCharEnabled, std::uint8_t errorChar,
                               std::uint8_t errorCharEnabled) {
  return impl_->Setting(handle, SimCall::SetChars, "chars",
                        static_cast<std::uint32_t>(eventChar) << 24 |
                            static_cast<std::uint32_t>(eventCharEnabled) << 16 |
                            static_cast<std::uint32_t>(errorChar) << 8 | errorCharEnabled);
}

FT_STATUS SimAdapter::SetBreakOn(FT_HANDLE handle) {
  const FT_STATUS status = impl_->CheckHandle(handle);
  if (status != FT_OK) return status;
  const SimTime t = impl_->present;
  impl_->Record(t, SimEventKind::BreakOn);
  // A second call while the break is on keeps the first start, so the line later gets one break of
  // the full length.
  if (!impl_->breakOn) impl_->breakOnAt = t;
  impl_->breakOn = true;
  return FT_OK;
}

FT_STATUS SimAdapter::SetBreakOff(FT_HANDLE handle) {
  const FT_STATUS status = impl_->CheckHandle(handle);
  if (status != FT_OK) return status;
  const SimTime t = impl_->present;
  impl_->Record(t, SimEventKind::BreakOff);
  // The line learns of the break only here, once both ends are known. Switching off a break that
  // is not on is recorded but sends nothing.
  if (impl_->breakOn) impl_->line.Break(impl_->breakOnAt, t);
  impl_->breakOn = false;
  return FT_OK;
}

FT_STATUS SimAdapter::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                std::uint32_t* eventStatus) {
  const FT_STATUS status = impl_->Check(handle, SimCall::GetStatus);
  if (status != FT_OK) return status;
  *rxQueue = static_cast<std::uint32_t>(impl_->line.Queued());
  *txQueue = static_cast<std::uint32_t>(impl_->line.BytesInFlight());
  *eventStatus = 0;
  return FT_OK;
}

// Does not wait for more bytes, unlike Write: the caller gets what the line yields at this moment.
// The count is zeroed before the check, so a failed call reports no bytes.
FT_STATUS SimAdapter::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                           std::uint32_t* bytesReturned) {
  *bytesReturned = 0;
  const FT_STATUS status = impl_->Check(handle, SimCall::Read);
  if (status != FT_OK) return status;
  *bytesReturned =
      static_cast<std::uint32_t>(impl_->line.Read(static_cast<std::uint8_t*>(buffer), bytesToRead));
  impl_->bytesRead += *bytesReturned;
  return FT_OK;
}

FT_STATUS SimAdapter::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                            std::uint32_t* bytesWritten) {
  *bytesWritten = 0;
  const FT_STATUS status = impl_->Check(handle, SimCall::Write);
  if (status != FT_OK) return status;
  const SimTime t = impl_->present;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  impl_->line.Write(bytes, bytesToWrite, t);
  // Recorded with the time at which the call began, before the pause below moves the clock on.
  impl_->Record(t, SimEventKind::Write, {}, bytesToWrite,
                std::vector<std::uint8_t>(bytes, bytes + bytesToWrite));
  impl_->bytesWritten += bytesToWrite;
  *bytesWritten = bytesToWrite;
  // Like the real library, the call returns only once what is left fits the chip's transmit
  // buffer, so a long frame keeps the caller as long as its head takes on the wire.
  const SimTime handedOver = impl_->line.TimeInFlightDropsTo(kTransmitBufferBytes);
  if (handedOver > t) {
    // Rounded up to whole milliseconds, as 1.2 ms cut to 1 would return too early. For a 200-byte
    // frame on an idle line the wait lasts until 72 bytes have gone out. The pause goes through
    // the program's clock, so virtual time advances as well.
    korvel::Pause(static_cast<std::uint32_t>((handedOver - t + kNsPerMs - 1) / kNsPerMs));
  }
  return FT_OK;
}

// Moves the clock to the first tick at which a byte is queued, or to the deadline.
FT_STATUS SimAdapter::AwaitReceived(FT_HANDLE handle, std::uint32_t, std::uint32_t milliseconds) {
  const FT_STATUS status = impl_->CheckHandle(handle);
  if (status != FT_OK) return status;
  korvel::Pause(impl_->MsUntilQueued(milliseconds));
  return FT_OK;
}

FT_STATUS SimAdapter::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                    char* serialNumber, char* description, void*) {
  const FT_STATUS status = impl_->CheckHandle(handle);
  if (status != FT_OK) return status;
  // Each output may be null, and is then skipped.
  if (type) *type = FT_DEVICE_232R;
  if (id) *id = impl_->deviceListId;
  if (serialNumber) std::strcpy(serialNumber, impl_->serialNumber.c_str());
  if (description) std::strcpy(description, impl_->description.c_str());
  return FT_OK;
}

FT_STATUS SimAdapter::Close(FT_HANDLE handle) {
  const SimTime t = impl_->Sync();
  const auto number = reinterpret_cast<std::uintptr_t>(handle);
  if (number == 0 || number != impl_->openHandle) return FT_INVALID_HANDLE;
  // A pulled adapter's handle is released all the same, but the close reports the loss.
  const bool wasDead = impl_->handleDead;
  impl_->openHandle = 0;
  impl_->handleDead = false;
  impl_->breakOn = false;
  // Value 1 marks the close of a live handle, 0 that of one whose adapter was gone.
  impl_->Record(t, SimEventKind::Close, {}, wasDead ? 0 : 1);
  return wasDead ? FT_IO_ERROR : FT_OK;
}

// Gives the configured number whether or not the adapter is attached.
int SimAdapter::CountSerialPorts() {
  const SimTime t = impl_->Sync();
  impl_->Record(t, SimEventKind::PortScan, {}, static_cast<std::uint32_t>(impl_->serialPortCount));
  return impl_->serialPortCount;
}

ScriptedDevice::ScriptedDevice(SimTime delay, std::size_t requestLength)
    : delay_(delay), requestLength_(requestLength) {}

void ScriptedDevice::AnswerProbes(bool answer) {
  answerProbes_ = answer;
}

void ScriptedDevice::QueueAnswer(std::vector<std::uint8_t> bytes) {
  answers_.push_back(std::move(bytes));
}

std::size_t ScriptedDevice::RequestsHeard() const {
  return requestsHeard_;
}

// Gathers bytes until they form a presence probe or a request of the fixed length. A request is
// judged by its length alone, apart from its first byte.
void ScriptedDevice::OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) {
  // Between requests, bytes are ignored until one equals the probe's first byte, so a request must
  // begin with that byte to be heard.
  if (heard_.empty() && byte != kPresenceProbe[0]) return;
  heard_.push_back(byte);
  // Until the bytes differ from the probe's they may still become a probe.
  if (heard_.size() <= kPresenceProbe.size() &&
      std::equal(heard_.begin(), heard_.end(), kPresenceProbe.begin())) {
    if (heard_.size() < kPresenceProbe.size()) return;
    heard_.clear();
    // A probe uses up no queued answer and is not counted as a request.
    if (answerProbes_) line.Send(kPresenceReply.data(), kPresenceReply.size(), at + delay_);
    return;
  }
  if (heard_.size() < requestLength_) return;
  heard_.clear();
  ++requestsHeard_;
  // Answers go out in the order they were queued, one per request. Once they run out, requests are
  // still counted but get no reply.
  if (nextAnswer_ < answers_.size()) {
    const std::vector<std::uint8_t>& answer = answers_[nextAnswer_++];
    line.Send(answer.data(), answer.size(), at + delay_);
  }
}

// A break discards a half-received request, so the next byte starts afresh; the place in the queue
// of answers stays.
void ScriptedDevice::OnBreak(SimTime, SimTime, DeviceLine&) {
  heard_.clear();
}

// The payload holds at most 255 bytes: its length travels in one byte.
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t tag,
                                          const std::vector<std::uint8_t>& payload) {
  // The length is that of the payload alone. The whole frame is five bytes longer: three in front
  // and two of checksum.
  std::vector<std::uint8_t> frame{kReplyStart, tag, static_cast<std::uint8_t>(payload.size())};
  for (std::uint8_t plain : payload) {
    // Undone by adding the addend and then applying XOR with the tag, in that order. The cast
    // keeps the result within one byte, so a subtraction below zero wraps round and the addition
    // wraps it back.
    frame.push_back(static_cast<std::uint8_t>((plain ^ tag) - kDescrambleAddend));
  }
  // Covers the three leading bytes and the scrambled payload, so it must be computed after
  // scrambling and before its own bytes are appended.
  const std::uint16_t crc = FrameCrc16(frame.data(), frame.size());
  // Low byte first: a checksum of 0x1234 is sent as 0x34, 0x12.
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

}  // namespace korvel::sim
