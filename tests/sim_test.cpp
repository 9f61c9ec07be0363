// The simulated line and adapter: when bytes arrive, what the device hears, and how the
// adapter behaves when it is pulled out or told to fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <utility>
#include <vector>

#include "adapter/clock.h"
#include "link/link_state.h"
#include "link/reply_frame.h"
#include "sim/serial_line.h"
#include "sim/sim_adapter.h"
#include "sim/turnarounds.h"

namespace korvel::sim {
namespace {

// The time of one byte on the wire. Expected times below are written as multiples of it, because
// bytes follow each other without gaps while a wire is busy.
constexpr SimTime B = kByteTimeNs;
constexpr SimTime Ms(SimTime ms) {
  return ms * kNsPerMs;
}

// Begins with 0x35 like the scripted requests further down, so a device cannot tell the two apart
// by the first byte.
const std::vector<std::uint8_t> kProbe = {0x35, 0x3A, 0xF0, 0x01, 0x64};

// Equality includes the time, so a byte heard one nanosecond off fails the comparison. PrintTo
// casts the byte to int so that a failure prints a number and not a character.
struct Heard {
  std::uint8_t byte;
  SimTime at;
  bool operator==(const Heard&) const = default;
  friend void PrintTo(const Heard& heard, std::ostream* out) {
    *out << "{" << int{heard.byte} << " at " << heard.at << " ns}";
  }
};

// Notes what reaches the device and at what time, and answers only if a test sets the hook.
// Without one it is a silent listener.
class RecordingDevice final : public Device {
 public:
  void OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) override {
    // Recorded before the hook runs, so a byte that makes the device unplug itself still appears
    // in the list.
    heard.push_back({byte, at});
    if (onByte) onByte(byte, at, line);
  }
  void OnBreak(SimTime start, SimTime end, DeviceLine&) override {
    breaks.emplace_back(start, end);
  }
  std::vector<Heard> heard;
  std::vector<std::pair<SimTime, SimTime>> breaks;
  std::function<void(std::uint8_t, SimTime, DeviceLine&)> onByte;
};

// Takes exactly the bytes that have arrived by the last Advance and empties the queue. Each later
// comparison therefore sees new bytes only.
std::vector<std::uint8_t> ReadAll(SerialLine& line) {
  std::vector<std::uint8_t> bytes(line.Queued());
  line.Read(bytes.data(), bytes.size());
  return bytes;
}

TEST(SerialLineTest, WritesAreSerializedAndEchoedWhenEachByteCompletes) {
  SerialLine line;
  auto device = std::make_shared<RecordingDevice>();
  line.PlugDevice(device, 0);
  const std::uint8_t first[] = {1, 2, 3};
  const std::uint8_t second[] = {4, 5};
  line.Advance(Ms(1));
  line.Write(first, 3, Ms(1));
  line.Advance(Ms(1) + 100);
  line.Write(second, 2, Ms(1) + 100);  // waits for the first write to leave the wire
  // The write at 1 ms puts its first byte on the wire at once, so the next event is the end of
  // that byte and not its start.
  EXPECT_EQ(line.NextEventTime(), Ms(1) + B);

  // One nanosecond before the second byte completes, only the first has been echoed. Of the five
  // bytes written, 5 - 1 = 4 are still in flight.
  line.Advance(Ms(1) + 2 * B - 1);
  EXPECT_EQ(line.Queued(), 1u);
  EXPECT_EQ(line.BytesInFlight(), 4u);
  line.Advance(Ms(1) + 5 * B);
  // The second write was made 100 ns after the first but starts when the third byte has left, so
  // its bytes end at 4 and 5 byte times without a gap.
  EXPECT_EQ(device->heard, (std::vector<Heard>{{1, Ms(1) + B},
                                               {2, Ms(1) + 2 * B},
                                               {3, Ms(1) + 3 * B},
                                               {4, Ms(1) + 4 * B},
                                               {5, Ms(1) + 5 * B}}));
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(line.BytesInFlight(), 0u);
  // An empty optional means that nothing is pending, neither on a wire nor planned for later.
  EXPECT_FALSE(line.NextEventTime().has_value());

  // An idle wire starts the next byte at once; without echo nothing comes back.
  line.SetEcho(false, Ms(5));
  line.Advance(Ms(5));
  line.Write(first, 1, Ms(5));
  line.Advance(Ms(7));
  // The earlier bytes were gone long before 5 ms, so this one ends just one byte time after its
  // write.
  EXPECT_EQ(device->heard.back(), (Heard{1, Ms(5) + B}));
  EXPECT_EQ(line.Queued(), 0u);
}

TEST(SerialLineTest, DeviceAnswersAreSerializedOnTheDeviceWireWithinOneAdvance) {
  SerialLine line;
  line.SetEcho(false, 0);
  // The two arguments are the delay before an answer and the length of a request: each four bytes
  // heard make one request, answered 2 ms later with the next queued answer.
  auto device = std::make_shared<ScriptedDevice>(Ms(2), 4);
  device->QueueAnswer({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  device->QueueAnswer({0xB1});
  line.PlugDevice(device, 0);
  const std::uint8_t requests[] = {0x35, 9, 9, 9, 0x35, 8, 8, 8};
  line.Write(requests, sizeof requests, 0);

  // The first answer starts 2 ms after the fourth byte. The second answer would start 2 ms
  // after the eighth, but the first is still on the device's wire then, so it waits.
  const SimTime firstAnswer = 4 * B + Ms(2);
  // The last nanosecond before the first answer byte is complete. A byte counts as received at its
  // end, so the queue is still empty.
  line.Advance(firstAnswer + B - 1);
  EXPECT_EQ(line.Queued(), 0u);
  line.Advance(firstAnswer + 6 * B);
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  // The first answer holds the wire until 10 byte times + 2 ms, although the second was due at 8
  // byte times + 2 ms. The waiting byte then needs one more byte time, which is firstAnswer + 7 B.
  EXPECT_EQ(line.NextEventTime(), firstAnswer + 7 * B);
  line.Advance(Ms(100));
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0xB1}));
  EXPECT_EQ(device->RequestsHeard(), 2u);

