#include "sim/bootloader.h"

#include <algorithm>
#include <array>

#include "sim/frame_format.h"
#include "sim/sim_adapter.h"

namespace korvel::sim {

namespace {

constexpr std::uint8_t kCodeLetter = 'R';
// A pause this long inside a frame means the sender gave up on it: the receiver starts over.
constexpr SimTime kFrameGapNs = 10 * kNsPerMs;
// Payload bytes of a short identity reply: the code, H and B.
constexpr std::size_t kShortIdentityPayload = 8;

// The application area: programmed bytes, erased bytes reading kErasedByte.
class Flash {
 public:
  bool Write(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    if (!Holds(address, data.size())) return false;
    std::copy(data.begin(), data.end(), bytes_.begin() + (address - kFlashBase));
    written_ = true;
    return true;
  }
  // Erases from the address to the end of the flash, not a single block. The very end is a valid
  // address: nothing is filled, yet the flash counts as written.
  bool EraseFrom(std::uint32_t address) {
    if (!Holds(address, 0)) return false;
    std::fill(bytes_.begin() + (address - kFlashBase), bytes_.end(), kErasedByte);
    written_ = true;
    return true;
  }
  // True when the first `length` bytes have this CRC-32 and everything after is erased.
  bool HoldsImage(std::uint32_t length, std::uint32_t crc) const {
    if (!Holds(kFlashBase, length)) return false;
    return Crc32(bytes_.data(), length) == crc &&
           std::all_of(bytes_.begin() + length, bytes_.end(),
                       [](std::uint8_t byte) { return byte == kErasedByte; });
  }
  // True after any successful write or erase, even one that leaves every byte erased; CheckFlash
  // needs this to tell an untouched device from a wiped one.
  bool Written() const { return written_; }
  // Compares contents only; written_ is left out because it tells history, not what the flash
  // holds.
  bool operator==(const Flash& other) const { return bytes_ == other.bytes_; }

 private:
  // Compares the count with the room left instead of adding it to the address, so that a large
  // count cannot wrap around. Four bytes before the end, a count of 4 fits and 5 does not.
  static bool Holds(std::uint32_t address, std::size_t count) {
    return address >= kFlashBase && address - kFlashBase <= kFlashSize &&
           count <= kFlashSize - (address - kFlashBase);
  }

  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kFlashSize, kErasedByte);
  bool written_ = false;
};

// What the device behind the bridge sends goes out on this device's own line. When that
// device is pulled out, this one stays on the line: the inner device just falls silent.
class ForwardLine final : public DeviceLine {
 public:
  explicit ForwardLine(DeviceLine& outer) : outer_(outer) {}
  // The time passes unchanged: the inner device's own delays already determine it, and forwarding
  // adds none.
  void Send(const std::uint8_t* bytes, std::size_t count, SimTime earliest) override {
    outer_.Send(bytes, count, earliest);
  }
  void Unplug(SimTime) override {}

 private:
  DeviceLine& outer_;
};

// The usable image the catalogue holds for a device, or nullptr.
const ImageSlot* ImageFor(const FirmwareCatalogue& catalogue, std::uint16_t H, std::uint16_t B) {
  for (const ImageSlot& slot : catalogue.slots) {
    const ImageHeader header = ReadImageHeader(slot.image);
    if (slot.image.bytes != nullptr && header.marker == kMarkerUsable && header.H == H &&
        header.B == B) {
      return &slot;
    }
  }
  return nullptr;
}

// Any tag not named here, unknown ones included, is counted as a record.
RequestKind KindOfTag(std::uint8_t tag) {
  switch (static_cast<Command>(tag)) {
    case Command::Identify:
      return RequestKind::Identity;
    case Command::Bridge:
      return RequestKind::Bridge;
    case Command::Activate:
      return RequestKind::DeferredRecord;
    default:
      return RequestKind::Record;
  }
}

std::vector<std::uint8_t> CodePayload(char digit) {
  return {kCodeLetter, static_cast<std::uint8_t>(digit)};
}

}  // namespace

