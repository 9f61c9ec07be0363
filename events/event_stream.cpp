#include "events/event_stream.h"

#include <cstdio>
#include <ctime>

#include "session/programming.h"

namespace korvel {
namespace {

const char* ChangeName(StatusLogChangeKind kind) {
  switch (kind) {
    case StatusLogChangeKind::Add:
      return "add";
    case StatusLogChangeKind::Live:
      return "live";
    case StatusLogChangeKind::Clear:
      break;
  }
  return "clear";
}

// H, B and S as the operator reads them: four upper-case hexadecimal digits.
std::string Hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

Json LinkFields(const LinkHealth& link) {
  Json kinds = Json::object();
  for (std::size_t i = 0; i < kRequestKinds; ++i) {
    Json counts = Json::object();
    for (const LinkCounter& counter : kLinkCounters) {
      counts[std::string(counter.name)] = link.kinds[i].*counter.member;
    }
    kinds[std::string(kRequestKindNames[i])] = std::move(counts);
  }
  return kinds;
}

Json AdapterEvent(const char* state) {
  Json event = NewEvent("adapter");
  event["state"] = state;
  return event;
}

}  // namespace

std::string EventTime(std::chrono::system_clock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];  // room for any int the format could be given
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string EventLine(const Json& event) {
  // The library's own replacement: a hand-made check of UTF-8 would be one more to get wrong.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json NewEvent(const char* name) {
  return {{"schema", kEventSchema},
          {"event", name},
          {"time", EventTime(std::chrono::system_clock::now())}};
}

Json SessionEndFields(const SessionFacts& facts) {
  Json fields = {
      {"result", facts.result},
      {"meaning", DescribeSessionEnd(facts)},
      {"category", CategoryName(CategoryOfResult(facts.result))},
      {"device_found", facts.deviceFound},
      {"adapter_serial", std::string(facts.adapterSerial)},
      {"identity", nullptr},
      {"image", nullptr},
      {"bridge_pass", facts.bridgePass},
      {"final_level", nullptr},
      {"duration_ms", facts.durationMs},
      {"record_id", std::string(facts.recordId)},
      {"link", LinkFields(facts.link)},
  };
  if (facts.identityRead) {
    const DeviceIdentity& identity = facts.firstIdentity;
    fields["identity"] = {{"X", identity.X},
                          {"Y", identity.Y},
                          {"H", Hex4(identity.H)},
                          {"B", Hex4(identity.B)},
                          {"S", Hex4(identity.S)}};
  }
  if (facts.image[0] != '\0') fields["image"] = std::string(facts.image);
  if (facts.finalIdentityRead) fields["final_level"] = Hex4(facts.finalLevel);
  return fields;
}

void EventStream::StatusLogChanged(const StatusLogChange& change, std::uint64_t nowMs) {
  Json line = NewEvent("line");
  line["change"] = ChangeName(change.kind);
  if (change.kind != StatusLogChangeKind::Clear) line["text"] = change.text;
  const int percent = ProgressPercent(change);
  std::lock_guard<std::mutex> lock(mutex_);
  const ProgressTime time = clock_.See(percent, programmingProgress, nowMs);
  Write(line);
  if (percent < 0) return;
  Json progress = NewEvent("progress");
  progress["percent"] = percent;
  progress["records_done"] = programmingProgress.recordsDone;
  progress["records_total"] = programmingProgress.recordsTotal;
  progress["bytes_sent"] = programmingProgress.bytesSent;
  progress["elapsed_ms"] = time.elapsedMs;
  progress["left_ms"] = time.leftMs ? Json(*time.leftMs) : Json(nullptr);
  progress["finishing"] = time.finishing;
  Write(progress);
}

void EventStream::MessageBoxShown(const char* text, const char* caption, MessageBoxKind kind,
                                  MessageBoxAnswer answer) {
  Json box = NewEvent("box");
  box["caption"] = caption;
  box["text"] = text;
  box["kind"] = kind == MessageBoxKind::Question ? "question" : "error";
  box["answer"] = answer == MessageBoxAnswer::Yes  ? "yes"
                  : answer == MessageBoxAnswer::No ? "no"
                                                   : "ok";
  std::lock_guard<std::mutex> lock(mutex_);
  Write(box);
}

void EventStream::SessionEnded(const SessionFacts& facts) {
  Json end = NewEvent("session_end");
  end.update(SessionEndFields(facts));
  std::lock_guard<std::mutex> lock(mutex_);
  Write(end);
}

void EventStream::AdapterOpened(const std::string& serial, const std::string& description) {
  Json event = AdapterEvent("opened");
  event["serial"] = serial;
  event["description"] = description;
  std::lock_guard<std::mutex> lock(mutex_);
  Write(event);
}

void EventStream::AdapterClosed() {
  const Json event = AdapterEvent("closed");
  std::lock_guard<std::mutex> lock(mutex_);
  Write(event);
}

void EventStream::AdapterLost(const std::string& error) {
  Json event = AdapterEvent("lost");
  event["error"] = error;
  std::lock_guard<std::mutex> lock(mutex_);
  Write(event);
}

void EventStream::AdapterOpenFailed(const std::string& error) {
  Json event = AdapterEvent("open_failed");
  event["error"] = error;
  std::lock_guard<std::mutex> lock(mutex_);
  Write(event);
}

bool EventStream::OutputGone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputGone_;
}

void EventStream::Write(const Json& event) {
  if (!write_(EventLine(event))) outputGone_ = true;
}

}  // namespace korvel
