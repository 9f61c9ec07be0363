/*
 * Checks the built-in firmware catalogue, the byte format of its images and the two stored
 * requests. The release tests compare each filled slot with a table written out by hand, reading
 * the header fields directly and walking the record stream to condense it into runs. The decoding
 * and walking tests instead build small images in memory, so that each way a stream can end is met
 * on purpose. The views passed to the code under test are a pointer and a size, so the byte
 * vectors behind them have to outlive each walk. The active catalogue is process-wide state, which
 * its test resets on entry and before returning.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "session/process_state.h"
#include "tests/test_images.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ExpectedSlot {
  const char* name;
  std::uint8_t versionLow;
  std::uint8_t versionHigh;
  std::uint16_t H;
  std::uint16_t B;
  std::uint16_t S;
  int records;
  std::size_t size;
  // The stream as runs of (type, frame length, count).
  std::vector<std::tuple<int, int, int>> runs;
};

// Has to stay above kRelease, which copies it: objects in one file that are initialised at run
// time are initialised in the order of their definitions. The counts add up to 227 records.
const std::vector<std::tuple<int, int, int>> kSolvanRuns = {
    {1, 170, 1}, {5, 170, 1}, {1, 170, 223}, {2, 170, 1}, {3, 170, 1}};
// Only the last long type 1 record differs in length between the images, so it is the one
// parameter. The counts add up to 223 records.
std::vector<std::tuple<int, int, int>> OrkemalRuns(int lastDataLength) {
  return {{1, 64, 1}, {5, 64, 1}, {1, 542, 218}, {1, lastDataLength, 1}, {2, 64, 1}, {3, 64, 1}};
}

// The sizes follow from the runs: a 16-byte header, two head bytes plus the frame for each record,
// and a two-byte end head. For SOLVAN that is 16 + 227 * 172 + 2 = 39062. For ORKEMAL_EN it is 16
// + 4 * 66 + 218 * 544 + 282 + 2 = 119156, and ORKEMAL_FR is 24 bytes shorter because its last
// data frame is. A change to a run has to change the size and record count with it.
const ExpectedSlot kRelease[] = {
    {"SOLVAN_EN", 0x85, 0x01, 0x0231, 0x0204, 0x01BF, 227, 39062, kSolvanRuns},
    {"SOLVAN_CZ", 0x85, 0x01, 0x0232, 0x0204, 0x01BF, 227, 39062, kSolvanRuns},
    {"SOLVAN_FR", 0x85, 0x01, 0x0233, 0x0204, 0x01BF, 227, 39062, kSolvanRuns},
    {"ORKEMAL_EN", 0x20, 0x01, 0x0251, 0x0230, 0x013F, 223, 119156, OrkemalRuns(280)},
    {"ORKEMAL_FR", 0x20, 0x01, 0x0253, 0x0230, 0x013F, 223, 119132, OrkemalRuns(256)},
    {"ORKEMAL_US", 0x20, 0x01, 0x0255, 0x0230, 0x013F, 223, 119156, OrkemalRuns(280)},
};

// Condenses an image's stream into the form the table uses. Only neighbours merge, so the order of
// the stream is kept: the 170-byte type 1 records before and after the type 5 record stay two
// separate runs.
std::vector<std::tuple<int, int, int>> Runs(const FirmwareImage& image) {
  std::vector<std::tuple<int, int, int>> runs;
  RecordWalk walk(image);
  ImageRecord record;
  while (walk.Next(&record)) {
    if (!runs.empty() && std::get<0>(runs.back()) == record.type &&
        std::get<1>(runs.back()) == record.length) {
      ++std::get<2>(runs.back());
    } else {
      runs.emplace_back(record.type, record.length, 1);
    }
  }
  return runs;
}

TEST(BuiltInCatalogue, HoldsTheReleaseInSlotOrder) {
  const FirmwareCatalogue& catalogue = BuiltInCatalogue();
  for (int slot = 0; slot < 6; ++slot) {
    SCOPED_TRACE(slot);
    const ExpectedSlot& expected = kRelease[slot];
    const ImageSlot& actual = catalogue.slots[slot];
    EXPECT_STREQ(actual.name, expected.name);
    EXPECT_EQ(actual.version[0], expected.versionLow);
    EXPECT_EQ(actual.version[1], expected.versionHigh);
    // An assertion that ends the test, because the lines below read through this pointer.
    ASSERT_NE(actual.image.bytes, nullptr);
    EXPECT_EQ(actual.image.size, expected.size);

    const ImageHeader header = ReadImageHeader(actual.image);
    EXPECT_EQ(header.marker, kMarkerUsable);
    EXPECT_EQ(header.H, expected.H);
    EXPECT_EQ(header.B, expected.B);
    EXPECT_EQ(header.S, expected.S);
    // Bytes 1 to 5 and 12 to 15 lie around the marker in byte 0 and the three 16-bit fields in
    // bytes 6 to 11, so the whole 16-byte header is pinned down.
    EXPECT_EQ(Bytes(actual.image.bytes + 1, actual.image.bytes + 6), Bytes(5, 0x00));
    EXPECT_EQ(Bytes(actual.image.bytes + 12, actual.image.bytes + 16), Bytes(4, 0xFF));

    EXPECT_EQ(CountRecords(actual.image), expected.records);
    EXPECT_EQ(Runs(actual.image), expected.runs);
    // The terminating head is the image's last two bytes.
    EXPECT_EQ(actual.image.bytes[actual.image.size - 2], 0x00);
    EXPECT_EQ(actual.image.bytes[actual.image.size - 1], 0x00);
  }
  // The slot after the six images is empty, with a null name and null bytes. Loops over all slots
  // have to skip such a slot before using either.
  const ImageSlot& empty = catalogue.slots[6];
  EXPECT_EQ(empty.name, nullptr);
  EXPECT_EQ(empty.image.bytes, nullptr);
  EXPECT_EQ(empty.image.size, 0u);
}

TEST(BuiltInCatalogue, EveryFrameIsARequestWithItsOwnTag) {
  for (const ImageSlot& slot : BuiltInCatalogue().slots) {
    if (slot.image.bytes == nullptr) continue;
    SCOPED_TRACE(slot.name);
    RecordWalk walk(slot.image);
    ImageRecord record;
    while (walk.Next(&record)) {
      // Ends the test at the first bad record instead of repeating the failure for hundreds of
      // them.
      ASSERT_EQ(record.frame[0], 0x35) << "record " << walk.Index();
      ASSERT_NE(record.frame[1], 0x3A) << "record " << walk.Index();
    }
  }
}

TEST(BuiltInCatalogue, EveryImageCarriesItsOwnFirmware) {
  const FirmwareCatalogue& catalogue = BuiltInCatalogue();
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b) {
      const FirmwareImage& first = catalogue.slots[a].image;
      const FirmwareImage& second = catalogue.slots[b].image;
      // The header is left out because its H field differs between the images anyway and would
      // hide two slots holding the same stream. Starting b at a + 1 compares each pair once, 15 in
      // all.
      EXPECT_NE(Bytes(first.bytes + kImageHeaderSize, first.bytes + first.size),
                Bytes(second.bytes + kImageHeaderSize, second.bytes + second.size))
          << a << " and " << b;
    }
  }
}

TEST(BuiltInCatalogue, AboutBoxLinesShowTheVersionHighByteFirst) {
  std::vector<std::string> lines;
  for (const ImageSlot& slot : BuiltInCatalogue().slots) {
    if (slot.name == nullptr) continue;
    char text[260];
    FormatImageLine(slot, text, sizeof text);
    lines.emplace_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"SOLVAN_EN ver. 01.85", "SOLVAN_CZ ver. 01.85",
                                             "SOLVAN_FR ver. 01.85", "ORKEMAL_EN ver. 01.20",
                                             "ORKEMAL_FR ver. 01.20", "ORKEMAL_US ver. 01.20"}));
}

// A stored request is laid out like a record in an image: head bytes 0x01 0x28 give type 1 and
// length 0x028 = 40, and with the two head bytes that makes 42.
TEST(StoredRequests, AreTypeOneRecordsOfFortyByteFrames) {
  const StoredRequest& identity = IdentityRequest();
  const StoredRequest& bridge = BridgeRequest();
  for (const StoredRequest* request : {&identity, &bridge}) {
    EXPECT_EQ(request->size, 42u);
    EXPECT_EQ(request->record[0], 0x01);
    EXPECT_EQ(request->record[1], 0x28);
    EXPECT_EQ(request->FrameLength(), 40u);
    EXPECT_EQ(request->Frame()[0], 0x35);
    EXPECT_NE(request->Frame()[1], 0x3A);
  }
  EXPECT_NE(identity.Frame()[1], bridge.Frame()[1]);
}

TEST(StoredRequests, AnEchoedIdentityRequestHoldsAReplyStartByte) {
  // With echo mode off on an echoing link, such a byte starts a reply that can never pass.
  const Bytes frame(IdentityRequest().Frame(), IdentityRequest().Frame() + 40);
  bool holdsStart = false;
  for (std::uint8_t byte : frame) holdsStart = holdsStart || byte == 0xAC || byte == 0xAD;
  EXPECT_TRUE(holdsStart);
}

TEST(ActiveCatalogue, IsTheBuiltInOneUnlessReplaced) {
  ResetProcessState();
  EXPECT_EQ(&ActiveCatalogue(), &BuiltInCatalogue());
  // The catalogue is used in place, as the address comparisons show, so this local has to outlive
  // its installation.
  const FirmwareCatalogue replacement{};
  UseCatalogue(&replacement);
  EXPECT_EQ(&ActiveCatalogue(), &replacement);
  UseCatalogue(nullptr);
  EXPECT_EQ(&ActiveCatalogue(), &BuiltInCatalogue());
  UseCatalogue(&replacement);
  // Resets while a replacement is installed, which shows that the reset alone brings back the
  // built-in catalogue. It also drops the pointer to the local before that goes out of scope.
  ResetProcessState();
  EXPECT_EQ(&ActiveCatalogue(), &BuiltInCatalogue());
}

// The low four bits of the first head byte are the type; its high four bits are the top of the
// length and the second byte is the rest. So 0x21 0x1E is type 1 with length 0x21E = 542. For
// types 6 and 15 the length is still decoded, but the next record starts right behind the head.
TEST(DecodeRecord, SplitsTheHeadIntoTypeAndTwelveBitLength) {
  struct Case {
    std::uint8_t head0, head1;
    int type, length;
    std::size_t next;  // NextRecord from position 16
  };
  const Case cases[] = {
      {0x21, 0x1E, 1, 542, 16 + 2 + 542}, {0x11, 0x18, 1, 280, 16 + 2 + 280},
      {0x05, 0x40, 5, 64, 16 + 2 + 64},   {0xF3, 0xFF, 3, 4095, 16 + 2 + 4095},
      {0xF6, 0xFF, 6, 4095, 16 + 2},      {0x3F, 0x10, 15, 0x310, 16 + 2},
      {0x04, 0x00, 4, 0, 16 + 2},
  };
  for (const Case& c : cases) {
    // Large enough for the longest frame twelve bits can give, so that no case here runs past the
    // buffer.
    Bytes image(16 + 2 + 4095, 0);
    image[16] = c.head0;
    image[17] = c.head1;
    const FirmwareImage view{image.data(), image.size()};
    const ImageRecord record = DecodeRecord(view, 16);
    EXPECT_EQ(record.type, c.type) << int(c.head0);
    EXPECT_EQ(record.length, c.length) << int(c.head0);
    EXPECT_EQ(record.frame, image.data() + 18);
    EXPECT_EQ(NextRecord(view, 16), c.next) << int(c.head0);
  }
}

// A header followed by `stream`, in a buffer of exactly that size, so that a walk reading
// beyond it would show under the address sanitizer.
Bytes WithHeader(const Bytes& stream) {
  // The 16-bit fields are stored low byte first: H is 0x0231, B is 0x0204 and S is 0x01BF.
  Bytes image = {kMarkerUsable, 0,    0,    0,    0,    0,    0x31, 0x02,
                 0x04,          0x02, 0xBF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  // Room for all of it first: GCC 12 at -O3 takes the growing insert for a copy out of
  // bounds (-Warray-bounds).
  image.reserve(image.size() + stream.size());
  image.insert(image.end(), stream.begin(), stream.end());
  image.shrink_to_fit();
  return image;
}

// The length must be at least 1, since the first byte is overwritten with the 0x35 that catalogue
// frames start with.
Bytes Frame(int length) {
  Bytes frame(length, 0x11);
  frame[0] = 0x35;
  return frame;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RecordWalk, EndsAtTheEndHeadAtTheLimitOrAtTheEndOfTheBytes) {
  struct Case {
    const char* what;
    Bytes stream;
    int records;
  };
  // Ten heads, 0xF6 0xFF to 0xFF 0xFF, each with length bits of 4095. Were that length taken as a
  // frame, the first would run past the bytes and the walk would count 0 instead of 11.
  Bytes passedOverHeads;
  for (int type = 6; type <= 15; ++type) {
    passedOverHeads.push_back(static_cast<std::uint8_t>(0xF0 | type));
    passedOverHeads.push_back(0xFF);
  }
  // A record counts only if its whole frame lies inside the bytes. In the case running past them,
  // the second head asks for 4 bytes where 3 are left, so the count stays 1. Type 0 ends the walk
  // whatever its length bits say.
  const Case cases[] = {
      {"empty stream", {0x00, 0x00}, 0},
      {"end head with length bits", {0x30, 0x05, 0x01, 0x03}, 0},
      {"no stream at all", {}, 0},
      {"types 6 to 15 take two bytes whatever their length bits",
       Concat({passedOverHeads, {0x01, 0x03}, Frame(3), {0x00, 0x00}}), 11},
      {"a head cut in half", Concat({{0x01, 0x03}, Frame(3), {0x01}}), 1},
      {"a frame running past the bytes", Concat({{0x01, 0x03}, Frame(3), {0x01, 0x04}, Frame(3)}),
       1},
      {"a frame ending exactly at the end, no end head", Concat({{0x05, 0x03}, Frame(3)}), 1},
      {"a long frame past the end", Concat({{0xF2, 0xFF}, Frame(100)}), 0},
  };
  for (const Case& c : cases) {
    const Bytes image = WithHeader(c.stream);
    EXPECT_EQ(CountRecords({image.data(), image.size()}), c.records) << c.what;
  }
}

TEST(RecordWalk, VisitsAtMost4100Records) {
  // Values on both sides of the limit. With 4099 heads the walk still gets to the overlong record
  // and ends there without counting it; from 4100 on the limit ends it first.
  for (int heads : {4099, 4100, 4101, 5000}) {
    // Behind the heads lies a record whose frame runs far past the bytes: it must never be
    // reached once the limit has been met.
    Bytes stream;
    for (int i = 0; i < heads; ++i) stream.insert(stream.end(), {0x07, 0x00});
    stream.insert(stream.end(), {0xF1, 0xFF});
    const Bytes image = WithHeader(stream);
    const FirmwareImage view{image.data(), image.size()};
    RecordWalk walk(view);
    ImageRecord record;
    int visited = 0;
    while (walk.Next(&record)) {
      // The index belongs to the record just returned and starts at 0.
      EXPECT_EQ(walk.Index(), visited);
      ++visited;
    }
    EXPECT_EQ(visited, std::min(heads, kMaxRecords)) << heads;
    EXPECT_EQ(CountRecords(view), std::min(heads, kMaxRecords)) << heads;
    EXPECT_FALSE(walk.Next(&record)) << "the walk stays ended";
  }
}

TEST(RecordWalk, GivesEachRecordWithItsIndexAndFrame) {
  // Each frame starts two bytes after its head: the first at 16 + 2 = 18, the next at 18 + 20 + 2
  // = 40. The type 9 record has no frame, so the one after it starts at 40 + 2 = 42.
  const Bytes image = testing::MakeImage(kMarkerUsable, 0x0231, 0x0204, 0x0100,
                                         {{1, 20}, {9, 0}, {2, 12}, {3, 7}, {4, 5}});
  RecordWalk walk({image.data(), image.size()});
  ImageRecord record;
  std::vector<std::tuple<int, int, int, std::size_t>> seen;  // index, type, length, offset
  while (walk.Next(&record)) {
    seen.emplace_back(walk.Index(), record.type, record.length, record.frame - image.data());
  }
  EXPECT_EQ(seen,
            (std::vector<std::tuple<int, int, int, std::size_t>>{
                {0, 1, 20, 18}, {1, 9, 0, 40}, {2, 2, 12, 42}, {3, 3, 7, 56}, {4, 4, 5, 65}}));
}

TEST(ReadImageHeader, ReadsTooShortAnImageAsInvalid) {
  // Half a header, with a usable marker and a complete H field: a valid first byte must not be
  // enough for the image to be accepted.
  const Bytes image = {kMarkerUsable, 0, 0, 0, 0, 0, 0x31, 0x02};
  const ImageHeader header = ReadImageHeader({image.data(), image.size()});
  EXPECT_NE(header.marker, kMarkerUsable);
  EXPECT_EQ(CountRecords({image.data(), image.size()}), 0);
}

}  // namespace
}  // namespace korvel