const char* FlashCheckName(FlashCheck check) {
  switch (check) {
    case FlashCheck::None:
      return "none";
    case FlashCheck::Match:
      return "match";
    case FlashCheck::Mismatch:
      return "mismatch";
  }
  return "?";
}

struct Bootloader::Impl {
  // The parameter has its own name so that config below means the member, which is declared first
  // and therefore already filled when the others read it. The inner device is built the same way,
  // so bridges can nest until a configuration has none.
  explicit Impl(BootloaderConfig configIn)
      : config(std::move(configIn)), firmwareLevel(config.S), random(config.seed) {
    if (config.bridge) inner = std::make_unique<Bootloader>(*config.bridge);
  }

  BootloaderConfig config;
  std::uint16_t firmwareLevel;
  Flash flash;
  std::mt19937 random;

  // Empty or beginning with kRequestStart; Receive drops every other byte while it is empty.
  std::vector<std::uint8_t> received;  // the frame or probe being received
  SimTime lastByteAt = 0;

  // The update in progress: the last record accepted in order, -1 before a Start.
  int lastAccepted = -1;
  bool unlocked = false;
  std::uint32_t imageLength = 0;

  bool unplugged = false;
  bool corruptRecordDone = false;
  std::unique_ptr<Bootloader> inner;
  bool forwarding = false;

  // When the last answer scheduled goes out; later work queues behind it.
  SimTime busyUntil = 0;
  SimTime busyTotal = 0;
  std::uint64_t requestsHeard = 0;
  std::uint64_t bridgeReplies = 0;
  std::uint64_t intactBridgeReplies = 0;
  ReplyFaultCounts faults{};

  ReplyFaults& FaultsOf(RequestKind kind) { return faults[static_cast<std::size_t>(kind)]; }
  void Receive(std::uint8_t byte, SimTime at, DeviceLine& line);
  void HandleFrame(SimTime at, DeviceLine& line);
  void HandleRecord(const RequestFrame& frame, SimTime at, DeviceLine& line);
  // The reply's code for an in-order record; sets `work` to the time the record takes.
  char ApplyRecord(const RequestFrame& frame, SimTime* work);
  bool InOrder(const RequestFrame& frame) const;
  // Returns whether the answer went out corrupted. `refused`: it is not the answer wanted.
  bool Answer(std::vector<std::uint8_t> bytes, SimTime at, SimTime work, SimTime delay,
              bool corrupt, RequestKind kind, bool refused, DeviceLine& line);
  void Reply(std::uint8_t tag, std::vector<std::uint8_t> payload, SimTime at, SimTime work,
             DeviceLine& line, bool refused, bool corrupt = false) {
    Answer(BuildReplyFrame(tag, payload), at, work, config.replyDelayNs, corrupt, KindOfTag(tag),
           refused, line);
  }
};

Bootloader::Bootloader(BootloaderConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}
Bootloader::~Bootloader() = default;

// While forwarding, this device looks at none of the bytes itself, so only a break brings it back.
// The wrapper lives for this one call, so the inner device must not keep a reference to its line.
void Bootloader::OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) {
  if (impl_->unplugged) return;
  if (impl_->forwarding) {
    ForwardLine forward(line);
    impl_->inner->OnByte(byte, at, forward);
    return;
  }
  impl_->Receive(byte, at, line);
}

// Ends forwarding and drops a half-received frame, but keeps the update state and the flash. The
// break is not passed on to the inner device.
void Bootloader::OnBreak(SimTime, SimTime, DeviceLine&) {
  impl_->forwarding = false;
  impl_->received.clear();
}

