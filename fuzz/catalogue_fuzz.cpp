// fuzz-catalogue: the image header and the record walk on arbitrary image bytes.
//
// Input: the image. libFuzzer hands it over in a buffer of exactly its size, so a look past
// the image's last byte is caught.
#include <cstddef>
#include <cstdint>

#include "catalogue/catalogue.h"
#include "fuzz/check.h"

namespace korvel::fuzz {
namespace {

bool HasFrame(int type) {
  return type >= 1 && type <= 5;
}

void CheckHeader(const FirmwareImage& image) {
  const ImageHeader header = ReadImageHeader(image);
  if (image.size < kImageHeaderSize) {
    FUZZ_CHECK(header.marker == 0 && header.H == 0 && header.B == 0 && header.S == 0);
  } else {
    FUZZ_CHECK(header.marker == image.bytes[0]);
  }
}

// The walk visits the records one after the other from the header on, each inside the
// image, and stops only where the next record is missing, ends the stream or is one too many.
void CheckWalk(const FirmwareImage& image) {
  RecordWalk walk(image);
  ImageRecord record;
  std::size_t position = kImageHeaderSize;
  int count = 0;
  while (walk.Next(&record)) {
    FUZZ_CHECK(walk.Index() == count);
    FUZZ_CHECK(record.type >= 1 && record.type <= 15);
    FUZZ_CHECK(record.length <= 0xFFF);
    FUZZ_CHECK(record.frame == image.bytes + position + kRecordHeadSize);
    position += kRecordHeadSize + (HasFrame(record.type) ? record.length : 0);
    FUZZ_CHECK(position <= image.size);
    ++count;
  }
  FUZZ_CHECK(!walk.Next(&record));
  FUZZ_CHECK(count <= kMaxRecords);
  FUZZ_CHECK(CountRecords(image) == count);
  if (count < kMaxRecords && image.bytes != nullptr && position + kRecordHeadSize <= image.size) {
    const ImageRecord next = DecodeRecord(image, position);
    FUZZ_CHECK(next.type == 0 || NextRecord(image, position) > image.size);
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  const FirmwareImage image{size == 0 ? nullptr : data, size};
  fuzz::CheckHeader(image);
  fuzz::CheckWalk(image);
  return 0;
}
