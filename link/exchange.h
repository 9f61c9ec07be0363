// Sending a staged request and collecting its reply frame, with or without an echo link.
#pragma once

#include <cstdint>

namespace korvel {

enum ExchangeResult : int {
  kExchangeReply = 0,    // a good reply with the request's tag, descrambled in place
  kExchangeNoEcho = 1,   // echo mode on and no copy of the request within 100 ms
  kExchangeNoReply = 2,  // no acceptable reply within the timeout
};

constexpr std::uint32_t kEchoWaitMs = 100;
constexpr std::uint32_t kReplyTimeoutMs = 1500;
constexpr std::uint32_t kLongReplyTimeoutMs = 4000;
// The bootloader's erase of the rest of flash (a type 2 record) before its reply: the long
// reply timeout leaves room over it.
constexpr std::uint32_t kEraseMs = 2500;

// Copies n bytes (1 to 4096) to the request buffer.
void StageRequest(const std::uint8_t* bytes, std::uint32_t n);
int Exchange(std::uint32_t timeout);

// True when the reply buffer holds a reply whose code is 'R' followed by `digit`.
bool ReplyCodeIs(char digit);

}  // namespace korvel