void Bootloader::Impl::Receive(std::uint8_t byte, SimTime at, DeviceLine& line) {
  // The gap is checked before the byte is stored, so the late byte itself may begin a new frame. A
  // pause of exactly kFrameGapNs still continues the old one.
  if (!received.empty() && at - lastByteAt > kFrameGapNs) received.clear();
  lastByteAt = at;
  if (received.empty() && byte != kRequestStart) return;
  received.push_back(byte);

  if (received.size() >= 2 && received[1] == kProbeTag) {
    // Compares only the bytes so far with the start of the probe. The buffer cannot outgrow the
    // probe, because a full match clears it.
    if (!std::equal(received.begin(), received.end(), kPresenceProbe.begin())) {
      // Not a probe after all: this byte may begin the next request.
      received.clear();
      if (byte == kRequestStart) received.push_back(byte);
    } else if (received.size() == kPresenceProbe.size()) {
      received.clear();
      // The probe is answered even by a device configured silent, and it is not counted in
      // requestsHeard.
      Answer({kPresenceReply.begin(), kPresenceReply.end()}, at, 0, config.presenceDelayNs, false,
             RequestKind::Probe, false, line);
    }
    return;
  }
  if (received.size() < kFrameLengthKnownAt) return;
  const std::size_t declared = DeclaredFrameLength(received.data());
  // With an impossible length the end of the frame cannot be found, so it is refused at once. The
  // rest of its bytes are then ignored until one equals kRequestStart.
  if (declared < kFrameOverhead || declared > kMaxFrameLength) {
    ++requestsHeard;
    // Copied before the buffer is cleared, since the reply and the fault count still need it.
    const std::uint8_t tag = received[1];
    received.clear();
    if (config.silent) {
      ++FaultsOf(KindOfTag(tag)).unanswered;
    } else {
      Reply(tag, CodePayload(kCodeRefused), at, 0, line, true);
    }
    return;
  }
  if (received.size() == declared) {
    // The buffer is cleared only afterwards, because HandleFrame reads the frame from it.
    HandleFrame(at, line);
    received.clear();
  }
}

void Bootloader::Impl::HandleFrame(SimTime at, DeviceLine& line) {
  ++requestsHeard;
  if (config.silent) {
    ++FaultsOf(KindOfTag(received[1])).unanswered;
    return;
  }
  RequestFrame frame;
  if (DecodeFrame(received.data(), received.size(), &frame) != FrameError::None) {
    Reply(received[1], CodePayload(kCodeRefused), at, 0, line, true);
    return;
  }
  switch (static_cast<Command>(frame.tag)) {
    case Command::Identify: {
      std::vector<std::uint8_t> payload = CodePayload(kCodeIdentity);
      // Each word takes three bytes, a zero and then the value, so a full reply has 2 + 5 * 3 = 17
      // payload bytes. The short one keeps 2 + 3 + 3 = 8.
      for (std::uint16_t word : {config.H, config.B, firmwareLevel, config.X, config.Y}) {
        payload.push_back(0);
        AppendLe16(payload, word);
      }
      if (config.shortIdentity) payload.resize(kShortIdentityPayload);
      Reply(frame.tag, payload, at, 0, line, config.shortIdentity);
      return;
    }
    case Command::Bridge:
      // Without a device behind it, the bridge request is not understood and not answered.
      if (!inner) {
        ++FaultsOf(RequestKind::Bridge).unanswered;
        return;
      }
      {
        const bool first = bridgeReplies == 0;
        // The count is compared before it is raised: with corruptBridgeReplies at 2, the replies
        // counted 0 and 1 go out damaged and the third is left alone. This is also why first is
        // read beforehand.
        const bool corrupt =
            bridgeReplies++ < static_cast<std::uint64_t>(config.corruptBridgeReplies);
        const SimTime delay = config.replyDelayNs + (first ? config.firstBridgeReplyLateNs : 0);
        if (first && config.firstBridgeReplyLateNs > 0) ++FaultsOf(RequestKind::Bridge).delayed;
        if (!Answer(BuildReplyFrame(frame.tag, CodePayload(kCodeAccepted)), at, 0, delay, corrupt,
                    RequestKind::Bridge, false, line)) {
          ++intactBridgeReplies;
        }
      }
      // Forwarding begins even when the reply was corrupted, so a sender that lost the answer must
      // send a break before its retry can reach this device again.
      forwarding = true;
      return;
    case Command::Start:
    case Command::Unlock:
    case Command::Write:
    case Command::Erase:
    case Command::Activate:
      HandleRecord(frame, at, line);
      return;
  }
  Reply(frame.tag, CodePayload(kCodeRefused), at, 0, line, true);
}

