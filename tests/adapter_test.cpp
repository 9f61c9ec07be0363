/*
 * Runs the adapter code against a simulated D2XX library and checks the result of OpenAdapter, the
 * lines left in the status log and the library calls recorded as events. A test sets up the
 * simulation, calls the code, then reads linkState, Written and EventsOf. Events and log lines
 * pile up within a test, hence the Clear between cases and the use of the last Open event. Time is
 * simulated too, which allows exact milliseconds to be expected.
 */
#include "adapter/adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "adapter/d2xx.h"
#include "adapter/descriptor_text.h"
#include "fixture.h"
#include "link/link_state.h"

namespace korvel {
namespace {

using sim::SimCall;
using sim::SimEventKind;
using testing::SimulatedProgram;

using Texts = std::vector<std::string>;

class AdapterTest : public SimulatedProgram {
 protected:
  // The non-empty lines of the log, top to bottom.
  Texts Written() const {
    Texts written;
    for (const std::string& line : SimulatedProgram::Lines()) {
      if (!line.empty()) written.push_back(line);
    }
    return written;
  }
  // The simulated times at which the log was seen empty. A snapshot qualifies only when all its
  // lines are empty, so a clear shows up even if new lines follow in the same millisecond.
  std::vector<std::uint64_t> ClearTimes() const {
    std::vector<std::uint64_t> times;
    for (const auto& snapshot : hooks.snapshots) {
      bool empty = true;
      for (const std::string& line : snapshot.lines) empty = empty && line.empty();
      if (empty) times.push_back(snapshot.atMs);
    }
    return times;
  }
};

TEST_F(AdapterTest, OpensWithTheLinkSettingsAndReportsIt) {
  EXPECT_EQ(OpenAdapter(0), kAdapterOpen);
  EXPECT_NE(linkState.adapterHandle, nullptr);
  EXPECT_EQ(Written(), Texts{"USB adapter o.k."});
  ConfigureLink();

  std::map<std::string, std::uint32_t> settings;
  // Keyed by name: a setting made twice counts once, with its last value, so the size below is the
  // number of different settings.
  for (const auto& event : EventsOf(SimEventKind::Setting)) settings[event.text] = event.value;
  EXPECT_EQ(settings.size(), 5u);
  EXPECT_EQ(settings["baud"], 38400u);
  EXPECT_EQ(settings["latency"], 4u);
  // Equals 0x0D010000: 13 in the top byte, 1 as its enable in the next, and zeros in the two low
  // bytes for the error character.
  EXPECT_EQ(settings["chars"], 13u << 24 | 1u << 16)
      << "event character 13 on, error character off";
  const auto opens = EventsOf(SimEventKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, "FT232R USB UART");
}

// Four of the seven cases still end open, since a failed listing or line setting is only reported.
// The first two show the reach of quiet, the second field: it drops the lines of a failed open but
// not the error of a failed device count.
TEST_F(AdapterTest, FailuresAreReportedAndOnlyListFailuresKeepTheAdapterShut) {
  const struct {
    SimCall call;
    int quiet;
    int result;
    Texts lines;
  } cases[] = {
      {SimCall::CreateDeviceInfoList, 1, kAdapterListFailed, {"Error USB adapter invalid"}},
      {SimCall::OpenEx, 1, kAdapterNotOpened, {}},
      {SimCall::OpenEx,
       0,
       kAdapterNotOpened,
       {"USB adapter connection - Failed", "Insert USB adapter please."}},
      {SimCall::GetDeviceInfoList,
       0,
       kAdapterOpen,
       {"Error FT_GetDeviceInfoList", "USB adapter o.k."}},
      {SimCall::SetFlowControl,
       0,
       kAdapterOpen,
       {"Error FT_SetFlowControl Failed", "USB adapter o.k."}},
      {SimCall::SetDataCharacteristics,
       0,
       kAdapterOpen,
       {"Error FT_SetDataCharacteristics Failed", "USB adapter o.k."}},
      {SimCall::SetBaudRate, 1, kAdapterOpen, {"Error FT_SetBaudRate Failed", "USB adapter o.k."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    Clear();
    // The failure has to be spent within its case, because the simulation is not reset between
    // cases: the OpenEx cases, for instance, need the device list to work again.
    sim.FailCall(c.call, 1);
    EXPECT_EQ(OpenAdapter(c.quiet), c.result);
    EXPECT_EQ(Written(), c.lines);
    EXPECT_EQ(linkState.adapterHandle != nullptr, c.result == kAdapterOpen);
  }
}

TEST_F(AdapterTest, LinkSettingFailuresAreReportedWithTheirLineBreak) {
  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  sim.FailCall(SimCall::SetLatencyTimer, 1);
  sim.FailCall(SimCall::SetChars, 1);
  ConfigureLink();
  // The outer parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(Written(), (Texts{"USB adapter o.k.", "\r\n FT_SetLatencyTimer Failed",
                              "\r\n FT_SetChars Failed"}));
}

// The handle stands for another program's: the vendor's library refuses a second open of an
// adapter, and plugging it in again would not help.
TEST_F(AdapterTest, AnAdapterHeldElsewhereIsSaidToBeInUse) {
  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  // Taking the handle out of linkState without closing it leaves OpenAdapter no old handle to
  // close, so it meets an adapter that is still held.
  const FT_HANDLE elsewhere = std::exchange(linkState.adapterHandle, nullptr);
  Clear();
  EXPECT_EQ(OpenAdapter(0), kAdapterNotOpened);
  EXPECT_EQ(Written(), (Texts{"USB adapter connection - Failed",
                              "USB adapter in use by another program - close that program first"}));
  FT_Close(elsewhere);
  EXPECT_EQ(OpenAdapter(1), kAdapterOpen);
}

TEST_F(AdapterTest, AnotherDescriptionIsNoAdapter) {
  sim.SetDescription("USB <-> Serial");
  EXPECT_EQ(OpenAdapter(0), kAdapterNotOpened);
  EXPECT_EQ(linkState.adapterHandle, nullptr);
}

TEST_F(AdapterTest, AChosenSerialNumberOpensThatAdapterOnly) {
  sim.SetSerialNumber("A9XK2Q7B");
  const struct {
    const char* chosen;
    int result;
    const char* opened;  // what the open asked for
    Texts said;
  } cases[] = {
      {"A9XK2Q7B", kAdapterOpen, "A9XK2Q7B", {"USB adapter o.k."}},
      {"A9XK2Q7C",
       kAdapterNotOpened,
       "A9XK2Q7C",
       {"no FT232R with serial A9XK2Q7C; attached: A9XK2Q7B"}},
      {"", kAdapterOpen, "FT232R USB UART", {"USB adapter o.k."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    Clear();
    ChooseAdapter(c.chosen);
    EXPECT_STREQ(ChosenAdapter(), c.chosen);
    EXPECT_EQ(OpenAdapter(0), c.result);
    EXPECT_EQ(EventsOf(SimEventKind::Open).back().text, c.opened);
    EXPECT_EQ(Written(), c.said);
  }
  ChooseAdapter("A-SERIAL-NUMBER-TOO-LONG");
  EXPECT_EQ(std::string(ChosenAdapter()).size(), kSerialNumberSize - 1);
}

TEST(DescriptorTextTest, KeepsPrintableAsciiAndShowsEveryOtherByteAsItsCode) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"FT12AB34", "FT12AB34"},
      {"=1+1 ~!\\", "=1+1 ~!\\"},
      {"\x1b]0;title\a\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"\r\n\t\x7f", "\\x0D\\x0A\\x09\\x7F"},
      {"K\xc3\xb6", "K\\xC3\\xB6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableDescriptorText(c.raw), c.shown);
    // A backslash counts as printable, so escaped text passes through unchanged, and a number
    // shown to the operator can be handed back as the choice.
    EXPECT_EQ(PrintableDescriptorText(c.shown), c.shown) << "printable text stays as it is";
  }
  // A field takes what fits: an escape whole or not at all.
  char field[8];
  // Two letters and one escape take 6 of the 7 usable characters; the second escape needs 4 and is
  // dropped whole.
  CopyPrintableDescriptorText("AB\x1b\x1b", 4, field, sizeof field);
  EXPECT_STREQ(field, "AB\\x1B");
}

// A device chooses its serial number: it is listed, reported and chosen in printable text,
// and the adapter opens by that text all the same.
TEST_F(AdapterTest, ASerialNumberWithOtherBytesIsPrintableEverywhereAndOpensTheAdapter) {
  const std::string raw = "\x1b[2J\x1b]0;x\a";
  // 4 + 3 + 4 + 4 characters make 15, so the escape of the final byte finds no room.
  const std::string shown = "\\x1B[2J\\x1B]0;x";  // cut to the 15 characters of a field
  sim.SetSerialNumber(raw);
  std::uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(count, 1u);
  FT_DEVICE_LIST_INFO_NODE node{};
  ASSERT_EQ(FT_GetDeviceInfoList(&node, &count), FT_OK);
  EXPECT_EQ(std::string(node.SerialNumber), shown);

  ChooseAdapter(node.SerialNumber);
  EXPECT_EQ(OpenAdapter(1), kAdapterOpen);
  EXPECT_EQ(EventsOf(SimEventKind::Open).back().text, raw) << "opened by its own bytes";
  char serialNumber[16] = "";
  char description[64] = "";
  ASSERT_EQ(FT_GetDeviceInfo(linkState.adapterHandle, nullptr, nullptr, serialNumber, description,
                             nullptr),
            FT_OK);
  EXPECT_EQ(std::string(serialNumber), shown);

  // A leading part of the shown text does not match: the whole text has to agree.
  ChooseAdapter("\\x1B[2J");
  EXPECT_EQ(OpenAdapter(1), kAdapterNotOpened) << "another text is another adapter";
}

TEST_F(AdapterTest, DeviceListIdZeroRunsTenListingPassesThenOpensAllTheSame) {
  sim.SetDeviceListId(0);
  EXPECT_EQ(OpenAdapter(0), kAdapterOpen);
  // The ID stays zero throughout, so the limit of ten passes is what ends the listing.
  EXPECT_EQ(EventsOf(SimEventKind::PortScan).size(), 10u);
}

TEST_F(AdapterTest, NoDeviceCountMeansNoListing) {
  sim.SetAttached(false);
  // Would log "Error FT_GetDeviceInfoList" if the call were made; its absence below proves the
  // listing was skipped.
  sim.FailCall(SimCall::GetDeviceInfoList);
  EXPECT_EQ(OpenAdapter(0), kAdapterNotOpened);
  EXPECT_EQ(Written(), (Texts{"USB adapter connection - Failed", "Insert USB adapter please."}));
}

TEST_F(AdapterTest, ReopeningClosesTheOldHandleAndClearsTheLostFlagOnlyOnSuccess) {
  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  linkState.adapterLost = 3;
  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  EXPECT_EQ(linkState.adapterLost, 0);
  EXPECT_EQ(EventsOf(SimEventKind::Close).size(), 1u);

  linkState.adapterLost = 3;
  sim.UnplugAdapterAt(Ms(NowMs()));
  EXPECT_EQ(OpenAdapter(1), kAdapterNotOpened);
  EXPECT_EQ(linkState.adapterLost, 3);
  EXPECT_EQ(linkState.adapterHandle, nullptr);
  // The library refuses a second open, so the old handle is closed first and is gone even when the
  // new open fails.
  EXPECT_EQ(EventsOf(SimEventKind::Close).size(), 2u);
}

TEST_F(AdapterTest, AcquireRetriesEveryHundredMillisecondsAndReannouncesEveryFiveSeconds) {
  sim.SetAttached(false);
  sim.ReplugAdapterAt(Ms(12345));
  AcquireAdapter();
  // Tries fall on multiples of 100 ms, so an adapter back at 12345 is found at 12400, where the
  // log is cleared once more for the success line.
  EXPECT_EQ(ClearTimes(), (std::vector<std::uint64_t>{0, 5000, 10000, 12400}));
  EXPECT_EQ(NowMs(), 12400u);
  EXPECT_EQ(Written(), Texts{"USB adapter o.k."});
  int opened = 0;
  for (const auto& open : EventsOf(SimEventKind::Open)) opened += open.value;
  EXPECT_EQ(opened, 2) << "the quiet open that found it, then the loud one on a fresh log";
  // Between two clears the log holds only the two failure lines.
  for (const auto& snapshot : hooks.snapshots) {
    if (snapshot.atMs > 0 && snapshot.atMs < 12400) {
      // A third line would mean that the quiet tries between two announcements had added
      // something.
      EXPECT_TRUE(snapshot.lines[2].empty()) << snapshot.atMs;
    }
  }
}

TEST_F(AdapterTest, BreakPulseLastsTwentyMilliseconds) {
  PulseBreak();
  EXPECT_EQ(NowMs(), 20u);
  EXPECT_TRUE(EventsOf(SimEventKind::BreakOn).empty()) << "no handle: only the pause";

  ASSERT_EQ(OpenAdapter(1), kAdapterOpen);
  PulseBreak();
  const auto on = EventsOf(SimEventKind::BreakOn);
  const auto off = EventsOf(SimEventKind::BreakOff);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].at - on[0].at, Ms(20));
}

}  // namespace
}  // namespace korvel
