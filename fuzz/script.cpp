/*
 * Turns raw input bytes into reactions and writes reactions back in the same byte layout. Which
 * fields follow depends on the flags and segment kind just read, so ReadReaction and WriteReaction
 * must make the same choices in the same order; a field added to one needs its counterpart in the
 * other. Reading accepts any input, as a script that runs out continues as zeros, while writing
 * checks the ranges that reading enforces by modulo.
 */
#include "fuzz/script.h"

#include <algorithm>

#include "fuzz/check.h"

namespace korvel::fuzz {

std::uint8_t ScriptReader::U8() {
  return position_ < size_ ? data_[position_++] : 0;
}

std::uint16_t ScriptReader::U16() {
  // Read in a statement of its own because the operands of | have no fixed evaluation order. Bytes
  // 0x34 0x12 give 0x1234.
  const std::uint8_t low = U8();
  return static_cast<std::uint16_t>(low | (U8() << 8));
}

std::vector<std::uint8_t> ScriptReader::Bytes(std::size_t count) {
  const std::size_t available = std::min(count, Remaining());
  std::vector<std::uint8_t> bytes(data_ + position_, data_ + position_ + available);
  position_ += available;
  // The result has the full count even when the script runs short: 5 asked with 2 left gives those
  // 2 and three zeros.
  bytes.resize(count, 0);
  return bytes;
}

void ScriptWriter::U16(std::uint16_t value) {
  U8(static_cast<std::uint8_t>(value & 0xFF));
  U8(static_cast<std::uint8_t>(value >> 8));
}

void ScriptWriter::Bytes(const std::vector<std::uint8_t>& bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

namespace {

bool HasPayload(SegmentKind kind) {
  return kind == SegmentKind::Reply || kind == SegmentKind::BadReply;
}

}  // namespace

Reaction ReadReaction(ScriptReader& script) {
  Reaction reaction;
  reaction.flags = script.U8();
  if (reaction.flags & kFaultFlags) {
    reaction.faultFromMs = script.U16();
    reaction.faultForMs = script.U16();
  }
  if (reaction.flags & kEcho) reaction.echoDelayMs = script.U8();
  const std::size_t count = script.U8() % (kMaxSegments + 1);
  for (std::size_t i = 0; i < count; ++i) {
    Segment segment;
    // The modulo keeps the cast within the known kinds. Reordering SegmentKind changes what
    // existing inputs mean.
    segment.kind = static_cast<SegmentKind>(script.U8() % kSegmentKinds);
    segment.gapMs = script.U16() % kGapRangeMs;
    if (segment.kind == SegmentKind::Raw) segment.bytes = script.Bytes(script.U8());
    if (HasPayload(segment.kind)) {
      segment.tag = script.U8();
      segment.bytes = script.Bytes(script.U8());
    }
    if (segment.kind == SegmentKind::Reply) {
      segment.splitAt = script.U8();
      if (segment.splitAt != 0) segment.splitGapMs = script.U16() % kGapRangeMs;
    }
    if (segment.kind == SegmentKind::BadReply) {
      segment.position = script.U8();
      segment.flip = script.U8();
    }
    if (segment.kind == SegmentKind::Presence) segment.count = script.U8();
    reaction.segments.push_back(std::move(segment));
  }
  return reaction;
}

// Only what ReadReaction reads back the same is written.
void WriteReaction(ScriptWriter& script, const Reaction& reaction) {
  // ReadReaction takes the count modulo kMaxSegments + 1, so one segment too many would read back
  // as none.
  FUZZ_CHECK(reaction.segments.size() <= kMaxSegments);
  script.U8(reaction.flags);
  if (reaction.flags & kFaultFlags) {
    script.U16(reaction.faultFromMs);
    script.U16(reaction.faultForMs);
  }
  if (reaction.flags & kEcho) script.U8(reaction.echoDelayMs);
  script.U8(static_cast<std::uint8_t>(reaction.segments.size()));
  for (const Segment& segment : reaction.segments) {
    FUZZ_CHECK(segment.gapMs < kGapRangeMs && segment.splitGapMs < kGapRangeMs);
    // The length is a single byte: 256 would be written as 0, and the payload then read as the
    // fields that follow.
    FUZZ_CHECK(segment.bytes.size() <= 0xFF);
    script.U8(static_cast<std::uint8_t>(segment.kind));
    script.U16(segment.gapMs);
    if (segment.kind == SegmentKind::Raw) {
      script.U8(static_cast<std::uint8_t>(segment.bytes.size()));
      script.Bytes(segment.bytes);
    }
    if (HasPayload(segment.kind)) {
      script.U8(segment.tag);
      script.U8(static_cast<std::uint8_t>(segment.bytes.size()));
      script.Bytes(segment.bytes);
    }
    if (segment.kind == SegmentKind::Reply) {
      script.U8(segment.splitAt);
      if (segment.splitAt != 0) script.U16(segment.splitGapMs);
    }
    if (segment.kind == SegmentKind::BadReply) {
      script.U8(segment.position);
      script.U8(segment.flip);
    }
    if (segment.kind == SegmentKind::Presence) script.U8(segment.count);
  }
}

}  // namespace korvel::fuzz
