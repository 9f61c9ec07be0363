// Writes the seed corpus of every fuzz target: korvel-fuzz-corpus <folder> writes
// <folder>/<target>/<seed> (the committed one is fuzz/corpus). Each seed is a meaningful
// case in the target's input format: a good reply, a device that answers, a real image's
// first records, the sysfs tree of the driver tests, and the faults around them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fuzz/script.h"
#include "fuzz/sysfs_tree.h"
#include "link/reply_frame.h"
#include "sim/frame_format.h"
#include "sim/sim_adapter.h"
#include "tests/test_images.h"

namespace korvel::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Set by main before the first seed is written; Seed puts every file below it.
fs::path outputRoot;

// Running the tool again is harmless to the folders, as create_directories accepts existing ones,
// and a seed of the same name is replaced. The stream is a temporary, so the file is closed at the
// end of the statement.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = outputRoot / target;
  fs::create_directories(folder);
  // Binary mode keeps a 0x0A in a seed from becoming two bytes on Windows.
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The two-byte payload of a short reply: Code('8') is the letters R8.
Bytes Code(char digit) {
  return {'R', static_cast<std::uint8_t>(digit)};
}

// R1 and H, B, S, X, Y, each a zero byte and the value low byte first.
Bytes IdentityPayload(std::uint16_t h, std::uint16_t b, std::uint16_t s) {
  Bytes payload = Code('1');
  // A value of 0x0231 becomes 00 31 02. With the two letters ahead, the five values make a payload
  // of 2 + 5 * 3 = 17 bytes.
  for (std::uint16_t value : {h, b, s, std::uint16_t{12}, std::uint16_t{34}}) {
    payload.insert(payload.end(), {0, static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(value >> 8)});
  }
  return payload;
}

// Holds the payload alone; the bytes of the frame around it are added when the segment is played,
// which is why the exchange target expects kMinReplyLength more bytes than are stored here.
Segment Reply(const Bytes& payload, std::uint16_t gapMs) {
  Segment segment;
  segment.kind = SegmentKind::Reply;
  segment.gapMs = gapMs;
  segment.bytes = payload;
  return segment;
}

// The kind stays at Segment's own default, unlike in the other builders.
Segment Raw(const Bytes& bytes, std::uint16_t gapMs) {
  Segment segment;
  segment.gapMs = gapMs;
  segment.bytes = bytes;
  return segment;
}

Segment Presence(std::uint8_t count, std::uint16_t gapMs) {
  Segment segment;
  segment.kind = SegmentKind::Presence;
  segment.gapMs = gapMs;
  segment.count = count;
  return segment;
}

// For the kinds that need no bytes of their own, such as Echo and Repeat.
Segment Simple(SegmentKind kind, std::uint16_t gapMs) {
  Segment segment;
  segment.kind = kind;
  segment.gapMs = gapMs;
  return segment;
}

// The line echoes after 2 ms and then sends the segments.
Reaction Echoed(std::vector<Segment> segments) {
  return {kEcho, 0, 0, 2, std::move(segments)};
}

Reaction Unechoed(std::vector<Segment> segments) {
  return {0, 0, 0, 0, std::move(segments)};
}

// The fault flags apply from `fromMs` for `forMs` milliseconds. An echo still needs kEcho among
// the flags; the 2 ms delay alone does not ask for one.
Reaction Faults(std::uint8_t flags, std::uint16_t fromMs, std::uint16_t forMs,
                std::vector<Segment> segments) {
  return {flags, fromMs, forMs, 2, std::move(segments)};
}

// The program's start tick (0, or `wrap` times 20 ms before the tick wraps) and its first
// reaction, which a target reads after its own settings.
void Program(ScriptWriter& script, const Reaction& first = {}, std::uint8_t wrap = 0) {
  // The order is that of FuzzProgram, whose clock member is built from the first byte before its
  // driver reads a reaction. A wrap of 3 starts the clock 60 ms before the tick wraps.
  script.U8(wrap);
  WriteReaction(script, first);
}

// No count is written. The driver takes one reaction per write, so the list has to follow the
// order in which the program under test sends its requests.
void Reactions(ScriptWriter& script, std::initializer_list<Reaction> reactions) {
  for (const Reaction& reaction : reactions) WriteReaction(script, reaction);
}

Bytes IdentityFrame() {
  const StoredRequest& request = IdentityRequest();
  return {request.Frame(), request.Frame() + request.FrameLength()};
}

