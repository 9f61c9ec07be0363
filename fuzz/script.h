// The fuzz input read as a script of what the outside world does.
//
// A target reads its own settings first and hands the rest to a TimelineDriver, which reads
// one Reaction as it is made (bytes that are already on the line) and one at every FT_Write.
// A script that has run out reads as zeros: nothing more arrives and no call fails. The
// writer produces the same format for the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::fuzz {

class ScriptReader {
 public:
  ScriptReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8();
  std::uint16_t U16();  // low byte first
  std::vector<std::uint8_t> Bytes(std::size_t count);
  std::size_t Remaining() const { return size_ - position_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

class ScriptWriter {
 public:
  void U8(std::uint8_t value) { data_.push_back(value); }
  void U16(std::uint16_t value);
  void Bytes(const std::vector<std::uint8_t>& bytes);
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

enum ReactionFlag : std::uint8_t {
  kWriteFails = 0x01,   // this FT_Write returns an error and nothing goes out
  kEcho = 0x02,         // the line returns the written bytes, echoDelayMs after the write
  kStatusFails = 0x04,  // in the fault window FT_GetStatus fails
  kReadFails = 0x08,    // in the fault window FT_Read fails
  kShortReads = 0x10,   // in the fault window FT_Read returns half of what it is asked for
  kInfoFails = 0x20,    // in the fault window FT_GetDeviceInfo fails: the adapter is gone
};
constexpr std::uint8_t kFaultFlags = kStatusFails | kReadFails | kShortReads | kInfoFails;

enum class SegmentKind : std::uint8_t {
  Raw,       // the bytes as given
  Reply,     // a good reply frame of the tag and payload, whole or in two parts
  BadReply,  // a reply frame with one byte changed
  Presence,  // `count` presence replies AC 3A
  Repeat,    // the bytes of the segment before, again
  Echo,      // the written bytes, again
};
constexpr std::uint8_t kSegmentKinds = 6;
constexpr std::size_t kMaxSegments = 6;
// Gaps are taken modulo this, so that most of them fall within the longest reply timeout.
constexpr std::uint16_t kGapRangeMs = 5000;

struct Segment {
  SegmentKind kind = SegmentKind::Raw;
  std::uint16_t gapMs = 0;  // after the write for the first segment, else after the one before
  std::vector<std::uint8_t> bytes;  // Raw: the bytes; Reply, BadReply: the payload
  std::uint8_t tag = 0;             // Reply, BadReply: 0 stands for the written bytes' tag
  std::uint8_t splitAt = 0;         // Reply: 0 whole, else where the second part begins
  std::uint16_t splitGapMs = 0;     // Reply in two parts: the time between them
  std::uint8_t position = 0;        // BadReply: the byte changed (modulo the frame's size)
  std::uint8_t flip = 0;            // BadReply: XORed into it; 0 stands for FF
  std::uint8_t count = 0;           // Presence
};

struct Reaction {
  std::uint8_t flags = 0;
  std::uint16_t faultFromMs = 0;  // the fault window, from the write on; only with a fault flag
  std::uint16_t faultForMs = 0;
  std::uint8_t echoDelayMs = 0;  // only with kEcho
  std::vector<Segment> segments;
};

Reaction ReadReaction(ScriptReader& script);
void WriteReaction(ScriptWriter& script, const Reaction& reaction);

}  // namespace korvel::fuzz
