/*
 * Appends a CSV line for each finished session that found a device, then passes the session on to
 * the next observer. InstallUpdateRecord decides at start whether an UpdateRecord stands in front
 * of that observer or the observer is installed alone.
 */
#include "record/update_record.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "record/record_file.h"
#include "record/record_line.h"

namespace korvel {

UpdateRecord::UpdateRecord(PathString file, SessionObserver* next)
    : file_(std::move(file)), next_(next) {}

void UpdateRecord::OnSessionEnd(const SessionFacts& facts) {
  if (facts.deviceFound) {
    // Looked up once, at the first session that found a device.
    static const std::string station = ThisStationName();
    const std::string line = FormatRecordLine(facts, std::chrono::system_clock::now(), station);
    const std::string failure = AppendRecordLine(file_, kRecordHeader, line);
    if (!failure.empty() && !failureShown_) {
      // Never reset, so later failures stay silent even if a write succeeded in between.
      failureShown_ = true;
      std::fprintf(stderr, "korvel: cannot write the update record %s: %s\n",
                   PathText(file_).c_str(), failure.c_str());
      std::fflush(stderr);
    }
  }
  if (next_ != nullptr) next_->OnSessionEnd(facts);
}

PathString RecordFileOf(const RecordOptions& options, std::string* whyNone) {
  return options.file.empty() ? DefaultRecordFile(whyNone) : options.file;
}

void InstallUpdateRecord(const RecordOptions& options, SessionObserver* next) {
  if (options.off) {
    InstallSessionObserver(next);
    return;
  }
  std::string whyNone;
  PathString file = RecordFileOf(options, &whyNone);
  // Without a file name the sessions still reach the next observer.
  if (file.empty()) {
    std::fprintf(stderr, "korvel: cannot write the update record: %s\n", whyNone.c_str());
    InstallSessionObserver(next);
    return;
  }
  InstallSessionObserver(new UpdateRecord(std::move(file), next));
}

}  // namespace korvel
