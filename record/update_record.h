// The update record: a line in a CSV file for every session that got as far as a device.
// A record that cannot be written never stops an update; the program says so once.
//
// A front-end at start, before the worker runs:
//   RecordOptions options;
//   std::string error;
//   if (!TakeRecordOptions(&args, &options, &error)) ...error and usage, exit 2...
//   ...the front-end's own options from what is left in args...
//   InstallUpdateRecord(options, &ownObserver);  // or InstallUpdateRecord(options)
#pragma once

#include <string>

#include "record/path_string.h"
#include "record/record_options.h"
#include "session/session_facts.h"

namespace korvel {

class UpdateRecord final : public SessionObserver {
 public:
  // `next`, when given, hears every session after its line is written, whether or not it
  // could be; it is not owned.
  explicit UpdateRecord(PathString file, SessionObserver* next = nullptr);

  void OnSessionEnd(const SessionFacts& facts) override;

 private:
  const PathString file_;
  SessionObserver* const next_;
  bool failureShown_ = false;
};

// The file the options name: FILE, else the default one; empty, with the reason in
// `whyNone`, when there is none.
PathString RecordFileOf(const RecordOptions& options, std::string* whyNone);

// Installs the session observer the options choose: the record in the default file or in
// FILE, in front of `next`; with --no-record `next` alone. The record is never destroyed:
// the worker may still be running while the process ends.
void InstallUpdateRecord(const RecordOptions& options, SessionObserver* next = nullptr);

}  // namespace korvel
