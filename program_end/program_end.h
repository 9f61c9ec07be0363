// The one way a front-end ends, from whichever thread comes first: a stop signal's, the
// worker's after a session, the interface thread's once the window is closed. The worker is
// never stopped and may still run, so the process ends at once, without destructors; before
// that the adapter is closed, at a stop the worker tells the record of the session it was in,
// and the record's sender gets its patience: every line that was reported is in the file, and
// in the database when that answers.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "adapter/guarded_driver.h"
#include "record_db/record_sender.h"

namespace korvel {

// A database that answers takes the last line within milliseconds; one gone silent keeps the
// end waiting no longer than this, and one known to be away not at all: the line waits in the
// record file, and the next start sends it.
constexpr std::chrono::seconds kRecordSendPatience{2};

class ProgramEnd {
 public:
  // `endOutput`, when given, runs before the last lines: the front-end's own output ended.
  explicit ProgramEnd(GuardedDriver& driver, void (*endOutput)() = nullptr)
      : driver_(driver), endOutput_(endOutput) {}

  // The sender InstallRecordSinks gave (nullptr without a database); another thread may end
  // the program meanwhile.
  void SetRecordSender(RecordSender* sender) { sender_ = sender; }

  // Ends the process with `status`, `note` on stderr as the last line. `stopped`: by a stop
  // (a signal, the window closed on an update), which holds the worker at its next adapter
  // call once it has told the session it was in, and says the update it cut short before
  // `note`. The first caller ends the program; a later one waits here for good.
  [[noreturn]] void End(int status, const std::string& note, bool stopped = false);

  // Stops the update in progress before a window closes on it: the adapter closed, the worker
  // held at its next adapter call once it has told the session it was in.
  void StopUpdate();

  // A stop has begun: the session the worker ends now is the stopped one.
  bool Stopping() const { return stopping_; }

 private:
  GuardedDriver& driver_;
  void (*const endOutput_)();
  std::atomic<RecordSender*> sender_{nullptr};
  std::atomic<bool> stopping_{false};
  std::mutex ending_;
};

}  // namespace korvel
