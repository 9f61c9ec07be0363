/*
 * Serves the embedded firmware images as a catalogue of slots and decodes the record stream inside
 * each image. Callers pick a slot from the active catalogue, read its header, then step through
 * its records with RecordWalk, which does the bounds checks that the plain decoding functions
 * leave to their caller. One atomic pointer, shared by all threads, selects a replacement
 * catalogue.
 */
#include "catalogue/catalogue.h"

#include <atomic>
#include <cstdio>

#include "catalogue/release_data.h"

namespace korvel {

namespace {

std::atomic<const FirmwareCatalogue*> activeCatalogue{nullptr};

// Low byte first, so this one is shown as "ver. 01.85".
constexpr std::array<std::uint8_t, 2> kSolvanVersion = {0x85, 0x01};
constexpr std::array<std::uint8_t, 2> kOrkemalVersion = {0x20, 0x01};

FirmwareImage ImageOf(const release_data::EmbeddedFile& file) {
  return {file.bytes, file.size};
}

// Little-endian: bytes 51 02 give 0x0251.
std::uint16_t ReadWord(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// For other types the length bits are not followed by a frame to skip.
bool HasFrame(int type) {
  return type >= 1 && type <= 5;
}

}  // namespace

// Built on the first call, so the embedded data isn't read during static initialisation. The last
// slot is empty, with a null name that users must skip.
const FirmwareCatalogue& BuiltInCatalogue() {
  static const FirmwareCatalogue catalogue = {{{
      {"SOLVAN_EN", kSolvanVersion, ImageOf(release_data::kSolvanEn)},
      {"SOLVAN_CZ", kSolvanVersion, ImageOf(release_data::kSolvanCz)},
      {"SOLVAN_FR", kSolvanVersion, ImageOf(release_data::kSolvanFr)},
      {"ORKEMAL_EN", kOrkemalVersion, ImageOf(release_data::kOrkemalEn)},
      {"ORKEMAL_FR", kOrkemalVersion, ImageOf(release_data::kOrkemalFr)},
      {"ORKEMAL_US", kOrkemalVersion, ImageOf(release_data::kOrkemalUs)},
      {},
  }}};
  return catalogue;
}

const FirmwareCatalogue& ActiveCatalogue() {
  const FirmwareCatalogue* catalogue = activeCatalogue.load();
  return catalogue != nullptr ? *catalogue : BuiltInCatalogue();
}

// Keeps the pointer, not a copy: the catalogue must outlive its use here.
void UseCatalogue(const FirmwareCatalogue* catalogue) {
  activeCatalogue.store(catalogue);
}

ImageHeader ReadImageHeader(const FirmwareImage& image) {
  if (image.bytes == nullptr || image.size < kImageHeaderSize) return {0, 0, 0, 0};
  return {image.bytes[0], ReadWord(image.bytes + 6), ReadWord(image.bytes + 8),
          ReadWord(image.bytes + 10)};
}

// The slot must have a name; an empty one would pass null to %s.
int FormatImageLine(const ImageSlot& slot, char* text, std::size_t size) {
  return std::snprintf(text, size, "%s ver. %02X.%02X", slot.name, slot.version[1],
                       slot.version[0]);
}

// Head bytes 12 34 give type 2 and length 0x134, or 308. Both bytes must lie inside the image;
// nothing is checked here.
ImageRecord DecodeRecord(const FirmwareImage& image, std::size_t position) {
  const std::uint8_t* head = image.bytes + position;
  return {head[0] & 0x0F, static_cast<std::uint16_t>(((head[0] >> 4) << 8) | head[1]),
          head + kRecordHeadSize};
}

// A type 1 record of length 40 at 16 is followed by one at 16 + 2 + 40 = 58; a type 6 head there
// would lead to 18.
std::size_t NextRecord(const FirmwareImage& image, std::size_t position) {
  const ImageRecord record = DecodeRecord(image, position);
  return position + kRecordHeadSize + (HasFrame(record.type) ? record.length : 0);
}

RecordWalk::RecordWalk(const FirmwareImage& image) : image_(image), position_(kImageHeaderSize) {}

bool RecordWalk::Next(ImageRecord* record) {
  if (finished_) return false;
  // A head or frame that would run past the image ends the walk like a type-0 head, so
  // nothing beyond the image's bytes is ever read.
  finished_ = index_ + 1 >= kMaxRecords || image_.bytes == nullptr ||
              position_ + kRecordHeadSize > image_.size;
  if (finished_) return false;
  const ImageRecord found = DecodeRecord(image_, position_);
  const std::size_t next = NextRecord(image_, position_);
  // The end of the frame is checked before the record is handed out; a frame ending exactly at the
  // image's end is accepted. On failure the caller's record and Index() keep their last values.
  finished_ = found.type == 0 || next > image_.size;
  if (finished_) return false;
  *record = found;
  position_ = next;
  ++index_;
  return true;
}

int CountRecords(const FirmwareImage& image) {
  RecordWalk walk(image);
  ImageRecord record;
  int count = 0;
  while (walk.Next(&record)) ++count;
  return count;
}

const StoredRequest& IdentityRequest() {
  static const StoredRequest request{release_data::kIdentityRequest.bytes,
                                     release_data::kIdentityRequest.size};
  return request;
}

const StoredRequest& BridgeRequest() {
  static const StoredRequest request{release_data::kBridgeRequest.bytes,
                                     release_data::kBridgeRequest.size};
  return request;
}

}  // namespace korvel
