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

// Each text has one shown form, and each shown form one text: the backslash is escaped too.
TEST(DescriptorTextTest, ShowsABackslashAndEveryOtherByteSoThatTheShownTextReadsBackAsOne) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"FT12AB34", "FT12AB34"},
      {"=1+1 ~!\\", "=1+1 ~!\\\\"},
      {"A\\x1B", "A\\\\x1B"},  // the text, four characters after the A
      {"A\x1b", "A\\x1B"},     // the byte
      {"\x1b]0;title\a\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"\r\n\t\x7f", "\\x0D\\x0A\\x09\\x7F"},
      {"K\xc3\xb6\xff", "K\\xC3\\xB6\\xFF"},  // UTF-8 and a byte that is none, byte by byte
      {std::string("\0\\", 2), "\\x00\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(PrintableDescriptorText(c.raw), c.shown);
    EXPECT_EQ(DescriptorTextOf(c.shown), c.raw);
  }
  // No other text reads back: it is no form a text is shown in.
  for (const char* other : {"A\\B", "A\\", "\\x41", "\\x5C", "\\x1b", "\\x1", "\\xG0", "A\x1b"}) {
    EXPECT_EQ(DescriptorTextOf(other), std::nullopt) << other;
  }
}

// A list record's field holds 15 characters: an escape goes whole or not at all.
TEST(DescriptorTextTest, ASerialNumberIsCutBeforeAnEscapeThatWouldNotFit) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},                   // exactly 15
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},                  // cut between two characters
      {"ABCDEFGHIJK\x01", "ABCDEFGHIJK\\x01"},                  // an escape ending at the 15th
      {"ABCDEFGHIJKL\x01", "ABCDEFGHIJKL"},                     // one that would pass it
      {"AB\rCD\vE\x01", "AB\\x0DCD\\x0BE"},                     // not AB\x0DCD\x0BE\x
      {"ABCDEFGHIJKLMN\x01Z", "ABCDEFGHIJKLMN"},                // the rest after it is dropped too
      {"ABCDEFGHIJKLM\\", "ABCDEFGHIJKLM\\\\"},                 // a backslash ending at the 15th
      {"ABCDEFGHIJKLMN\\", "ABCDEFGHIJKLMN"},                   // one that would pass it
      {"\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6", "\\xC3\\xB6\\xC3"},  // a character cut, by bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownSerialNumber(c.raw), c.shown);
  }
  EXPECT_EQ(ShownDescription(std::string(70, '\\')), std::string(62, '\\'));
}

// --adapter takes the serial number as the list shows it and keeps it so; a text that is no
// such form is the serial number's own bytes.
TEST(ChooseAdapterTest, KeepsTheSerialNumberAsTheListShowsIt) {
  const struct {
    const char* given;
    const char* chosen;
  } cases[] = {
      {"A9XK2Q7B", "A9XK2Q7B"},
      {"A\\\\B", "A\\\\B"},                         // as listed
      {"A\\B", "A\\\\B"},                           // its bytes, as a shell leaves A\\B unquoted
      {"A\\x1B", "A\\x1B"},                         // as listed: the byte 0x1B
      {"A\x1b", "A\\x1B"},                          // its bytes
      {"\\x1BABCDEFGHIJ\\x01", "\\x1BABCDEFGHIJ"},  // 17 as listed: cut before the escape
      {"A-SERIAL-NUMBER-TOO-LONG", "A-SERIAL-NUMBER"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ChooseAdapter(c.given);
    EXPECT_STREQ(ChosenAdapter(), c.chosen) << c.given;
  }
  ChooseAdapter(nullptr);
}

// A device chooses its serial number: it is listed and reported in its shown form, and the
// adapter opens by that form, by its own bytes.
TEST_F(AdapterTest, ASerialNumberWithOtherBytesIsShownAlikeEverywhereAndOpensTheAdapter) {
  const struct {
    std::string raw;
    std::string shown;
    bool rawOpensToo;  // false: the raw text reads as another serial number shown
  } cases[] = {
      {"\x1b[2J\x1b]0;x\a", "\\x1B[2J\\x1B]0;x", true},
      {"AB\rCD\vE\x01", "AB\\x0DCD\\x0BE", true},  // cut: the start of its shown form
      {"A\\x1B", "A\\\\x1B", false},               // A\x1B chooses the byte 0x1B
      {"A\x1b", "A\\x1B", true},
      {"Q\"\\\x1b[2J\xff", "Q\"\\\\\\x1B[2J\\xFF", true},  // exactly 15 shown
      {"K\xc3\xb6", "K\\xC3\\xB6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    sim.SetSerialNumber(c.raw);
    ChooseAdapter(nullptr);
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 1u);
    FT_DEVICE_LIST_INFO_NODE node{};
    ASSERT_EQ(FT_GetDeviceInfoList(&node, &count), FT_OK);
    EXPECT_EQ(std::string(node.SerialNumber), c.shown);

    ChooseAdapter(node.SerialNumber);
    EXPECT_EQ(OpenAdapter(1), kAdapterOpen);
    EXPECT_EQ(EventsOf(SimEventKind::Open).back().text, c.raw) << "opened by its own bytes";
    char serialNumber[16] = "";
    char description[64] = "";
    ASSERT_EQ(FT_GetDeviceInfo(linkState.adapterHandle, nullptr, nullptr, serialNumber, description,
                               nullptr),
              FT_OK);
    EXPECT_EQ(std::string(serialNumber), c.shown);

    ChooseAdapter(c.raw.c_str());
    EXPECT_EQ(OpenAdapter(1), c.rawOpensToo ? kAdapterOpen : kAdapterNotOpened);
    ChooseAdapter(c.shown.substr(0, c.shown.size() - 1).c_str());
    EXPECT_EQ(OpenAdapter(1), kAdapterNotOpened) << "another text is another adapter";
  }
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
