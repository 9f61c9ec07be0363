// The firmware images and stored requests built into the program, and the record walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

constexpr int kSlotCount = 7;
constexpr int kMaxRecords = 4100;
constexpr std::size_t kImageHeaderSize = 16;
constexpr std::size_t kRecordHeadSize = 2;

constexpr std::uint8_t kMarkerUsable = 0x01;
constexpr std::uint8_t kMarkerSwitchedOff = 0xFE;
constexpr std::uint16_t kAnyFirmwareLevel = 0xFEED;

// One firmware image: a 16-byte ImageHeader followed by its record stream.
struct FirmwareImage {
  const std::uint8_t* bytes = nullptr;  // null for an empty slot
  std::size_t size = 0;
};

struct ImageSlot {
  const char* name = nullptr;             // null for an empty slot
  std::array<std::uint8_t, 2> version{};  // low byte first
  FirmwareImage image;
};

struct FirmwareCatalogue {
  std::array<ImageSlot, kSlotCount> slots;
};

struct ImageHeader {
  std::uint8_t marker;
  std::uint16_t H;
  std::uint16_t B;
  std::uint16_t S;
};

struct ImageRecord {
  int type;                   // 0 to 15
  std::uint16_t length;       // 12-bit frame length
  const std::uint8_t* frame;  // 2 bytes after the head; meaningful for types 1 to 5
};

// The catalogue built into this release.
const FirmwareCatalogue& BuiltInCatalogue();

// The catalogue that image selection, the supported-devices list and the About box read.
// It is the built-in one unless a test has put another in its place.
const FirmwareCatalogue& ActiveCatalogue();
void UseCatalogue(const FirmwareCatalogue* catalogue);  // nullptr: the built-in one again

// An image too short to hold a header reads as all zero, so its marker is invalid.
ImageHeader ReadImageHeader(const FirmwareImage& image);

// Writes "%s ver. %02X.%02X" with the slot's name and its version high byte first, as the
// About box, the supported-devices list and image selection show a slot. Returns snprintf's.
int FormatImageLine(const ImageSlot& slot, char* text, std::size_t size);

// Decodes the head at `position` (an offset into the image).
ImageRecord DecodeRecord(const FirmwareImage& image, std::size_t position);
// The position of the record after the one at `position`; not defined for type 0.
std::size_t NextRecord(const FirmwareImage& image, std::size_t position);

// Walks an image's records from the first. The walk ends at a type-0 head, after
// kMaxRecords records, or where a head or its frame would run past the image's bytes.
class RecordWalk {
 public:
  explicit RecordWalk(const FirmwareImage& image);
  // Fills `record` and returns true while there is a record; `Index()` is then its index.
  bool Next(ImageRecord* record);
  int Index() const { return index_; }

 private:
  FirmwareImage image_;
  std::size_t position_;
  int index_ = -1;
  bool finished_ = false;
};

int CountRecords(const FirmwareImage& image);

// The stored identity and bridge requests: a record head (type 1, length 40) and its frame.
struct StoredRequest {
  const std::uint8_t* record;
  std::size_t size;
  const std::uint8_t* Frame() const { return record + kRecordHeadSize; }
  // Taken from head byte 1 alone, as the users of the stored requests do.
  std::uint32_t FrameLength() const { return record[1]; }
};

const StoredRequest& IdentityRequest();
const StoredRequest& BridgeRequest();

}  // namespace korvel
