/*
 * Plays the far end of a serial line in virtual time, driven by reactions read from a script. The
 * constructor and each Write read one reaction, which Apply turns into fault windows and timed
 * bytes in a queue ordered by arrival. GetStatus and Read see just the bytes whose time has come,
 * and Read moves next_ past those it hands over. Within the driver, time moves on only in
 * AwaitReceived, while Write, Read and GetDeviceInfo keep the records behind the header's
 * accessors.
 */
#include "fuzz/timeline_driver.h"

#include <algorithm>
#include <cstring>

#include "adapter/adapter.h"
#include "fuzz/check.h"
#include "sim/frame_format.h"
#include "sim/sim_adapter.h"

namespace korvel::fuzz {
namespace {

// What a failed call leaves in its outputs: a count no caller may use.
constexpr std::uint32_t kGarbageCount = 0xFFFFFFFF;
constexpr std::uint8_t kGarbageByte = 0xA5;
constexpr std::size_t kSerialNumberSize = 16;
constexpr std::size_t kDescriptionSize = 64;

}  // namespace

// Nothing has been written yet, so an echo in this first reaction adds no bytes. It is not kept as
// lastReaction_. The clock and the script are held by reference and must outlive the driver.
TimelineDriver::TimelineDriver(const VirtualClock& clock, ScriptReader& script)
    : clock_(clock), script_(script) {
  Apply(ReadReaction(script_), {});
}

void TimelineDriver::Apply(const Reaction& reaction, const std::vector<std::uint8_t>& written) {
  const std::uint64_t now = clock_.ElapsedMs();
  if (reaction.flags & kFaultFlags) {
    // The window is half-open: at now = 100, a start of 5 and a length of 10 cover ticks 105 to
    // 114. A length of 0 never matches in Fails.
    const std::uint64_t from = now + reaction.faultFromMs;
    faults_.push_back({from, from + reaction.faultForMs,
                       static_cast<std::uint8_t>(reaction.flags & kFaultFlags)});
  }
  // A failed write suppresses the echo alone; the segments below are still scheduled.
  if ((reaction.flags & kEcho) && !(reaction.flags & kWriteFails)) {
    Schedule(now + reaction.echoDelayMs, written);
  }
  // Gaps add up: from 100, gaps of 10 and 5 give 110 and 115. A split's own gap does not move
  // `at`, so the next segment may arrive ahead of a second half.
  std::uint64_t at = now;
  for (const Segment& segment : reaction.segments) {
    at += segment.gapMs;
    std::vector<std::uint8_t> bytes = SegmentBytes(segment, written);
    // The remainder keeps the split inside the segment: 6 bytes with splitAt 8 split after 2. An
    // empty segment is kept from the division by zero.
    const std::size_t split = bytes.empty() ? 0 : segment.splitAt % bytes.size();
    if (split == 0) {
      Schedule(at, bytes);
    } else {
      Schedule(at, {bytes.begin(), bytes.begin() + split});
      Schedule(at + segment.splitGapMs, {bytes.begin() + split, bytes.end()});
    }
    // Stored whole, after SegmentBytes has read the old value for a Repeat. It outlives this call,
    // so a later reaction can repeat it.
    lastSegment_ = std::move(bytes);
  }
}

std::vector<std::uint8_t> TimelineDriver::SegmentBytes(
    const Segment& segment, const std::vector<std::uint8_t>& written) const {
  const std::uint8_t writtenTag = written.size() >= 2 ? written[1] : 0;
  // A zero tag in the script means the tag of the request just written, its second byte, or 0 if
  // the request is shorter than that.
  const std::uint8_t tag = segment.tag != 0 ? segment.tag : writtenTag;
  switch (segment.kind) {
    case SegmentKind::Raw:
      return segment.bytes;
    case SegmentKind::Reply:
      return sim::BuildReplyFrame(tag, segment.bytes);
    case SegmentKind::BadReply: {
      std::vector<std::uint8_t> frame = sim::BuildReplyFrame(tag, segment.bytes);
      // A flip of 0 would leave the frame intact, so 0xFF takes its place and one byte is sure to
      // change.
      frame[segment.position % frame.size()] ^= segment.flip != 0 ? segment.flip : 0xFF;
      return frame;
    }
    case SegmentKind::Presence: {
      std::vector<std::uint8_t> bytes;
      for (int i = 0; i < segment.count; ++i) {
        bytes.insert(bytes.end(), sim::kPresenceReply.begin(), sim::kPresenceReply.end());
      }
      return bytes;
    }
    case SegmentKind::Repeat:
      return lastSegment_;
    case SegmentKind::Echo:
      return written;
  }
  return {};
}

void TimelineDriver::Schedule(std::uint64_t atMs, const std::vector<std::uint8_t>& bytes) {
  // The search starts at next_, so bytes already read keep their indexes. Equal times go behind
  // those queued: 110 added to 100, 110, 120 lands just before 120.
  const auto position =
      std::upper_bound(arrivals_.begin() + static_cast<std::ptrdiff_t>(next_), arrivals_.end(),
                       atMs, [](std::uint64_t at, const Arrival& a) { return at < a.atMs; });
  std::vector<Arrival> added;
  for (std::uint8_t byte : bytes) added.push_back({atMs, byte});
  arrivals_.insert(position, added.begin(), added.end());
}

std::size_t TimelineDriver::Available() const {
  const std::uint64_t now = clock_.ElapsedMs();
  const auto first = arrivals_.begin() + static_cast<std::ptrdiff_t>(next_);
  const auto end = std::upper_bound(first, arrivals_.end(), now,
                                    [](std::uint64_t at, const Arrival& a) { return at < a.atMs; });
  return static_cast<std::size_t>(end - first);
}

bool TimelineDriver::Fails(std::uint8_t flag) const {
  const std::uint64_t now = clock_.ElapsedMs();
  return std::any_of(faults_.begin(), faults_.end(), [&](const FaultWindow& window) {
    return (window.flags & flag) && window.fromMs <= now && now < window.toMs;
  });
}

// The link only ever uses the handle it opened.
void TimelineDriver::CheckHandle(FT_HANDLE handle) {
  FUZZ_CHECK(handle == Handle());
}

// The clock moves on to the first tick after now at which a byte is there, or the deadline.
FT_STATUS TimelineDriver::AwaitReceived(FT_HANDLE handle, std::uint32_t,
                                        std::uint32_t milliseconds) {
  CheckHandle(handle);
  const std::uint64_t now = clock_.ElapsedMs();
  std::uint64_t wake = now + milliseconds;
  if (Available() > 0) {
    // With bytes already waiting, a nonzero wait still costs one tick, so a caller that polls
    // without reading moves towards its timeout. The byte count asked for is ignored.
    wake = std::min<std::uint64_t>(wake, now + 1);
  } else if (next_ < arrivals_.size()) {
    // Available is 0 here, so this arrival lies after now and the wake never falls behind the
    // clock.
    wake = std::min(wake, arrivals_[next_].atMs);
  }
  Pause(static_cast<std::uint32_t>(wake - now));
  return FT_OK;
}

FT_STATUS TimelineDriver::CreateDeviceInfoList(std::uint32_t*) {
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS TimelineDriver::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE*, std::uint32_t*) {
  return FT_DEVICE_NOT_FOUND;
}

// Listing and opening always fail; users of this driver take their handle from Handle().
FT_STATUS TimelineDriver::OpenEx(void*, std::uint32_t, FT_HANDLE*) {
  return FT_DEVICE_NOT_FOUND;
}

// The line settings check the handle and drop their values: arrival times come from the script,
// whatever the baud rate.
FT_STATUS TimelineDriver::SetFlowControl(FT_HANDLE handle, std::uint16_t, std::uint8_t,
                                         std::uint8_t) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t, std::uint8_t,
                                                 std::uint8_t) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetBaudRate(FT_HANDLE handle, std::uint32_t) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetLatencyTimer(FT_HANDLE handle, std::uint8_t) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetChars(FT_HANDLE handle, std::uint8_t, std::uint8_t, std::uint8_t,
                                   std::uint8_t) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetBreakOn(FT_HANDLE handle) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::SetBreakOff(FT_HANDLE handle) {
  CheckHandle(handle);
  return FT_OK;
}