  // Probes are told from requests and answered with the presence reply; a third request
  // finds no answer left.
  line.Write(kProbe.data(), kProbe.size(), Ms(100));
  // Written at the same moment as the probe, so it queues behind it and the device hears the two
  // back to back.
  line.Write(requests, 4, Ms(100));
  line.Advance(Ms(200));
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0xAC, 0x3A}));
  // Two requests from before and one now. The probe is not counted, and the request that got no
  // answer is.
  EXPECT_EQ(device->RequestsHeard(), 3u);
}

// What a driver in real time waits for (the end of the bytes on their way now) and what the
// benchmarks read (how long after a device's last byte the program wrote again).
TEST(SerialLineTest, TellsWhenABurstEndsAndHowLateTheProgramAnswered) {
  SerialLine line;
  line.SetEcho(false, 0);
  auto device = std::make_shared<ScriptedDevice>(Ms(2), 4);
  device->QueueAnswer({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  line.PlugDevice(device, 0);
  const std::uint8_t request[] = {0x35, 9, 9, 9};
  line.Write(request, sizeof request, 0);
  // The answer is not on its way before the device has heard the whole request.
  EXPECT_EQ(line.EndOfNextBurst(2 * B), 4 * B);
  line.Advance(4 * B);
  const SimTime answerEnd = 4 * B + Ms(2) + 6 * B;
  EXPECT_EQ(line.EndOfNextBurst(2 * B), answerEnd);
  line.Advance(answerEnd);
  EXPECT_FALSE(line.EndOfNextBurst(2 * B).has_value());
  ReadAll(line);

  // The program answers 23 ms after the reply's last byte: 3 ms late past its 20 ms pause.
  // A write with no byte from the device before it is no answer.
  line.Write(request, 1, answerEnd + Ms(23));
  line.Write(request, 1, answerEnd + Ms(24));
  const std::vector<std::uint64_t>& counts = line.Turnarounds();
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), 1u);
  EXPECT_EQ(counts[Ms(23) / kTurnaroundStepNs], 1u);
  EXPECT_DOUBLE_EQ(ReplyLateness(counts).medianMs, 3.0);
}

