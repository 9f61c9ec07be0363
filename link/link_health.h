// How healthy the link to the device is: what the exchanges of one session met, per kind of
// request, so that a worn fixture or a bad cable shows before it fails units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel {

enum class RequestKind : std::size_t { Identity, Bridge, Record, DeferredRecord, Probe };
constexpr std::size_t kRequestKinds = 5;

// "identity", "bridge", "record", "deferred_record", "probe": the names the event stream and
// the update record give the kinds.
constexpr std::array<std::string_view, kRequestKinds> kRequestKindNames = {
    "identity", "bridge", "record", "deferred_record", "probe"};
const char* RequestKindName(RequestKind kind);

// Every attempt at a request ends in exactly one of: the answer wanted, an echo mismatch, a
// bad reply or a missing reply; so the attempts (exchanges + retries) are the answers wanted
// plus those three. A presence probe is an exchange of its own and never has retries.
struct RequestCounts {
  std::uint32_t exchanges = 0;  // requests of this kind, each with all its attempts
  std::uint32_t retries = 0;    // attempts beyond the first
  // Replies that came and failed their check: a damaged frame (CRC, length, start, tag), a
  // good frame that is not the answer wanted (another code, a payload too short), or for a
  // probe bytes without a presence reply in them.
  std::uint32_t badReplies = 0;
  // Nothing came back within the timeout but, on a line that returns what is sent, the copy
  // of the request itself.
  std::uint32_t missingReplies = 0;
  // The echo was not what the attempt expected while a good frame with the request's tag
  // came: with the echo expected, the copy of the request did not come back within its wait;
  // without, a copy came back in front of the reply and hid it. Such a reply is not judged
  // further, so a wrong answer behind a failed echo counts here too.
  std::uint32_t echoMismatches = 0;
  // Breaks sent on the line (FT_SetBreakOn) for this kind: the session's first, before the
  // search, counts for the probe; those before a bridge retry and after the bridge pass for
  // the bridge.
  std::uint32_t breaks = 0;
  // Bytes written and read at the adapter, the emptying of the receive queue before a request
  // included; a search's probes count from the first that brought anything back, as those
  // before met no device.
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
  // The longest time, in ms of the program's clock, from the end of a request (its copy back
  // in full with the echo expected, else the write's return) to the reply that was taken.
  // Probes read their reply after a fixed pause, so theirs stays 0.
  std::uint32_t longestWaitMs = 0;
};

// Every counter in its order, with the name the update record gives it after the kind's.
struct LinkCounter {
  std::string_view name;
  std::uint32_t RequestCounts::*member;
};
constexpr std::array<LinkCounter, 9> kLinkCounters = {{
    {"exchanges", &RequestCounts::exchanges},
    {"retries", &RequestCounts::retries},
    {"bad_replies", &RequestCounts::badReplies},
    {"missing_replies", &RequestCounts::missingReplies},
    {"echo_mismatches", &RequestCounts::echoMismatches},
    {"breaks", &RequestCounts::breaks},
    {"bytes_sent", &RequestCounts::bytesSent},
    {"bytes_received", &RequestCounts::bytesReceived},
    {"longest_wait_ms", &RequestCounts::longestWaitMs},
}};

struct LinkHealth {
  std::array<RequestCounts, kRequestKinds> kinds{};
  RequestCounts& operator[](RequestKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
  const RequestCounts& operator[](RequestKind kind) const {
    return kinds[static_cast<std::size_t>(kind)];
  }
};

// The counting, on the worker thread, into linkState.health.
// A request of `kind` begins: every exchange until the next request is one of its attempts.
void BeginRequest(RequestKind kind);
// The last exchange took a good frame that is not the answer the request wants.
void CountWrongAnswer();
// Holds the line in break for a request of `kind` and counts it.
void SendBreak(RequestKind kind);

}  // namespace korvel
