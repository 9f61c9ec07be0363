// fuzz-record-line: the update record's CSV line for arbitrary session facts, above all an
// adapter serial number, an image name and a station name of any bytes; and the line read
// back, which must give every field as it was.
//
// Input: 37 bytes of numbers (missing bytes read as 0), little-endian: flags (bit 0 the
// identity read, bit 1 the bridge pass, bit 2 the final identity read), H, B, S, X, Y, the
// final level, the result, the duration (4 bytes each) and the end time in seconds since 1970;
// then the serial number up to a 0 byte, the image name up to the next, and the station name.
// The link health's counters are the duration turned by each counter's place, so that every
// column after the record_id gets a number of its own, from 0 to 2^32 - 1.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "record/record_line.h"
#include "record/record_reader.h"

namespace korvel::fuzz {
namespace {

constexpr std::size_t kColumns = kRecordColumns.size();
constexpr std::size_t kSerialColumn = 2;
constexpr std::size_t kImageColumn = 8;
constexpr std::size_t kStationColumn = 14;
constexpr std::size_t kFirstLinkColumn = kSessionColumns.size();

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Number(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i, ++at_) {
      if (at_ < size_) value |= std::uint32_t{data_[at_]} << (8 * i);
    }
    return value;
  }
  // Up to the next 0 byte or the end, cut to fit a buffer of `size` with its terminator.
  std::string Text(std::size_t size) {
    std::string text;
    for (; at_ < size_ && data_[at_] != 0; ++at_) {
      if (text.size() + 1 < size) text += static_cast<char>(data_[at_]);
    }
    ++at_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The fields of one CSV line as RFC 4180 has them; aborts on anything that is not one line
// ending in CR LF.
std::vector<std::string> ParseLine(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      FUZZ_CHECK(quoted || fields.back().empty());
      quoted = !quoted;
      FUZZ_CHECK(quoted || i + 1 == line.size() || line[i + 1] == ',' || line[i + 1] == '\r');
    } else if (quoted) {
      fields.back() += c;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r') {
      FUZZ_CHECK(i + 2 == line.size() && line[i + 1] == '\n');
      return fields;
    } else {
      FUZZ_CHECK(c != '\n');
      fields.back() += c;
    }
  }
  FUZZ_CHECK(!"the line does not end in CR LF");
  return fields;
}

bool StartsAsFormula(std::string_view text) {
  return !text.empty() && kFormulaStarts.find(text[0]) != std::string_view::npos;
}

// What a field of the text must read as in a spreadsheet: the text, kept as text; an
// apostrophe that could be taken for that escape gets one of its own.
std::string AsText(const std::string& text) {
  const std::size_t first = text.find_first_not_of('\'');
  return first != std::string::npos && StartsAsFormula(text.substr(first)) ? "'" + text : text;
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  using namespace korvel::fuzz;
  Reader input(data, size);
  SessionFacts facts;
  const std::uint32_t flags = input.Number(1);
  facts.deviceFound = true;
  facts.identityRead = (flags & 1) != 0;
  facts.bridgePass = (flags & 2) != 0;
  facts.finalIdentityRead = (flags & 4) != 0;
  facts.firstIdentity.H = input.Number(4);
  facts.firstIdentity.B = input.Number(4);
  facts.firstIdentity.S = input.Number(4);
  facts.firstIdentity.X = input.Number(4);
  facts.firstIdentity.Y = input.Number(4);
  facts.finalLevel = input.Number(4);
  facts.result = static_cast<int>(input.Number(4));
  facts.durationMs = input.Number(4);
  const std::chrono::system_clock::time_point end{std::chrono::seconds{input.Number(4)}};
  std::vector<std::uint32_t> counts;
  for (RequestCounts& kind : facts.link.kinds) {
    for (const LinkCounter& counter : kLinkCounters) {
      const auto turn = static_cast<unsigned>(counts.size() % 32);
      const std::uint32_t value =
          turn == 0 ? facts.durationMs : facts.durationMs << turn | facts.durationMs >> (32 - turn);
      kind.*counter.member = value;
      counts.push_back(value);
    }
  }
  const std::string serial = input.Text(sizeof facts.adapterSerial);
  const std::string image = input.Text(sizeof facts.image);
  std::memcpy(facts.adapterSerial, serial.c_str(), serial.size() + 1);
  std::memcpy(facts.image, image.c_str(), image.size() + 1);

  const std::string station = input.Text(256);
  std::memcpy(facts.recordId, "0123456789abcdef0123456789abcdef", kRecordIdSize);
  const std::string line = FormatRecordLine(facts, end, station);
  const std::vector<std::string> fields = ParseLine(line);
  FUZZ_CHECK(fields.size() == kColumns);
  FUZZ_CHECK(ParseLine(kRecordHeader).size() == kColumns);
  FUZZ_CHECK(fields[kSerialColumn] == AsText(serial));
  FUZZ_CHECK(fields[kImageColumn] == AsText(image));
  FUZZ_CHECK(fields[kStationColumn] == AsText(station));
  for (const std::string& field : fields) FUZZ_CHECK(!StartsAsFormula(field));
  for (std::size_t i = 0; i < counts.size(); ++i) {
    FUZZ_CHECK(fields[kFirstLinkColumn + i] == std::to_string(counts[i]));
  }
  const std::vector<RecordEntry> read = ReadRecordEntries(line, 7);
  FUZZ_CHECK(read.size() == 1 && read[0].start == 7 && read[0].end == 7 + line.size());
  FUZZ_CHECK(read[0].fields.size() == kColumns);
  FUZZ_CHECK(read[0].fields[kSerialColumn] == serial);
  FUZZ_CHECK(read[0].fields[kImageColumn] == image);
  FUZZ_CHECK(read[0].fields[kStationColumn] == station);
  return 0;
}