TEST(SerialLineTest, UnpluggedDeviceHearsNothingAndItsPendingBytesAreLost) {
  SerialLine line;
  line.SetEcho(false, 0);
  std::vector<std::pair<SimTime, bool>> plugs;
  // Receives the moment at which each change takes effect, not the time up to which the line was
  // advanced.
  line.SetPlugObserver([&](SimTime at, bool plugged) { plugs.emplace_back(at, plugged); });
  auto device = std::make_shared<RecordingDevice>();
  // It answers every byte with ten bytes and pulls itself out on the byte 0xEE.
  device->onByte = [](std::uint8_t byte, SimTime at, DeviceLine& wire) {
    // Pulls the device out at the end of the byte it has just heard, while the line is still
    // delivering bytes.
    if (byte == 0xEE) return wire.Unplug(at);
    const std::vector<std::uint8_t> answer(10, byte);
    wire.Send(answer.data(), answer.size(), at);
  };
  line.PlugDevice(device, Ms(1));
  const std::uint8_t bytes[] = {7, 8};
  // This byte ends after one byte time, well before the device is plugged in at 1 ms, and it is
  // not kept for later.
  line.Write(bytes, 1, 0);  // arrives before the device is there
  line.Advance(Ms(2));
  EXPECT_TRUE(device->heard.empty());

  line.Write(bytes, 1, Ms(2));
  // The 7 is heard at 2 ms + B, so the answer bytes end from 2 B to 11 B after the write. The pull
  // comes one nanosecond after the fifth of them, at 6 B, and the other five are lost.
  line.UnplugDevice(Ms(2) + 6 * B + 1);  // half of the answer gets through
  line.Write(bytes + 1, 1, Ms(4));
  line.Advance(Ms(10));
  EXPECT_EQ(device->heard, (std::vector<Heard>{{7, Ms(2) + B}}));
  EXPECT_EQ(ReadAll(line), std::vector<std::uint8_t>(5, 7));
  EXPECT_FALSE(line.DevicePlugged());

  line.PlugDevice(device, Ms(20));
  const std::uint8_t pull = 0xEE;
  line.Write(&pull, 1, Ms(20));
  // This 7 would end one byte time after 0xEE. By then the device has pulled itself out, so it
  // neither hears the byte nor answers it.
  line.Write(bytes, 1, Ms(20));
  line.Advance(Ms(30));
  EXPECT_EQ(device->heard.back(), (Heard{0xEE, Ms(20) + B}));
  EXPECT_EQ(line.Queued(), 0u);
  // Changes made by the test and by the device itself are reported alike, the last one at the end
  // of the byte that caused it.
  EXPECT_EQ(plugs,
            (std::vector<std::pair<SimTime, bool>>{
                {Ms(1), true}, {Ms(2) + 6 * B + 1, false}, {Ms(20), true}, {Ms(20) + B, false}}));
}

TEST(SerialLineTest, LineFaults) {
  SerialLine line;
  auto device = std::make_shared<RecordingDevice>();
  device->onByte = [](std::uint8_t byte, SimTime at, DeviceLine& wire) {
    const std::uint8_t answer[] = {byte, 0x51, 0x52};
    wire.Send(answer, sizeof answer, at);
  };
  // Echo is left on here, so the bytes read below mix the program's own bytes with the device's
  // answers.
  line.PlugDevice(device, 0);
  line.InjectReceived({0x11, 0x12}, Ms(1));
  line.Advance(Ms(1) - 1);
  EXPECT_EQ(line.Queued(), 0u);
  line.Advance(Ms(1));
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0x11, 0x12}));

  // The echo of byte 1 is altered while the device hears the true byte; the first two bytes
  // of the device's first answer are lost but still take their time on its wire.
  line.AlterNextEcho(1, 0x80);
  // The count is of bytes and not of answers: the first answer loses 0x35 and 0x51, and its 0x52
  // still gets through.
  line.DropDeviceBytes(2);
  const std::uint8_t written[] = {0x35, 0x02};
  line.Write(written, 2, Ms(2));
  // The surviving 0x52 ends at 4 B because the two lost bytes before it used 2 B and 3 B. Just
  // before that only the echoes are there, and 0x02 altered with 0x80 reads 0x82.
  line.Advance(Ms(2) + 4 * B - 1);
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0x35, 0x82}));
  // The second answer is due after byte 0x02 at 2 B but waits for the first to end at 4 B, so its
  // three bytes end at 5, 6 and 7 B.
  line.Advance(Ms(2) + 7 * B);
  EXPECT_EQ(ReadAll(line), (std::vector<std::uint8_t>{0x52, 0x02, 0x51, 0x52}));
  EXPECT_EQ(device->heard, (std::vector<Heard>{{0x35, Ms(2) + B}, {0x02, Ms(2) + 2 * B}}));

  // Both faults were spent on the first write and the first answer.
  line.Write(written, 2, Ms(5));
  // The echo of 0x02 and the first answer byte both end two byte times after the write. The
  // expected order shows that the echo is queued first.
  line.Advance(Ms(7));
  EXPECT_EQ(ReadAll(line),
            (std::vector<std::uint8_t>{0x35, 0x02, 0x35, 0x51, 0x52, 0x02, 0x51, 0x52}));
}

