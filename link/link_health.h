// How healthy the link to the device is: what the exchanges of one session met, per kind of
// request, so that a worn fixture or a bad cable shows before it fails units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

enum class RequestKind : std::size_t { Identity, Bridge, Record, DeferredRecord, Probe };
constexpr std::size_t kRequestKinds = 5;

// "identity", "bridge", "record", "deferred_record", "probe": the names the event stream and
// the update record give the kinds.
const char* RequestKindName(RequestKind kind);

struct RequestCounts {
  std::uint32_t exchanges = 0;       // requests of this kind, each with all its attempts
  std::uint32_t retries = 0;         // attempts beyond the first
  std::uint32_t badReplies = 0;      // replies that came and failed their check
  std::uint32_t missingReplies = 0;  // replies that never came
  std::uint32_t echoMismatches = 0;  // echoes that were not what was sent
  std::uint32_t breaks = 0;          // breaks sent on the line
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t longestWaitMs = 0;  // the longest wait for a reply that came
};

struct LinkHealth {
  std::array<RequestCounts, kRequestKinds> kinds{};
  RequestCounts& operator[](RequestKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
  const RequestCounts& operator[](RequestKind kind) const {
    return kinds[static_cast<std::size_t>(kind)];
  }
};

}  // namespace korvel
