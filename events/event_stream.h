// What happens in a session as a stream of events, one JSON object per line (JSON Lines), for
// the programs that drive a station: the status log's changes, the message boxes and their
// answers, the programming's progress, the adapter opened and lost, and each session's end.
// Every object has "schema" (kEventSchema), "event" and "time" (UTC, ISO 8601 with
// milliseconds); events/schema/korvel-events.schema.json describes them all. Text from a USB
// descriptor or a device may hold any bytes: what is not UTF-8 comes out as U+FFFD, so every
// line is valid JSON whatever the adapter reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "events/progress_clock.h"
#include "session/session_facts.h"
#include "status/hooks.h"
#include "status/status_log_changes.h"

namespace korvel {

// Keys in the order they were set: "schema", "event" and "time" first, for a reader's eye.
using Json = nlohmann::ordered_json;

// Raised whenever an event changes in a way that an older reader would misread.
constexpr int kEventSchema = 1;

// "2026-12-21T03:04:05.123Z".
std::string EventTime(std::chrono::system_clock::time_point time);

// One line of JSON with its line end; invalid UTF-8 in any string becomes U+FFFD.
std::string EventLine(const Json& event);

// A new event of that name, stamped now.
Json NewEvent(const char* name);

// The JSON of the facts at a session's end, without the fields every event has.
Json SessionEndFields(const SessionFacts& facts);

class EventStream {
 public:
  // Takes one line, its line end included; false once the output is gone.
  using Writer = std::function<bool(const std::string& line)>;
  explicit EventStream(Writer write) : write_(std::move(write)) {}

  // A change of the status log seen `nowMs` after any fixed moment: a line event, and after a
  // progress text a progress event with the programming run's figures.
  void StatusLogChanged(const StatusLogChange& change, std::uint64_t nowMs);
  void MessageBoxShown(const char* text, const char* caption, MessageBoxKind kind,
                       MessageBoxAnswer answer);
  void SessionEnded(const SessionFacts& facts);
  void AdapterOpened(const std::string& serial, const std::string& description);
  void AdapterClosed();
  void AdapterLost(const std::string& error);
  void AdapterOpenFailed(const std::string& error);

  // True once a line could not be written: no one reads the events any more.
  bool OutputGone() const;

 private:
  void Write(const Json& event);

  const Writer write_;
  mutable std::mutex mutex_;  // one line at a time, from the worker and from a stop
  ProgrammingClock clock_;
  bool outputGone_ = false;
};

}  // namespace korvel