// The adapter in virtual time: only the clock's pauses move time on.
class SimAdapterTest : public ::testing::Test {
 protected:
  SimAdapterTest() : sim(VirtualTime(clock)) {}

  // The status is dropped because a refused open leaves the handle null, which is what the tests
  // check. The cast is needed because OpenEx takes a pointer to non-const data.
  FT_HANDLE Open(const char* description = "FT232R USB UART") {
    FT_HANDLE handle = nullptr;
    sim.OpenEx(const_cast<char*>(description), FT_OPEN_BY_DESCRIPTION, &handle);
    return handle;
  }
  // Starts at 99 so that a call that reports success without setting the count is not mistaken for
  // an empty list.
  std::uint32_t Listed() {
    std::uint32_t count = 99;
    EXPECT_EQ(sim.CreateDeviceInfoList(&count), FT_OK);
    return count;
  }
  // Returns copies in the order of the log, so an index in the result follows the order of the
  // calls.
  std::vector<SimEvent> EventsOf(SimEventKind kind) {
    std::vector<SimEvent> events;
    for (const SimEvent& event : sim.Events()) {
      if (event.kind == kind) events.push_back(event);
    }
    return events;
  }

  // Must stay declared before the adapter: members are built in the order of declaration, and the
  // adapter takes its time from this clock.
  VirtualClock clock;
  SimAdapter sim;
};

TEST_F(SimAdapterTest, ReplyArrivesAfterEchoAndDeviceDelay) {
  auto device = std::make_shared<ScriptedDevice>(Ms(1), 5);
  sim.PlugDeviceAt(device, 0);
  FT_HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  clock.Pause(3);
  std::uint32_t written = 0;
  ASSERT_EQ(sim.Write(handle, kProbe.data(), 5, &written), FT_OK);
  EXPECT_EQ(written, 5u);

  std::uint32_t rx = 0, tx = 0, event = 0;
  ASSERT_EQ(sim.GetStatus(handle, &rx, &tx, &event), FT_OK);
  // No time has passed since the write, so all five bytes still wait to be sent. Reading the
  // status does not move the clock.
  EXPECT_EQ(tx, 5u);
  // 3 ms + 5 bytes of echo (1.3 ms) + 1 ms of the device + 2 bytes of answer (0.52 ms).
  clock.Pause(2);
  // At 5 ms the echo, which ended at about 4.3 ms, is complete. The answer starts at about 5.3 ms
  // and its second byte ends near 5.8 ms, so it shows up only after the next pause.
  ASSERT_EQ(sim.GetStatus(handle, &rx, &tx, &event), FT_OK);
  EXPECT_EQ(rx, 5u);
  EXPECT_EQ(tx, 0u);
  clock.Pause(1);
  ASSERT_EQ(sim.GetStatus(handle, &rx, &tx, &event), FT_OK);
  EXPECT_EQ(rx, 7u);

  std::uint8_t buffer[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(sim.Read(handle, buffer, 16, &got), FT_OK);
  EXPECT_EQ(got, 7u);  // never more than is queued
  // The program's own five bytes come back first and the two-byte presence reply follows them. No
  // answer was queued on the device for it.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 7),
            (std::vector<std::uint8_t>{0x35, 0x3A, 0xF0, 0x01, 0x64, 0xAC, 0x3A}));
  EXPECT_EQ(sim.BytesWritten(), 5u);
  EXPECT_EQ(sim.BytesRead(), 7u);
  const std::vector<SimEvent> writes = EventsOf(SimEventKind::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].at, Ms(3));
  EXPECT_EQ(writes[0].bytes, kProbe);
}

