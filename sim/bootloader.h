// The simulated device's bootloader: identity, bridge, record checking and a model of flash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "link/link_health.h"
#include "sim/device.h"

namespace korvel::sim {

struct BootloaderConfig {
  // Identity words reported in the R1 reply.
  std::uint16_t H = 0x0231;
  std::uint16_t B = 0x0204;
  std::uint16_t S = 0x0100;
  std::uint16_t X = 1;
  std::uint16_t Y = 1;
  // Whether the adapter's line returns what the program sends (a property of the wiring,
  // carried here so that one device description says everything about one plug-in).
  bool echo = true;

  // A device behind this one, reached after an accepted bridge request until the next break.
  std::shared_ptr<BootloaderConfig> bridge;

  // Faults. Record numbers are stream indices from 0; the deferred record keeps its index.
  int failRecord = -1;         // this record is rejected at every attempt
  int wrongCodeRecord = -1;    // this record is answered with a code that is not the expected one
  int corruptRecord = -1;      // the first reply to this record is corrupted on the wire
  int unplugAtRecord = -1;     // the device is pulled out when this record arrives
  bool silent = false;         // answers presence probes but no request
  bool shortIdentity = false;  // the R1 reply carries fewer than 17 payload bytes
  double corruptProbability = 0;  // chance of each reply (presence too) being corrupted
  int corruptBridgeReplies = 0;   // the first this many bridge replies are corrupted on the wire
  SimTime firstBridgeReplyLateNs = 0;  // added to the time the first bridge reply takes
  std::uint32_t seed = 1;

  // The device's own time.
  SimTime presenceDelayNs = 2 * kNsPerMs;
  SimTime replyDelayNs = 1 * kNsPerMs;
  SimTime recordWriteNs = 3 * kNsPerMs;
  SimTime eraseNs = kEraseMs * kNsPerMs;
};

// What a device did to the replies of one kind of request: each counts once, as the program
// on the other end meets it.
struct ReplyFaults {
  // Replies damaged on the wire: corrupt=P, corrupt-record, corrupt-bridge-replies.
  std::uint64_t corrupted = 0;
  // Intact replies that are not the answer the request wants: a refused or out-of-order
  // record, a failed verification, wrong-code-record, a short R1, a frame it could not read.
  std::uint64_t refused = 0;
  // Requests heard and left without a reply: silent, a bridge request without a device
  // behind, the record it is pulled out at.
  std::uint64_t unanswered = 0;
  // Replies sent later than the device's own time: late-bridge-reply. One that comes after the
  // program's timeout is a missing reply to it, and its bytes arrive in a later exchange.
  std::uint64_t delayed = 0;
};
using ReplyFaultCounts = std::array<ReplyFaults, kRequestKinds>;

enum class FlashCheck { None, Match, Mismatch };
const char* FlashCheckName(FlashCheck check);  // "none", "match", "mismatch"

class Bootloader final : public Device {
 public:
  explicit Bootloader(BootloaderConfig config);
  ~Bootloader() override;

  void OnByte(std::uint8_t byte, SimTime at, DeviceLine& line) override;
  void OnBreak(SimTime start, SimTime end, DeviceLine& line) override;

  // Compares flash with the image that the catalogue holds for this device's H and B:
  // None when nothing was ever written, Match when flash holds exactly that image.
  FlashCheck CheckFlash(const FirmwareCatalogue& catalogue) const;
  // An image record has been written to flash.
  bool FlashWritten() const;
  std::uint16_t FirmwareLevel() const;
  // Frames heard (presence probes not counted), whether answered or not.
  std::uint64_t RequestsHeard() const;
  // The time this device spent before its answers, presence replies included: the part of
  // a session that no program could save. The device behind the bridge keeps its own.
  SimTime BusyTimeNs() const;
  // The device behind the bridge, or nullptr.
  const Bootloader* Inner() const;
  // Bridge requests answered, and of those the ones whose reply left the device intact.
  std::uint64_t BridgeReplies() const;
  std::uint64_t IntactBridgeReplies() const;
  // Per kind of request, this device's own; presence replies are the probe's.
  const ReplyFaultCounts& Faults() const;
  // True when the device holds the catalogue's image for its H and B: flash matches it, or
  // flash was never written and the device already carried the image's firmware level.
  bool HoldsImage(const FirmwareCatalogue& catalogue) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::sim