// Applies the configured faults in a fixed order before the record takes effect: unplugging,
// refusal, then a wrong code. These leave lastAccepted alone, so the same sequence number remains
// in order for a retry.
void Bootloader::Impl::HandleRecord(const RequestFrame& frame, SimTime at, DeviceLine& line) {
  const int sequence = frame.sequence;
  if (sequence == config.unplugAtRecord) {
    unplugged = true;
    ++FaultsOf(KindOfTag(frame.tag)).unanswered;
    line.Unplug(at);
    return;
  }
  if (sequence == config.failRecord || !InOrder(frame)) {
    Reply(frame.tag, CodePayload(kCodeRefused), at, 0, line, true);
    return;
  }
  if (sequence == config.wrongCodeRecord) {
    // A well-formed answer with the code of another record type; nothing is done.
    const bool getsR8 =
        frame.tag != TagOf(Command::Unlock) && frame.tag != TagOf(Command::Activate);
    Reply(frame.tag, CodePayload(getsR8 ? kCodeUnlocked : kCodeAccepted), at, 0, line, true);
    return;
  }
  // The default cost, charged even when ApplyRecord refuses; a successful erase replaces it with
  // eraseNs.
  SimTime work = config.recordWriteNs;
  const char code = ApplyRecord(frame, &work);
  // Only the first answer to this record is damaged. The record has been applied by then, so the
  // retry arrives as a repeat of lastAccepted.
  const bool corrupt = sequence == config.corruptRecord && !corruptRecordDone;
  corruptRecordDone = corruptRecordDone || corrupt;
  const bool refused = code == kCodeRefused || code == kCodeVerifyFailed;
  Reply(frame.tag, CodePayload(code), at, work, line, refused, corrupt);
}

bool Bootloader::Impl::InOrder(const RequestFrame& frame) const {
  // Start begins a new update at any time; the others follow it one by one, and the last one
  // accepted may come again when its reply was lost.
  if (frame.tag == TagOf(Command::Start)) return frame.sequence == 0;
  // After record 4, 4 and 5 are in order while 3 and 6 are refused. Without the first test, a
  // record numbered 0 would pass before any Start, since -1 + 1 is 0.
  return lastAccepted >= 0 &&
         (frame.sequence == lastAccepted + 1 || frame.sequence == lastAccepted);
}

// Moves lastAccepted only when the record succeeds. Repeating a write or an erase is harmless, as
// it leaves the same bytes.
char Bootloader::Impl::ApplyRecord(const RequestFrame& frame, SimTime* work) {
  switch (static_cast<Command>(frame.tag)) {
    case Command::Start: {
      StartParameters start;
      if (!DecodeStart(frame.data, &start) || start.H != config.H || start.B != config.B ||
          start.imageLength > kFlashSize) {
        return kCodeRefused;
      }
      // Start opens a new update but leaves the flash as it is; Unlock must come again before
      // anything is written.
      imageLength = start.imageLength;
      unlocked = false;
      lastAccepted = 0;
      return kCodeAccepted;
    }
    case Command::Unlock:
      unlocked = true;
      lastAccepted = frame.sequence;
      return kCodeUnlocked;
    case Command::Write:
      if (!unlocked || !flash.Write(frame.address, frame.data)) return kCodeRefused;
      lastAccepted = frame.sequence;
      return kCodeAccepted;
    case Command::Erase:
      if (!unlocked || !flash.EraseFrom(frame.address)) return kCodeRefused;
      *work = config.eraseNs;
      lastAccepted = frame.sequence;
      return kCodeAccepted;
    case Command::Activate: {
      ActivateParameters activate;
      // The length must match the one Start announced, and the flash must pass its check, before
      // the firmware level changes.
      if (!DecodeActivate(frame.data, &activate) || activate.imageLength != imageLength ||
          !flash.HoldsImage(activate.imageLength, activate.imageCrc)) {
        return kCodeVerifyFailed;
      }
      firmwareLevel = activate.S;
      lastAccepted = frame.sequence;
      return kCodeActivated;
    }
    case Command::Identify:
    case Command::Bridge:
      break;
  }
  return kCodeRefused;
}