// In virtual time a wait for bytes ends where a look at the queue every millisecond would have
// first found one, whatever the count asked for, or at its timeout.
TEST_F(SimAdapterTest, AWaitForBytesEndsAtTheFirstTickOneIsQueued) {
  InstallClock(&clock);
  sim.PlugDeviceAt(std::make_shared<ScriptedDevice>(Ms(1), 5), 0);
  FT_HANDLE handle = Open();
  clock.Pause(3);
  std::uint32_t written = 0;
  ASSERT_EQ(sim.Write(handle, kProbe.data(), 5, &written), FT_OK);
  std::uint8_t buffer[16] = {};
  std::uint32_t got = 0;
  // The echo's first byte is back at 3.26 ms; one already queued waits a tick.
  ASSERT_EQ(sim.AwaitReceived(handle, 5, 100), FT_OK);
  EXPECT_EQ(clock.ElapsedMs(), 4u);
  ASSERT_EQ(sim.AwaitReceived(handle, 5, 100), FT_OK);
  EXPECT_EQ(clock.ElapsedMs(), 5u);
  ASSERT_EQ(sim.Read(handle, buffer, 16, &got), FT_OK);
  EXPECT_EQ(got, 5u);
  // The device answers 1 ms after the probe's last byte (4.30 ms), from 5.56 ms on.
  ASSERT_EQ(sim.AwaitReceived(handle, 2, 100), FT_OK);
  EXPECT_EQ(clock.ElapsedMs(), 6u);
  ASSERT_EQ(sim.Read(handle, buffer, 16, &got), FT_OK);
  ASSERT_EQ(sim.AwaitReceived(handle, 1, 50), FT_OK);
  EXPECT_EQ(clock.ElapsedMs(), 56u);
  sim.Close(handle);
  EXPECT_NE(sim.AwaitReceived(handle, 1, 50), FT_OK);
  EXPECT_EQ(clock.ElapsedMs(), 56u) << "a wait that cannot be made takes no time";
  InstallClock(nullptr);
}

TEST_F(SimAdapterTest, BreakReachesTheDeviceWithItsTimes) {
  auto device = std::make_shared<RecordingDevice>();
  sim.PlugDeviceAt(device, 0);
  FT_HANDLE handle = Open();
  // Moves the start of the break away from 0, so a start time that was never set would be noticed.
  // The break then lasts from 10 to 30 ms.
  clock.Pause(10);
  EXPECT_EQ(sim.SetBreakOn(handle), FT_OK);
  clock.Pause(20);
  EXPECT_EQ(sim.SetBreakOff(handle), FT_OK);
  EXPECT_TRUE(device->breaks.empty());  // heard once the break has ended
  std::uint32_t rx = 0, tx = 0, event = 0;
  // Called for its effect: it brings the line up to the present, and that is when the device is
  // told of the break.
  sim.GetStatus(handle, &rx, &tx, &event);
  EXPECT_EQ(device->breaks, (std::vector<std::pair<SimTime, SimTime>>{{Ms(10), Ms(30)}}));
  ASSERT_EQ(EventsOf(SimEventKind::BreakOn).size(), 1u);
  EXPECT_EQ(EventsOf(SimEventKind::BreakOn)[0].at, Ms(10));
  EXPECT_EQ(EventsOf(SimEventKind::BreakOff)[0].at, Ms(30));
}

