// fuzz-programming: ProgramImage and SendDeferredRecord with arbitrary images in the
// catalogue, against a device that answers from the input.
//
// Input: the image count (1 + byte % 3) and per image its version (two bytes), length (two
// bytes) and bytes; the identity: a byte whose bit 0 takes H and B from the first image's
// header, and H, B, S (two bytes each); then the program's start tick, its first reaction
// and the reactions to the records sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_program.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "session/identity.h"
#include "session/programming.h"
#include "session/session.h"
#include "status/hooks.h"
#include "status/status_log.h"
#include "tests/test_images.h"

namespace korvel::fuzz {
namespace {

constexpr int kMaxImages = 3;

// Every percentage the progress line shows, in order.
class ProgressHooks final : public OperatorHooks {
 public:
  void RequestRepaint() override {
    const StatusLines lines = statusLog.CopyLines();
    int percent = 0;
    if (std::sscanf(lines[statusLog.CurrentLine()].data(), "Programming, please wait (%d%%)",
                    &percent) == 1) {
      shown.push_back(percent);
    }
  }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char*, const char*, MessageBoxKind) override {
    return MessageBoxAnswer::No;
  }
  std::vector<int> shown;
};

struct ImageRecords {
  std::vector<std::vector<std::uint8_t>> sent;      // frames of types 1, 2 and 5
  std::vector<std::vector<std::uint8_t>> deferred;  // frames of type 3
  bool stops = false;                               // a type-4 record ends the run
};

ImageRecords RecordsOf(const FirmwareImage& image) {
  ImageRecords records;
  RecordWalk walk(image);
  ImageRecord record;
  while (walk.Next(&record) && !records.stops) {
    if (record.type > 5) continue;  // no frame
    const std::vector<std::uint8_t> frame(record.frame, record.frame + record.length);
    if (record.type == 1 || record.type == 2 || record.type == 5) records.sent.push_back(frame);
    if (record.type == 3) records.deferred.push_back(frame);
    records.stops = record.type == 4;
  }
  return records;
}

// What is written is the image's records, in their order, each possibly more than once.
void CheckWrittenInOrder(const TimelineDriver& driver, std::size_t from,
                         const ImageRecords& records) {
  std::size_t next = 0;
  for (std::size_t i = from; i < driver.Writes().size(); ++i) {
    while (next < records.sent.size() && records.sent[next] != driver.Writes()[i]) ++next;
    FUZZ_CHECK(next < records.sent.size());
  }
}

void CheckProgramming(const TimelineDriver& driver, const ProgressHooks& hooks) {
  const int slot = SelectImage();
  const std::size_t writesBefore = driver.Writes().size();
  const int result = ProgramImage();
  FUZZ_CHECK(result == kSessionDone || result == kSessionNoImage || result == kSessionUpToDate ||
             result == kSessionRecordFailed);
  FUZZ_CHECK((result == kSessionNoImage) == (slot == kNoImageFits));
  FUZZ_CHECK((result == kSessionUpToDate) == (slot == kDeviceUpToDate));
  FUZZ_CHECK(std::is_sorted(hooks.shown.begin(), hooks.shown.end()));
  for (int percent : hooks.shown) FUZZ_CHECK(percent >= 0 && percent <= 100);
  FUZZ_CHECK(linkState.deferredRecordLength <= kDeferredRecordBufferSize);
  if (slot < 0) {
    FUZZ_CHECK(driver.Writes().size() == writesBefore && linkState.deferredRecordLength == 0);
    return;
  }

  const ImageRecords records = RecordsOf(ActiveCatalogue().slots[slot].image);
  CheckWrittenInOrder(driver, writesBefore, records);
  if (result == kSessionDone && !records.stops) {
    FUZZ_CHECK(driver.Writes().size() - writesBefore >= records.sent.size());
    FUZZ_CHECK(records.sent.empty() || driver.Writes().back() == records.sent.back());
    FUZZ_CHECK(!hooks.shown.empty() && hooks.shown.back() == 100);
  }
  if (result == kSessionRecordFailed) FUZZ_CHECK(LastLineAdded() == "Error_flash_prog_1 !!!");
  if (linkState.deferredRecordLength > 0) {
    const std::vector<std::uint8_t> deferred(
        linkState.deferredRecord, linkState.deferredRecord + linkState.deferredRecordLength);
    FUZZ_CHECK(std::find(records.deferred.begin(), records.deferred.end(), deferred) !=
               records.deferred.end());
  }
}

void CheckDeferredRecord(const TimelineDriver& driver) {
  const std::size_t writesBefore = driver.Writes().size();
  const int result = SendDeferredRecord();
  FUZZ_CHECK(result == kSessionDone || result == kExchangeNoEcho || result == kExchangeNoReply);
  const std::vector<std::uint8_t> deferred(
      linkState.deferredRecord, linkState.deferredRecord + linkState.deferredRecordLength);
  for (std::size_t i = writesBefore; i < driver.Writes().size(); ++i) {
    FUZZ_CHECK(driver.Writes()[i] == deferred);
  }
  if (deferred.empty())
    FUZZ_CHECK(result == kSessionDone && driver.Writes().size() == writesBefore);
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  using namespace korvel::fuzz;
  ScriptReader script(data, size);
  testing::TestCatalogue catalogue;
  const int images = 1 + script.U8() % kMaxImages;
  std::vector<std::uint8_t> first;
  for (int i = 0; i < images; ++i) {
    const std::uint16_t version = script.U16();
    std::vector<std::uint8_t> image = script.Bytes(script.U16());
    if (i == 0) first = image;
    catalogue.Add("FUZZ_" + std::to_string(i), version, std::move(image));
  }
  const bool sameDevice = (script.U8() & 1) != 0;
  DeviceIdentity identity;
  identity.H = script.U16();
  identity.B = script.U16();
  identity.S = script.U16();
  if (sameDevice) {
    const ImageHeader header = ReadImageHeader({first.data(), first.size()});
    identity.H = header.H;
    identity.B = header.B;
  }

  FuzzProgram program(script);
  ProgressHooks hooks;
  InstallOperatorHooks(&hooks);
  UseCatalogue(&catalogue.Catalogue());
  deviceIdentity = identity;  // as ReadIdentity leaves it
  CheckProgramming(program.driver, hooks);
  CheckDeferredRecord(program.driver);
  InstallOperatorHooks(nullptr);
  return 0;
}