FT_STATUS TimelineDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue,
                                    std::uint32_t* txQueue, std::uint32_t* eventStatus) {
  CheckHandle(handle);
  if (Fails(kStatusFails)) {
    *rxQueue = kGarbageCount;
    *txQueue = kGarbageCount;
    return FT_IO_ERROR;
  }
  *rxQueue = static_cast<std::uint32_t>(Available());
  *txQueue = 0;
  *eventStatus = 0;
  return FT_OK;
}

FT_STATUS TimelineDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                               std::uint32_t* bytesReturned) {
  CheckHandle(handle);
  if (Fails(kReadFails)) {
    *bytesReturned = kGarbageCount;
    // next_ has not moved, so the bytes can still be read once the fault window closes.
    return FT_IO_ERROR;
  }
  // The whole buffer the caller claims is written, so that a claim beyond it is caught.
  std::memset(buffer, kGarbageByte, bytesToRead);
  std::size_t count = std::min<std::size_t>(bytesToRead, Available());
  // Half rounds down: 5 available bytes give 2, and a single one gives 0 with FT_OK. The rest
  // stays queued.
  if (Fails(kShortReads)) count /= 2;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = arrivals_[next_ + i].byte;
    delivered_.push_back(out[i]);
  }
  next_ += count;
  *bytesReturned = static_cast<std::uint32_t>(count);
  return FT_OK;
}

