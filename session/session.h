// One update session and the worker loop that runs sessions for the program's life.
#pragma once

#include <cstddef>

namespace korvel {

enum SessionResult : int {
  kSessionDone = 0,
  kSessionNoDevice = 1,
  kSessionNoFinalReply = 2,
  kSessionNoIdentity = 7,
  kSessionBridgeRefused = 13,
  kSessionBridgeUnknown = 14,
  kSessionNoImage = 121,
  kSessionUpToDate = 122,
  kSessionRecordFailed = 201,
};

// The results a session can end with besides done, as a command line that ends after one
// session hands them on.
constexpr int kSessionFailures[] = {kSessionNoDevice,      kSessionNoFinalReply, kSessionNoIdentity,
                                    kSessionBridgeUnknown, kSessionNoImage,      kSessionUpToDate,
                                    kSessionRecordFailed};

// Every program's exit status for a bad command line: sysexits' EX_USAGE, which no session
// result uses, so that a script tells a refused command line from a session's outcome.
constexpr int kBadCommandLine = 64;

constexpr std::size_t kMessageTextSize = 5000;

// The worker's outcome lines, which front-ends that watch the log look for.
constexpr char kUpdateDoneLine[] = "Update done o.k.";
constexpr char kUpdateErrorLine[] = "Update error. Try again please.";
constexpr char kBridgeUnknownLine[] = "Error: bridge replies damaged, state of the unit unknown";

int RunSession();
// 0 when the device answered the bridge request, 13 when it sent nothing back to any attempt,
// 14 when every attempt failed but some answer came back damaged: a bridge may then be there.
int RequestBridge();
// Appends the supported images to the zero-terminated text in a kMessageTextSize buffer.
void FormatSupportedList(char* text);
// The worker thread's body; returns 0 once the operator declines another update.
int WorkerMain(void* parameter);

}  // namespace korvel
