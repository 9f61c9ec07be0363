// Small firmware images and catalogues built by a test, for cases the release data lacks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"

namespace korvel::testing {

constexpr std::uint8_t kTestFrameTag = 0x57;

struct TestRecord {
  int type;
  int length;  // frame length; ignored for types without a frame
};

// A header and a record stream ending in a type-0 head. Frames begin 0x35, kTestFrameTag.
inline std::vector<std::uint8_t> MakeImage(std::uint8_t marker, std::uint16_t H, std::uint16_t B,
                                           std::uint16_t S,
                                           const std::vector<TestRecord>& records) {
  std::vector<std::uint8_t> image = {marker, 0, 0, 0, 0, 0};
  for (std::uint16_t word : {H, B, S}) {
    image.push_back(word & 0xFF);
    image.push_back(word >> 8);
  }
  image.insert(image.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  for (const TestRecord& record : records) {
    image.push_back(static_cast<std::uint8_t>(record.type | ((record.length >> 8) << 4)));
    image.push_back(record.length & 0xFF);
    if (record.type >= 1 && record.type <= 5) {
      for (int i = 0; i < record.length; ++i) {
        image.push_back(i == 0 ? 0x35 : i == 1 ? kTestFrameTag : static_cast<std::uint8_t>(i));
      }
    }
  }
  image.push_back(0);
  image.push_back(0);
  return image;
}

// Owns the bytes and names of a catalogue made by a test.
class TestCatalogue {
 public:
  void Add(std::string name, std::uint16_t version, std::vector<std::uint8_t> image) {
    entries_.push_back({std::move(name), version, std::move(image)});
  }
  // Valid until the next Add.
  const FirmwareCatalogue& Catalogue() {
    catalogue_ = FirmwareCatalogue{};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      ImageSlot& slot = catalogue_.slots[i];
      slot.name = entries_[i].name.c_str();
      slot.version = {static_cast<std::uint8_t>(entries_[i].version & 0xFF),
                      static_cast<std::uint8_t>(entries_[i].version >> 8)};
      slot.image = {entries_[i].image.data(), entries_[i].image.size()};
    }
    return catalogue_;
  }

 private:
  struct Entry {
    std::string name;
    std::uint16_t version;
    std::vector<std::uint8_t> image;
  };
  std::vector<Entry> entries_;
  FirmwareCatalogue catalogue_;
};

}  // namespace korvel::testing