// The header and the chosen records (by index) of a built-in image, and the end head.
Bytes FirstRecordsOf(int slot, std::initializer_list<int> indices) {
  // A negative index counts from the end: in an image of 20 records, -1 is index 19 and -2 is
  // index 18. Each wanted record gets a walk of its own, so the indices may come in any order; one
  // that does not exist adds nothing.
  const FirmwareImage& image = BuiltInCatalogue().slots[slot].image;
  Bytes bytes(image.bytes, image.bytes + kImageHeaderSize);
  const int total = CountRecords(image);
  for (int wanted : indices) {
    RecordWalk walk(image);
    ImageRecord record;
    while (walk.Next(&record)) {
      if (walk.Index() != (wanted < 0 ? total + wanted : wanted)) continue;
      // The copy starts at the record's head, just ahead of its frame. Only types 1 to 5 have
      // frame bytes in the image, so a chosen record must be one of these, or the copy would run
      // on into the records after it.
      bytes.insert(bytes.end(), record.frame - kRecordHeadSize, record.frame + record.length);
      break;
    }
  }
  // A head of type 0 ends the walk. It has to be added here because the chosen records were cut
  // out of the middle of a longer image.
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

Bytes FrameOfRecord(int slot, int index) {
  const FirmwareImage& image = BuiltInCatalogue().slots[slot].image;
  RecordWalk walk(image);
  ImageRecord record;
  // Next has to come first in the condition, since Index speaks of the record just read. The loop
  // body is empty: the walk stops with `record` holding the wanted one, so the index must exist in
  // the image.
  while (walk.Next(&record) && walk.Index() != index) {
  }
  return {record.frame, record.frame + record.length};
}

// These seeds are bare frames without a script, so nothing is written ahead of the bytes.
void ReplyFrameSeeds() {
  const std::string target = "fuzz-reply-frame";
  const Bytes accepted = sim::BuildReplyFrame(sim::TagOf(sim::Command::Write), Code('8'));
  Seed(target, "accepted", accepted);
  Seed(target, "identity",
       sim::BuildReplyFrame(sim::TagOf(sim::Command::Identify),
                            IdentityPayload(0x0231, 0x0204, 0x0100)));
  Bytes badCrc = accepted;
  // One flipped bit in the last byte leaves the length, tag and payload as in the accepted frame,
  // so the two seeds differ in the checksum alone.
  badCrc.back() ^= 0x01;
  Seed(target, "bad-crc", badCrc);
  // A frame has three bytes ahead of its payload and two after it, so three bytes cannot be a
  // whole one.
  Seed(target, "too-short", {kReplyStart, 0x57, 0x00});
  Seed(target, "presence-reply", {sim::kPresenceReply.begin(), sim::kPresenceReply.end()});
}

// Setting bits: 1 echo mode, 2 the long timeout, 4 a two-byte length, 0x80 another follows.
void ExchangeSetting(ScriptWriter& script, std::uint8_t bits, const Bytes& request) {
  // The length is stored less one because the reader adds one: a request of 256 bytes is written
  // as 255 and still fits the one-byte form. A longer request needs bit 4, and an empty one cannot
  // be expressed, as its size less one would wrap.
  script.U8(bits);
  if (bits & 0x04) {
    script.U16(static_cast<std::uint16_t>(request.size() - 1));
  } else {
    script.U8(static_cast<std::uint8_t>(request.size() - 1));
  }
  script.Bytes(request);
}

void ExchangeSeeds() {
  const std::string target = "fuzz-exchange";
  const Bytes request = IdentityFrame();
  const Bytes identity = IdentityPayload(0x0231, 0x0204, 0x0100);
  // An empty `sent` stands for the identity request. The setting goes out before the program's
  // start tick and first reaction, because the target reads it before it builds the program.
  const auto seed = [&](const std::string& name, std::uint8_t bits, const Reaction& first,
                        std::initializer_list<Reaction> reactions, const Bytes& sent = {}) {
    ScriptWriter script;
    ExchangeSetting(script, bits, sent.empty() ? request : sent);
    Program(script, first);
    Reactions(script, reactions);
    Seed(target, name, script.Data());
  };
  seed("echo-then-reply", 0x01, {}, {Echoed({Reply(identity, 30)})});
  seed("reply-without-echo", 0x00, {}, {Unechoed({Reply(identity, 25)})});
  seed("echo-too-late", 0x01, {}, {{kEcho, 0, 0, 150, {Reply(identity, 160)}}});
  // The first reaction plays before anything has been written, so its four bytes are already on
  // the line when the exchange begins. Two more stray bytes then come between the echo and the
  // reply.
  seed("stray-bytes-drained-first", 0x01, Unechoed({Raw({0xAD, 0x49, 0x13, 0x00}, 0)}),
       {Echoed({Raw({0x00, 0x35}, 5), Reply(identity, 10)})});
  seed("stray-start-byte-before-reply", 0x00, {},
       {Unechoed({Raw({0xAD}, 5), Reply(identity, 10)})});
  Segment split = Reply(identity, 20);
  // The payload of 17 bytes makes a frame of 22. A split at 3 sends the bytes ahead of the payload
  // first and the other 19 after a further 8 ms.
  split.splitAt = 3;
  split.splitGapMs = 8;
  seed("split-reply", 0x01, {}, {Echoed({split})});
  seed("repeated-reply", 0x01, {}, {Echoed({Reply(identity, 20), Simple(SegmentKind::Repeat, 5)})});
  seed("echo-repeated", 0x01, {}, {Echoed({Simple(SegmentKind::Echo, 1), Reply(identity, 20)})});
  Segment otherTag = Reply(Code('8'), 15);
  // An explicit tag replaces the request's own, so this well-formed frame must be passed over and
  // the reply after it taken.
  otherTag.tag = sim::TagOf(sim::Command::Bridge);
  seed("reply-of-another-tag", 0x01, {}, {Echoed({otherTag, Reply(identity, 40)})});
  Segment corrupted = Reply(identity, 15);
  corrupted.kind = SegmentKind::BadReply;
  corrupted.position = 9;
  seed("corrupted-reply", 0x01, {}, {Echoed({corrupted})});
  seed("write-fails", 0x01, {}, {{kWriteFails, 0, 0, 0, {}}});
  seed("status-fails-for-a-while", 0x01, {},
       {Faults(kEcho | kStatusFails, 0, 60, {Reply(identity, 30)})});
  seed("reads-fail-and-come-short", 0x00, {},
       {Faults(kReadFails | kShortReads, 10, 40, {Reply(identity, 5), Reply(identity, 100)})});
  // The last record but one is the Erase that the programming seeds answer slowly as well. It is
  // sent with the long timeout and a two-byte length, and its reply comes after 3000 ms.
  const Bytes erase = FrameOfRecord(0, CountRecords(BuiltInCatalogue().slots[0].image) - 2);
  seed("long-timeout-slow-reply", 0x02 | 0x04, {}, {Unechoed({Reply(Code('8'), 3000)})}, erase);

  // The target reads each further setting only after the exchange before it has drawn its
  // reaction, so settings and reactions alternate here. 0x81 and 0x80 announce another exchange,
  // and 0x03 does not. The clock starts 60 ms before the wrap, and the replies alone take 20 + 20
  // + 50 = 90 ms, which carries the run across it.
  ScriptWriter three;
  ExchangeSetting(three, 0x81, request);
  Program(three, {}, 3);
  Reactions(three, {Echoed({Reply(identity, 20)})});
  ExchangeSetting(three, 0x80, request);
  Reactions(three, {Unechoed({Reply(identity, 20)})});
  ExchangeSetting(three, 0x03, FrameOfRecord(0, 2));
  Reactions(three, {Echoed({Reply(Code('8'), 50)})});
  Seed(target, "three-exchanges-across-the-wrap", three.Data());
}

void PresenceSeeds() {
  const std::string target = "fuzz-presence";
  const auto seed = [&](const std::string& name, std::uint8_t operation,
                        std::initializer_list<Reaction> reactions, std::uint8_t wrap = 0) {
    ScriptWriter script;
    // Three presence replies are on the line before the operation starts, so each seed also shows
    // how old bytes are told from new answers. The operation byte follows the program's own bytes.
    Program(script, Unechoed({Presence(3, 0)}), wrap);
    script.U8(operation);
    Reactions(script, reactions);
    Seed(target, name, script.Data());
  };
  seed("probe-answered", 0, {Unechoed({Presence(1, 3)})});
  seed("probe-echoed-and-answered", 0, {Echoed({Presence(1, 4)})});
  seed("probe-unanswered", 0, {Unechoed({Presence(1, 25)})});
  const Reaction answer = Unechoed({Presence(1, 2)});
  seed("device-answers-four-probes", 1, {answer, answer, answer, answer}, 2);
  seed("replies-in-one-burst", 1, {Unechoed({Presence(4, 1)})});
  // The two bytes of one reply come 3 ms apart, so a read between them sees only half of it.
  seed("reply-split-between-reads", 1,
       {Unechoed({Raw({sim::kPresenceReply[0]}, 5), Raw({sim::kPresenceReply[1]}, 3)})});
  seed("adapter-lost", 1, {answer, Faults(kInfoFails, 0, 100, {})});
  seed("search-found", 2 + 3 * 1, {answer, answer, answer, answer});  // two attempts
  // The eight replies come while the status and read calls are still failing, as the faults last
  // from 0 to 4000 ms.
  seed("search-nothing", 2, {Faults(kStatusFails | kReadFails, 0, 4000, {Presence(8, 10)})});
}

void IdentitySeeds() {
  const std::string target = "fuzz-identity";
  // This target has no settings of its own, so the script begins with the program's start tick and
  // an empty first reaction.
  const auto seed = [&](const std::string& name, std::initializer_list<Reaction> reactions) {
    ScriptWriter script;
    Program(script);
    Reactions(script, reactions);
    Seed(target, name, script.Data());
  };
  // This seed and the next differ only in S, the firmware level on which the choice of an image
  // depends.
  seed("solvan-needs-update", {Echoed({Reply(IdentityPayload(0x0231, 0x0204, 0x0100), 30)})});
  seed("solvan-up-to-date", {Echoed({Reply(IdentityPayload(0x0231, 0x0204, 0x01BF), 30)})});
  seed("orkemal-needs-update", {Echoed({Reply(IdentityPayload(0x0251, 0x0230, 0x0100), 30)})});
  seed("unknown-device", {Echoed({Reply(IdentityPayload(0x0999, 0x0001, 0x0001), 30)})});
  // No echo: the first attempt waits for one, the probe after it goes unanswered, and the
  // second attempt (echo mode off) takes the reply.
  seed("answers-without-echo", {Unechoed({}), Unechoed({}),
                                Unechoed({Reply(IdentityPayload(0x0231, 0x0204, 0x0100), 30)})});
  Bytes shortPayload = IdentityPayload(0x0231, 0x0204, 0x0100);
  // Ten of the 17 bytes remain: the two letters, H and B in full, and S without its high byte. The
  // frame is built around the shortened payload later, so its length and checksum still agree and
  // only the content is too short.
  shortPayload.resize(10);
  seed("payload-too-short", {Echoed({Reply(shortPayload, 30)})});
}

void CatalogueSeeds() {
  const std::string target = "fuzz-catalogue";
  // Few records are taken so that the seeds stay small while the header and the frames are those
  // of a built-in image.
  Seed(target, "solvan-first-records", FirstRecordsOf(0, {0, 1, 2}));
  Seed(target, "orkemal-first-records", FirstRecordsOf(3, {0, 1, 2}));
  Bytes every = testing::MakeImage(kMarkerUsable, 0x0231, 0x0204, 0x01BF, {});
  // Drops the end head of the empty image, which would otherwise stop the walk before the first
  // appended record.
  every.resize(kImageHeaderSize);
  for (int type = 1; type <= 15; ++type) {
    const Bytes record = testing::MakeImage(0, 0, 0, 0, {{type, 3 + type}});
    // Each record is made in an image of its own; leaving out that image's header and its two-byte
    // end head lets all fifteen follow one another in a single walk.
    every.insert(every.end(), record.begin() + kImageHeaderSize, record.end() - 2);
  }
  every.insert(every.end(), {0, 0});
  Seed(target, "every-record-type", every);
  Bytes cut = FirstRecordsOf(0, {0, 1});
  // The 30 bytes removed are the two-byte end head and the 28 bytes before it, so the last record
  // announces more than the image still holds.
  cut.resize(cut.size() - 30);
  Seed(target, "frame-cut-short", cut);
  Seed(target, "header-only", Bytes(kImageHeaderSize, 0));
}

// The image count; per image its version, length and bytes; the identity (bit 0: H and B of
// the first image) and H, B, S.
void ProgrammingSettings(ScriptWriter& script, const std::vector<Bytes>& images, bool sameDevice,
                         std::uint16_t h, std::uint16_t b, std::uint16_t s) {
  // Stored less one, so a single image is written as 0; the list must not be empty.
  script.U8(static_cast<std::uint8_t>(images.size() - 1));
  for (const Bytes& image : images) {
    script.U16(0x0185);
    // The length has 16 bits, so an image must stay below 65536 bytes for it to match the bytes
    // that follow.
    script.U16(static_cast<std::uint16_t>(image.size()));
    script.Bytes(image);
  }
  script.U8(sameDevice ? 1 : 0);
  script.U16(h);
  script.U16(b);
  script.U16(s);
}

void ProgrammingSeeds() {
  const std::string target = "fuzz-programming";
  // Start, Unlock, the first Write, Erase and the deferred Activate.
  const Bytes solvan = FirstRecordsOf(0, {0, 1, 2, -2, -1});
  const Reaction accepted = Echoed({Reply(Code('8'), 20)});
  // H and B are fixed at 0x0999 and 0x0001. They count only when `sameDevice` is false; otherwise
  // the identity takes both from the first image.
  const auto seed = [&](const std::string& name, const std::vector<Bytes>& images, bool sameDevice,
                        std::uint16_t s, std::initializer_list<Reaction> reactions) {
    ScriptWriter script;
    ProgrammingSettings(script, images, sameDevice, 0x0999, 0x0001, s);
    Program(script);
    Reactions(script, reactions);
    Seed(target, name, script.Data());
  };
  // One reaction per record, in order: R8 for Start, R5 for Unlock, R8 for the Write, R8 after
  // 2500 ms for Erase and R6 for Activate.
  seed("solvan-records-accepted", {solvan}, true, 0x0100,
       {accepted, Echoed({Reply(Code('5'), 20)}), accepted, Echoed({Reply(Code('8'), 2500)}),
        Echoed({Reply(Code('6'), 40)})});
  // The Write gets R4 in place of R8, and no reaction is supplied for the records after it.
  seed("record-refused", {solvan}, true, 0x0100,
       {accepted, Echoed({Reply(Code('5'), 20)}), Echoed({Reply(Code('4'), 20)})});
  seed("activation-refused", {solvan}, true, 0x0100,
       {accepted, Echoed({Reply(Code('5'), 20)}), accepted, accepted,
        Echoed({Reply(Code('7'), 40)})});
  // No reactions are needed here or in the next seed, since without a chosen image no record is
  // sent.
  seed("up-to-date", {solvan}, true, 0x01BF, {});
  seed("no-image-fits", {solvan}, false, 0x0100, {});
  const Bytes stops = testing::MakeImage(kMarkerUsable, 0x0999, 0x0001, 0x0200,
                                         {{1, 20}, {3, 16}, {4, 12}, {1, 20}});
  // Matches the device in H and B and has the same level as `stops`, so the marker alone rules it
  // out and the choice has to move on to the second image.
  const Bytes switchedOff =
      testing::MakeImage(kMarkerSwitchedOff, 0x0999, 0x0001, 0x0200, {{1, 20}});
  seed("second-image-fits-and-stops", {switchedOff, stops}, false, 0x0100, {accepted});
}

void SysfsSeeds() {
  const std::string target = "fuzz-sysfs";
  // Attributes are stored in the order vendor, product, bcd, serial and text, each with the
  // newline that sysfs puts at the end of a value. Ports given the same device number share one
  // USB device.
  const auto usb = [](const std::string& name, std::uint8_t device, const std::string& vendor,
                      const std::string& product, const std::string& bcd, const std::string& serial,
                      const std::string& text, TtyKind kind = TtyKind::UsbFtdi,
                      NodeKind node = NodeKind::File) {
    TtyDescription tty;
    tty.kind = kind;
    tty.name = name;
    tty.usbDevice = device;
    tty.hasAttribute.fill(true);
    tty.attributes = {vendor + "\n", product + "\n", bcd + "\n", serial + "\n", text + "\n"};
    tty.node = node;
    return tty;
  };
  // For entries that are no USB port: the attributes keep their defaults.
  const auto other = [](const std::string& name, TtyKind kind) {
    TtyDescription tty;
    tty.kind = kind;
    tty.name = name;
    return tty;
  };
  const auto seed = [&](const std::string& name, const std::vector<TtyDescription>& ttys) {
    ScriptWriter script;
    WriteTree(script, ttys);
    Seed(target, name, script.Data());
  };
  // As text ttyUSB10 sorts before ttyUSB2, as a number after it, so this tree tells the two orders
  // apart.
  seed("driver-test-tree",
       {usb("ttyUSB0", 0, "0403", "6001", "0600", "A9K2QX1T", "FT232R USB UART"),
        usb("ttyUSB10", 1, "0403", "6015", "1000", "DN05ABCD", "FT230X Basic UART"),
        usb("ttyUSB2", 2, "0403", "6001", "0600", "B1", "USB <-> Serial"),
        usb("ttyACM0", 3, "2341", "0043", "0001", "", "Arduino Uno", TtyKind::UsbOtherDriver),
        other("ttyS0", TtyKind::Platform), other("tty0", TtyKind::Virtual)});
  // The explicit length of 20 keeps the zero byte and the word behind it; without it the string
  // would end after 15 characters. The 70 letters after that make a text of 90, next to a serial
  // number of 40.
  TtyDescription odd = usb("ttyUSB4", 1, "0403", "6001", "0600", std::string(40, 'S'),
                           std::string("FT232R USB UART\0tail", 20) + std::string(70, 'P'));
  odd.attributes[3].pop_back();  // the serial number without its newline
  TtyDescription noVendor = usb("ttyUSB3", 2, "", "", "", "", "");
  noVendor.hasAttribute[0] = false;
  // The first two ports name the same device, and the node of the second is a link to the first
  // one's.
  seed("two-ports-on-one-device-and-odd-attributes",
       {usb("ttyUSB0", 0, "0403", "6010", "0700", "FT4ZQ", "Dual RS232-HS"),
        usb("ttyUSB1", 0, "0403", "6010", "0700", "FT4ZQ", "Dual RS232-HS", TtyKind::UsbFtdi,
            NodeKind::LinkToPrevious),
        odd, noVendor});
  // The last entry repeats the name of the first with another kind, so the tree also has a
  // duplicate to cope with.
  seed("broken-links",
       {other("ttyUSB5", TtyKind::DanglingDevice), other("ttyUSB6", TtyKind::DeviceLoop),
        other("ttyUSB7", TtyKind::FileEntry),
        usb("ttyUSB8", 3, "0403", "6001", "0600", "X", "FT232R USB UART", TtyKind::UsbNoDriver),
        other("ttyUSB5", TtyKind::Platform)});
}

// A bridged SOLVAN update done, and the serial number and image name after it.
Bytes RecordLineInput(const std::string& serial, const std::string& image) {
  ScriptWriter script;
  script.U8(0b111);
  for (const std::uint32_t number :
       {0x0231u, 0x0204u, 0x0100u, 1u, 1u, 0x0185u, 0u, 48213u, 1798258245u}) {
    // The script has no 32-bit write here, so each number goes out as two halves, low one first:
    // 48213 becomes 48213 and 0, and 1798258245 becomes 15941 and 27439.
    script.U16(static_cast<std::uint16_t>(number));
    script.U16(static_cast<std::uint16_t>(number >> 16));
  }
  script.Bytes(Bytes(serial.begin(), serial.end()));
  // The zero byte ends the serial number, which therefore cannot contain one. The image name needs
  // no end mark, as it runs to the end of the input.
  script.U8(0);
  script.Bytes(Bytes(image.begin(), image.end()));
  return script.Data();
}

void RecordLineSeeds() {
  const std::string target = "fuzz-record-line";
  const std::string image = "SOLVAN_EN ver. 01.85";
  Seed(target, "plain-serial", RecordLineInput("A9XK2Q7B", image));
  // Spreadsheets take a cell that begins with =, +, - or @ as a formula. This seed and the next
  // two begin the serial number that way, and the later ones do the same in the image name, once
  // behind a carriage return.
  Seed(target, "formula-serial", RecordLineInput("=1+1", image));
  Seed(target, "command-serial", RecordLineInput("+cmd|'/c x'!A0", image));
  Seed(target, "quoted-serial", RecordLineInput("-a,\"b\"\r\n", "@x"));
  Seed(target, "escape-serial", RecordLineInput("\x1b]0;t\x07\tz\xff", "\r=A1"));
  // No flag is set and no number follows, so the input ends right after its first byte.
  Seed(target, "nothing-read", Bytes{0});
}

}  // namespace
}  // namespace korvel::fuzz

int main(int argc, char** argv) {
  using namespace korvel::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel-fuzz-corpus <folder>\n");
    return 2;
  }
  // Has to be set before the calls below, all of which write through it. Their order among
  // themselves does not matter, as each fills the folder of its own target.
  outputRoot = argv[1];
  ReplyFrameSeeds();
  ExchangeSeeds();
  PresenceSeeds();
  IdentitySeeds();
  CatalogueSeeds();
  ProgrammingSeeds();
  SysfsSeeds();
  RecordLineSeeds();
  return 0;
}
