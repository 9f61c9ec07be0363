// Writes the release data of catalogue/data: the six firmware images and the two stored
// requests. The output depends on nothing but this file, so running it again reproduces the
// committed files byte for byte.
//
// Usage: korvel-gen-release-data <output directory>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "sim/frame_format.h"

namespace {

using korvel::sim::AppendLe16;
using korvel::sim::AppendRecord;
using korvel::sim::Command;
using korvel::sim::RequestFrame;
using Bytes = std::vector<std::uint8_t>;

// One image: who it is for, and the lengths of its frames. Every image runs
// Start, Unlock, the Write records, Erase, Activate.
struct ImagePlan {
  const char* file;
  std::uint32_t seed;  // of the image's firmware bytes
  std::uint16_t H;
  std::uint16_t B;
  std::uint16_t S;
  std::size_t controlFrameLength;  // Start, Unlock, Erase and Activate
  int writeCount;
  std::size_t writeFrameLength;
  std::size_t lastWriteFrameLength;  // one more, shorter Write; 0 for none
};

constexpr ImagePlan kPlans[] = {
    {"solvan_en.bin", 0x53454E01, 0x0231, 0x0204, 0x01BF, 170, 223, 170, 0},
    {"solvan_cz.bin", 0x53435A02, 0x0232, 0x0204, 0x01BF, 170, 223, 170, 0},
    {"solvan_fr.bin", 0x53465203, 0x0233, 0x0204, 0x01BF, 170, 223, 170, 0},
    {"orkemal_en.bin", 0x4F454E04, 0x0251, 0x0230, 0x013F, 64, 218, 542, 280},
    {"orkemal_fr.bin", 0x4F465205, 0x0253, 0x0230, 0x013F, 64, 218, 542, 256},
    {"orkemal_us.bin", 0x4F555306, 0x0255, 0x0230, 0x013F, 64, 218, 542, 280},
};

// Bytes that an echoed identity request always holds, so that with echo mode off on an
// echoing link the copy can never be dropped whole and the attempt always fails.
constexpr std::uint8_t kIdentityFill = 0xAD;
constexpr std::size_t kStoredRequestFrameLength = 40;
constexpr int kRecordTypeEnd = 0;
constexpr int kRecordTypeSent = 1;
constexpr int kRecordTypeSlowSent = 2;
constexpr int kRecordTypeDeferred = 3;
constexpr int kRecordTypeAnsweredR5 = 5;

std::size_t DataRoom(std::size_t frameLength) {
  return frameLength - korvel::sim::kFrameOverhead;
}

Bytes FirmwareBytes(const ImagePlan& plan) {
  std::size_t length = plan.writeCount * DataRoom(plan.writeFrameLength);
  if (plan.lastWriteFrameLength != 0) length += DataRoom(plan.lastWriteFrameLength);
  // The raw output of mt19937 is fixed by the standard, unlike its distributions.
  std::mt19937 random(plan.seed);
  Bytes firmware(length);
  for (std::uint8_t& byte : firmware) byte = static_cast<std::uint8_t>(random() >> 24);
  return firmware;
}

Bytes BuildImage(const ImagePlan& plan) {
  const Bytes firmware = FirmwareBytes(plan);
  const auto imageLength = static_cast<std::uint32_t>(firmware.size());

  Bytes image = {korvel::kMarkerUsable, 0, 0, 0, 0, 0};
  AppendLe16(image, plan.H);
  AppendLe16(image, plan.B);
  AppendLe16(image, plan.S);
  image.insert(image.end(), 4, 0xFF);

  std::uint16_t sequence = 0;
  auto append = [&](int type, Command command, std::uint32_t address, Bytes data,
                    std::size_t frameLength) {
    const RequestFrame frame{korvel::sim::TagOf(command), sequence++, address, std::move(data)};
    AppendRecord(image, type, korvel::sim::EncodeFrame(frame, frameLength));
  };

  append(kRecordTypeSent, Command::Start, korvel::sim::kFlashBase,
         korvel::sim::EncodeStart({plan.H, plan.B, imageLength}), plan.controlFrameLength);
  append(kRecordTypeAnsweredR5, Command::Unlock, korvel::sim::kFlashBase, {},
         plan.controlFrameLength);
  std::size_t offset = 0;
  auto appendWrite = [&](std::size_t frameLength) {
    const std::size_t room = DataRoom(frameLength);
    append(kRecordTypeSent, Command::Write,
           korvel::sim::kFlashBase + static_cast<std::uint32_t>(offset),
           Bytes(firmware.begin() + offset, firmware.begin() + offset + room), frameLength);
    offset += room;
  };
  for (int i = 0; i < plan.writeCount; ++i) appendWrite(plan.writeFrameLength);
  if (plan.lastWriteFrameLength != 0) appendWrite(plan.lastWriteFrameLength);
  append(kRecordTypeSlowSent, Command::Erase, korvel::sim::kFlashBase + imageLength, {},
         plan.controlFrameLength);
  append(kRecordTypeDeferred, Command::Activate, korvel::sim::kFlashBase,
         korvel::sim::EncodeActivate(
             {imageLength, korvel::sim::Crc32(firmware.data(), firmware.size()), plan.S}),
         plan.controlFrameLength);

  image.push_back(kRecordTypeEnd);
  image.push_back(0);
  return image;
}

Bytes BuildStoredRequest(Command command, std::uint8_t fill) {
  Bytes data(DataRoom(kStoredRequestFrameLength), fill);
  Bytes record;
  AppendRecord(record, kRecordTypeSent,
               korvel::sim::EncodeFrame(
                   {korvel::sim::TagOf(command), korvel::sim::kNoSequence, 0, std::move(data)},
                   kStoredRequestFrameLength));
  return record;
}

bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);

  bool ok = true;
  for (const ImagePlan& plan : kPlans)
    ok = WriteFile(directory / plan.file, BuildImage(plan)) && ok;
  ok = WriteFile(directory / "identity_request.bin",
                 BuildStoredRequest(Command::Identify, kIdentityFill)) &&
       ok;
  ok = WriteFile(directory / "bridge_request.bin", BuildStoredRequest(Command::Bridge, 0)) && ok;
  return ok ? 0 : 1;
}