FT_STATUS TimelineDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                                std::uint32_t* bytesWritten) {
  CheckHandle(handle);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  writes_.emplace_back(bytes, bytes + bytesToWrite);
  deliveredAtLastWrite_ = delivered_.size();
  const std::uint64_t now = clock_.ElapsedMs();
  // Must be worked out before Apply, which adds this write's own arrivals and fault windows.
  quietAtLastWrite_ = next_ == arrivals_.size() &&
                      std::none_of(faults_.begin(), faults_.end(),
                                   [now](const FaultWindow& window) { return window.toMs > now; });
  lastReaction_ = ReadReaction(script_);
  Apply(lastReaction_, writes_.back());
  // The failing request is already in writes_ and its reaction applied, so bytes may still arrive
  // after the error.
  if (lastReaction_.flags & kWriteFails) {
    *bytesWritten = 0;
    return FT_IO_ERROR;
  }
  *bytesWritten = bytesToWrite;
  return FT_OK;
}

FT_STATUS TimelineDriver::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                        char* serialNumber, char* description, void*) {
  CheckHandle(handle);
  if (Fails(kInfoFails)) {
    ++deviceInfoFailures_;
    return FT_IO_ERROR;
  }
  if (type != nullptr) *type = FT_DEVICE_232R;
  // Vendor id in the upper 16 bits, product id in the lower.
  if (id != nullptr) *id = 0x04036001;
  // The sizes the vendor's library fills, whatever the text.
  if (serialNumber != nullptr) {
    std::memset(serialNumber, 0, kSerialNumberSize);
    std::strcpy(serialNumber, "FZ000001");
  }
  if (description != nullptr) {
    std::memset(description, 0, kDescriptionSize);
    // strcpy checks no length: the text and its terminator must fit in kDescriptionSize.
    std::strcpy(description, kAdapterDescription);
  }
  return FT_OK;
}

FT_STATUS TimelineDriver::Close(FT_HANDLE handle) {
  CheckHandle(handle);
  return FT_OK;
}

}  // namespace korvel::fuzz