bool Bootloader::Impl::Answer(std::vector<std::uint8_t> bytes, SimTime at, SimTime work,
                              SimTime delay, bool corrupt, RequestKind kind, bool refused,
                              DeviceLine& line) {
  // Raw engine output keeps the fault pattern the same with every standard library.
  const auto threshold = static_cast<std::uint64_t>(config.corruptProbability * 4294967296.0);
  // With probability 0 no number is drawn here.
  if (config.corruptProbability > 0 && random() < threshold) corrupt = true;
  if (corrupt) {
    const std::size_t position = random() % bytes.size();
    // Flipping a single bit guarantees that the byte really changes. A damaged refusal is counted
    // as corrupted only.
    bytes[position] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    ++FaultsOf(kind).corrupted;
  } else if (refused) {
    ++FaultsOf(kind).refused;
  }
  // A request that arrives while the device is busy waits its turn: at 100 with busyUntil 150,
  // work 30 and delay 20, the answer goes out at 200 and busyTotal grows by 50.
  const SimTime start = std::max(at, busyUntil);
  busyUntil = start + work + delay;
  busyTotal += work + delay;
  line.Send(bytes.data(), bytes.size(), busyUntil);
  return corrupt;
}

bool Bootloader::FlashWritten() const {
  return impl_->flash.Written();
}

FlashCheck Bootloader::CheckFlash(const FirmwareCatalogue& catalogue) const {
  if (!impl_->flash.Written()) return FlashCheck::None;
  const ImageSlot* slot = ImageFor(catalogue, impl_->config.H, impl_->config.B);
  if (slot == nullptr) return FlashCheck::Mismatch;
  // What flash holds after every Write and Erase of the image, in stream order.
  Flash expected;
  RecordWalk walk(slot->image);
  ImageRecord record;
  // Replays the image into a blank flash. Order matters, since an erase wipes whatever was written
  // above its address; records of other kinds do not touch the flash and are passed over.
  while (walk.Next(&record)) {
    RequestFrame frame;
    if (record.type < 1 || record.type > 5 ||
        DecodeFrame(record.frame, record.length, &frame) != FrameError::None) {
      continue;
    }
    if (frame.tag == TagOf(Command::Write)) {
      expected.Write(frame.address, frame.data);
    } else if (frame.tag == TagOf(Command::Erase)) {
      expected.EraseFrom(frame.address);
    }
  }
  return impl_->flash == expected ? FlashCheck::Match : FlashCheck::Mismatch;
}

std::uint16_t Bootloader::FirmwareLevel() const {
  return impl_->firmwareLevel;
}
std::uint64_t Bootloader::RequestsHeard() const {
  return impl_->requestsHeard;
}
SimTime Bootloader::BusyTimeNs() const {
  return impl_->busyTotal;
}
// Null without a device behind the bridge; otherwise still owned by this one.
const Bootloader* Bootloader::Inner() const {
  return impl_->inner.get();
}
std::uint64_t Bootloader::BridgeReplies() const {
  return impl_->bridgeReplies;
}
std::uint64_t Bootloader::IntactBridgeReplies() const {
  return impl_->intactBridgeReplies;
}
const ReplyFaultCounts& Bootloader::Faults() const {
  return impl_->faults;
}

bool Bootloader::HoldsImage(const FirmwareCatalogue& catalogue) const {
  const FlashCheck check = CheckFlash(catalogue);
  // Once the flash has been touched, its contents decide. An untouched device is judged by its
  // firmware level instead, so one that started up to date counts as holding the image.
  if (check != FlashCheck::None) return check == FlashCheck::Match;
  const ImageSlot* slot = ImageFor(catalogue, impl_->config.H, impl_->config.B);
  return slot != nullptr && impl_->firmwareLevel == ReadImageHeader(slot->image).S;
}

}  // namespace korvel::sim