TEST_F(SimAdapterTest, OpensOnlyByItsDescriptionAndRecordsSettings) {
  sim.SetDescription("USB Serial Converter");
  // The name asked for differs from the one the adapter now has, so the open fails and the handle
  // stays null.
  EXPECT_EQ(Open(), nullptr);
  sim.SetDescription("FT232R USB UART");
  sim.SetDeviceListId(0);
  sim.SetSerialPortCount(3);

  FT_DEVICE_LIST_INFO_NODE list[1];
  // The count is fetched first and passed on, as the list call reads it. One adapter is listed, so
  // an array of one entry is enough.
  std::uint32_t count = Listed();
  ASSERT_EQ(sim.GetDeviceInfoList(list, &count), FT_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[0].ID, 0u);
  EXPECT_STREQ(list[0].Description, "FT232R USB UART");
  EXPECT_EQ(sim.CountSerialPorts(), 3);

  FT_HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Open(), nullptr);  // already open
  EXPECT_EQ(sim.SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
  EXPECT_EQ(sim.SetBaudRate(handle, 38400), FT_OK);
  EXPECT_EQ(sim.SetChars(handle, 13, 1, 0, 0), FT_OK);
  // The null handle is refused and leaves no event, which is why three settings are expected below
  // and not four.
  EXPECT_EQ(sim.SetBaudRate(nullptr, 38400), FT_INVALID_HANDLE);
  const std::vector<SimEvent> settings = EventsOf(SimEventKind::Setting);
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].text, "data");
  // The three settings are packed one per byte: 8 data bits, then 0 for one stop bit and 0 for no
  // parity, give 0x080000.
  EXPECT_EQ(settings[0].value, 0x080000u);
  EXPECT_EQ(settings[1].value, 38400u);
  // The four arguments 13, 1, 0 and 0 take one byte each, the first in the highest byte.
  EXPECT_EQ(settings[2].value, 0x0D010000u);
  EXPECT_EQ(EventsOf(SimEventKind::PortScan).at(0).value, 3u);
  const std::vector<SimEvent> opens = EventsOf(SimEventKind::Open);
  // Refused attempts are logged too, with value 0, and the successful one with 1. The text is the
  // name that was asked for, since the first entry does not show the adapter's name at that time.
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].text, "FT232R USB UART");
  EXPECT_EQ(opens[0].value, 0u);
  EXPECT_EQ(opens[1].value, 1u);
  EXPECT_EQ(opens[2].value, 0u);
}

TEST_F(SimAdapterTest, FailedCallsFailTheirCountThenWorkAgain) {
  FT_HANDLE handle = Open();
  // The count is the number of calls that fail; without one the call keeps failing. Each kind of
  // call has its own setting, so the two do not disturb each other.
  sim.FailCall(SimCall::SetBaudRate, 2);
  sim.FailCall(SimCall::CreateDeviceInfoList);  // for ever
  EXPECT_NE(sim.SetBaudRate(handle, 38400), FT_OK);
  EXPECT_NE(sim.SetBaudRate(handle, 38400), FT_OK);
  EXPECT_EQ(sim.SetBaudRate(handle, 38400), FT_OK);
  std::uint32_t count = 0;
  for (int i = 0; i < 3; ++i) EXPECT_NE(sim.CreateDeviceInfoList(&count), FT_OK);
  // Only the third SetBaudRate took effect, and the two failed ones left no event.
  EXPECT_EQ(EventsOf(SimEventKind::Setting).size(), 1u);

  sim.FailCall(SimCall::Write, 1);
  // A value other than zero shows that the failed write really sets the count to 0 and does not
  // just leave it alone.
  std::uint32_t written = 7;
  EXPECT_NE(sim.Write(handle, kProbe.data(), 5, &written), FT_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sim.BytesWritten(), 0u);
  EXPECT_EQ(sim.Write(handle, kProbe.data(), 5, &written), FT_OK);
}

