// Sending the update record to the line's database. The record file is the queue: after
// every session, at start and every minute, each of its lines not yet in the database is
// inserted, oldest first, on a thread of its own, so that no update ever waits for the
// database or fails on it. A line whose key is in the table already counts as sent; a line the
// table refuses (a value it cannot hold, a constraint, a trigger) is noted as refused and
// passed over, so that the lines after it go on.
//
// A front-end at start, in place of InstallUpdateRecord:
//   InstallRecordSinks(options, &ownObserver);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/path_string.h"
#include "record/record_options.h"
#include "record_db/odbc.h"
#include "session/session_facts.h"

namespace korvel {

// Where the rows go: the table of one database, or in a test whatever stands for it.
class RecordDatabase {
 public:
  // AlreadyThere: a row with this record_id is in the table. Refused: the table takes the
  // connection but not this row. Failed: anything else; the row may go at a later try.
  enum class Insert { Done, AlreadyThere, Refused, Failed };
  virtual ~RecordDatabase() = default;
  // Connects when not connected; false with `failure` set.
  virtual bool Connect(odbc::Failure* failure) = 0;
  virtual Insert InsertRow(const std::vector<odbc::Value>& values, odbc::Failure* failure) = 0;
  virtual void Disconnect() = 0;
  // What to do about `failure` of Connect or InsertRow, as DatabaseFailureAdvice says it.
  virtual std::string Advice(const odbc::Failure& failure) const {
    static_cast<void>(failure);
    return "";
  }
};

// The table `table` through the ODBC connection string `connection`.
std::unique_ptr<RecordDatabase> OdbcRecordDatabase(std::string connection, std::string table);

// How a failed insert of the server `product` (as ODBC's SQL_DBMS_NAME tells it) is to be
// taken: AlreadyThere only when it is the violation of the table's key, `keyName` (the name
// of its primary key on record_id; for SQLite "table.record_id"), and nothing else; Refused
// when it is the row's own (its data, a constraint, a trigger); else Failed.
RecordDatabase::Insert InsertFailureKind(const std::string& product, const std::string& keyName,
                                         const odbc::Failure& failure);

// A line the table refused.
struct Refusal {
  std::string recordId;
  std::string time;
  std::string adapterSerial;
  std::string told;  // "SQLSTATE 23514: ..."
};

// What one pass of sending did.
struct SendOutcome {
  int sent = 0;  // inserted now
  int alreadyThere = 0;
  int skipped = 0;                // lines that are no line of the record
  std::vector<Refusal> refusals;  // refused in this pass
  int refusedBefore = 0;          // refused at an earlier pass, and not offered again
  int left = 0;                   // lines still to send when the pass stopped short
  bool noFile = false;            // the record file is not there yet
  bool busy = false;    // another sender had the file's lines in hand all along: they go with it
  bool resent = false;  // the table lacked the last line known to be there: all went again
  std::string failure;  // "" when every line got there or was refused; else what stopped it
  std::string advice;   // with a failure of the database, what to do about it; else ""
};

class RecordSender final : public SessionObserver {
 public:
  // `destination` tells one database and table from another, for the mark; `next`, when
  // given, hears every session after this one woke the sending.
  RecordSender(PathString file, std::unique_ptr<RecordDatabase> database, std::string destination,
               SessionObserver* next = nullptr,
               std::chrono::milliseconds retryInterval = std::chrono::minutes(1));
  ~RecordSender() override;

  // Sends, on the caller's thread, what the record file holds that the database does not.
  // `byHand` (--send-record): the lines refused before are offered again, the database is
  // asked also when there is no record file yet, and the wait for another sender is longer.
  SendOutcome SendQueued(bool byHand = false);
  // The thread that sends: now, after each session and every retry interval; it tells the
  // operator on stderr when the database cannot be reached, once until it can be again.
  void Start();
  // Has the thread send now and waits until it has, for `patience` at most: for a program
  // about to end, whose last line would otherwise wait for its next start; says so on stderr
  // when the time ran out. No wait at all while the database is known to be away: the line is
  // in the file, and the next start sends it.
  void AwaitSent(std::chrono::milliseconds patience);
  // A session ended: its line is in the file, and goes next.
  void OnSessionEnd(const SessionFacts& facts) override;

  const PathString& File() const { return file_; }

 private:
  void SendAndTell();

  const PathString file_;
  const std::unique_ptr<RecordDatabase> database_;
  const std::string destination_;
  const std::string station_;
  SessionObserver* const next_;
  const std::chrono::milliseconds retryInterval_;
  std::mutex passing_;  // one pass at a time in this process; the mark's lock between them
  // When a pass next looks for the last line known to be in the table; under passing_.
  std::chrono::steady_clock::time_point nextCheck_{};
  std::mutex waking_;
  std::condition_variable wake_;
  std::condition_variable passEnded_;
  bool woken_ = false;
  std::uint64_t passesBegun_ = 0;
  std::uint64_t passesEnded_ = 0;
  bool stopping_ = false;
  std::atomic<bool> outage_{false};
  std::thread thread_;
};

// Which database and table the options send to, for the mark: without passwords.
std::string DestinationOf(const std::string& connection, const std::string& table);

// The sender the options ask for (a database given, the record on), or nullptr.
std::unique_ptr<RecordSender> MakeRecordSender(const RecordOptions& options,
                                               SessionObserver* next = nullptr);

// Installs the update record as InstallUpdateRecord does, and behind it, when the options
// give a database, its sender, started, which it returns (else nullptr). Neither is ever
// destroyed: the worker may still be running while the process ends.
RecordSender* InstallRecordSinks(const RecordOptions& options, SessionObserver* next = nullptr);

// "1 line", "3 lines".
std::string LineCount(int lines);

// After a failure of the database: "1 line waits in FILE and is sent when it answers", "3
// lines wait ... and are sent ...".
std::string WaitingLines(int lines, const PathString& file);

// The connection string as UTF-8.
std::string ConnectionText(const PathString& connection);

}  // namespace korvel