TEST_F(SimAdapterTest, UnpluggedAdapterFailsEveryCallUntilReopenedAfterReplug) {
  sim.SetEcho(true);
  // Both changes are planned before the adapter is opened and take effect when the clock reaches
  // them.
  sim.UnplugAdapterAt(Ms(10));
  sim.ReplugAdapterAt(Ms(50));
  FT_HANDLE handle = Open();
  clock.Pause(9);
  std::uint32_t n = 0, rx = 0, tx = 0, event = 0;
  // Made 1 ms before the unplug. The echo needs about 1.3 ms, so part of it has arrived and part
  // is still on the wire when the adapter goes.
  EXPECT_EQ(sim.Write(handle, kProbe.data(), 5, &n), FT_OK);
  EXPECT_EQ(sim.GetDeviceInfo(handle, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);

  // The clock now stands at exactly 10 ms, so this also shows that the unplug holds from that very
  // moment on.
  clock.Pause(1);
  std::uint8_t buffer[8];
  EXPECT_NE(sim.GetStatus(handle, &rx, &tx, &event), FT_OK);
  EXPECT_NE(sim.Read(handle, buffer, 1, &n), FT_OK);
  EXPECT_NE(sim.Write(handle, kProbe.data(), 5, &n), FT_OK);
  EXPECT_NE(sim.GetDeviceInfo(handle, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);
  EXPECT_NE(sim.SetLatencyTimer(handle, 4), FT_OK);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Open(), nullptr);

  // Reaches exactly 50 ms, the moment of the replug. The adapter is listed again, but that does
  // not revive a handle opened before.
  clock.Pause(40);
  EXPECT_EQ(Listed(), 1u);
  EXPECT_NE(sim.GetStatus(handle, &rx, &tx, &event), FT_OK);  // the old handle stays dead
  EXPECT_NE(sim.Close(handle), FT_OK);
  FT_HANDLE reopened = Open();
  ASSERT_NE(reopened, nullptr);
  // A new handle must differ from the dead one, or calls through the old value would work again.
  EXPECT_NE(reopened, handle);
  EXPECT_EQ(sim.GetStatus(reopened, &rx, &tx, &event), FT_OK);
  EXPECT_EQ(rx, 0u);  // the echo written before the unplug is gone
  EXPECT_EQ(EventsOf(SimEventKind::AdapterUnplugged).at(0).at, Ms(10));
  EXPECT_EQ(EventsOf(SimEventKind::AdapterPlugged).at(0).at, Ms(50));
}

TEST(BuildReplyFrameTest, ProgramAcceptsAndDescramblesWhatTheDeviceBuilds) {
  // The longest payload tried, 255 bytes. Its values i * 7 wrap at 256, so entry 37 is 259 - 256 =
  // 3, and neighbouring bytes differ.
  std::vector<std::uint8_t> longest(255);
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::vector<std::uint8_t>> payloads = {
      {}, {'R', '8'}, {'R', '1', 0, 0x31, 0x02, 0, 0x04, 0x02, 0, 0x00, 0x01, 0xFF}, longest};
  for (std::uint8_t tag : {0x00, 0x49, 0xA5, 0xFF}) {
    for (const std::vector<std::uint8_t>& payload : payloads) {
      SCOPED_TRACE(::testing::Message()
                   << "tag " << int{tag} << ", " << payload.size() << " bytes");
      const std::vector<std::uint8_t> frame = BuildReplyFrame(tag, payload);
      // The five extra bytes are three in front of the payload, which starts at index 3, and two
      // behind it.
      ASSERT_EQ(frame.size(), payload.size() + 5);
      EXPECT_EQ(frame[0], 0xAD);
      EXPECT_EQ(frame[1], tag);
      // Computed over the whole frame with its two check bytes included, which gives 0 for an
      // intact frame.
      EXPECT_EQ(FrameCrc16(frame.data(), frame.size()), 0);

      // The link state is shared by the whole program, so what the previous frame left behind has
      // to go before the next one is put in.
      ResetLinkState();
      std::copy(frame.begin(), frame.end(), linkState.reply);
      // The copy fills the bytes only. The count has to be set as well, since it tells how much of
      // the buffer is the reply.
      linkState.replyCount = static_cast<std::uint32_t>(frame.size());
      ASSERT_EQ(ValidateReply(), kReplyGood);
      // Works in place on the shared reply, so it runs after the check has seen the frame as it
      // was built, and the payload is compared last.
      DescrambleReply();
      EXPECT_EQ(
          std::vector<std::uint8_t>(linkState.reply + 3, linkState.reply + 3 + payload.size()),
          payload);
    }
  }
  // Leaves no reply in the shared state for tests that run later in the same process.
  ResetLinkState();
}

}  // namespace
}  // namespace korvel::sim
