#include "record_db/record_sender.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "record/record_file.h"
#include "record/record_reader.h"
#include "record/update_record.h"
#include "record_db/database_failure.h"
#include "record_db/record_rows.h"
#include "record_db/refused_lines.h"
#include "record_db/sent_mark.h"

namespace korvel {
namespace {

// Long enough for a server across a site's network, short enough that a dead one is told
// within seconds; a server that accepts and never answers is given up on as well.
constexpr int kLoginTimeoutSeconds = 5;
constexpr int kQueryTimeoutSeconds = 10;
// How long a pass waits for another program's pass on the same record file, which sends this
// one's lines as well: the thread's passes come back within a minute, --send-record is asked.
constexpr std::chrono::milliseconds kLockPatience{2000};
constexpr std::chrono::milliseconds kByHandLockPatience{30000};
constexpr std::chrono::hours kCheckInterval{1};

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> starts) {
  return std::any_of(starts.begin(), starts.end(),
                     [&](const char* start) { return text.rfind(start, 0) == 0; });
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// `name` stands in `text` as a name of its own, whatever quotes the server's language puts
// around it.
bool NamesWord(const std::string& text, const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !IsNameCharacter(text[at - 1])) &&
        (after == text.size() || !IsNameCharacter(text[after]))) {
      return true;
    }
  }
  return false;
}

// A driver's message on one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  std::string line;
  for (const char c : text) {
    if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

std::string Told(const odbc::Failure& failure) {
  return "SQLSTATE " + failure.state + ": " + OneLine(failure.message);
}

class OdbcDatabase final : public RecordDatabase {
 public:
  OdbcDatabase(std::string connection, std::string table)
      : connection_(std::move(connection)),
        table_(std::move(table)),
        insert_(InsertStatement(table_)) {}

  bool Connect(odbc::Failure* failure) override {
    if (open_) return true;
    open_ = odbc::Connection::Open(connection_, kLoginTimeoutSeconds, failure);
    if (!open_) return false;
    const std::string& product = open_->ServerProduct();
    if (Contains(product, "SQLite")) {
      // SQLite names the columns of a violated key: "UNIQUE constraint failed: t.record_id".
      const std::size_t dot = table_.find('.');
      keyName_ = (dot == std::string::npos ? table_ : table_.substr(dot + 1)) + ".record_id";
    } else if (Contains(product, "MariaDB") || Contains(product, "MySQL")) {
      keyName_ = "PRIMARY";
    } else {
      keyName_ = open_->PrimaryKeyOn(table_, "record_id");
    }
    return true;
  }

  Insert InsertRow(const std::vector<odbc::Value>& values, odbc::Failure* failure) override {
    std::vector<odbc::Value> row = values;
    row[1].text = TimeForServer(open_->ServerProduct(), row[1].text);
    if (open_->Run(insert_, row, kQueryTimeoutSeconds, failure)) return Insert::Done;
    return InsertFailureKind(open_->ServerProduct(), keyName_, *failure);
  }

  void Disconnect() override { open_.reset(); }

  std::string Advice(const odbc::Failure& failure) const override {
    return DatabaseFailureAdvice(connection_, table_, failure);
  }

 private:
  const std::string connection_;
  const std::string table_;
  const std::string insert_;
  std::unique_ptr<odbc::Connection> open_;
  std::string keyName_;
};

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Counts the lines of the record in `file` from `from` on.
int CountRows(const PathString& file, std::uint64_t from, const std::string& station) {
  int rows = 0;
  ForEachRecordEntry(file, from, [&](const RecordEntry& entry) {
    rows += RowValues(entry, station) ? 1 : 0;
    return true;
  });
  return rows;
}

// The line that starts at `start` of `file` when its record_id is `recordId`.
std::optional<RecordEntry> EntryAt(const PathString& file, std::uint64_t start,
                                   const std::string& recordId, const std::string& station) {
  std::optional<RecordEntry> found;
  ForEachRecordEntry(file, start, [&](const RecordEntry& entry) {
    if (EntryRecordId(entry, station) == recordId) found = entry;
    return false;
  });
  return found;
}

Refusal RefusalOf(const std::vector<odbc::Value>& values, std::string told) {
  return {values[0].text, values[1].text, values[4].text, std::move(told)};
}

}  // namespace

RecordDatabase::Insert InsertFailureKind(const std::string& product, const std::string& keyName,
                                         const odbc::Failure& failure) {
  using Insert = RecordDatabase::Insert;
  const std::string& message = failure.message;
  bool key = false;
  if (Contains(product, "SQLite")) {
    // SQLITE_CONSTRAINT, naming exactly the key's column; no composite key of the DBA's own.
    const std::size_t at = message.find("constraint failed: " + keyName);
    const std::size_t after = at + 19 + keyName.size();
    key = failure.native == 19 && at != std::string::npos && !keyName.empty() &&
          (after == message.size() || message[after] == ' ') &&
          (Contains(message, "UNIQUE constraint") || Contains(message, "PRIMARY KEY constraint"));
    if (key) return Insert::AlreadyThere;
    // A constraint or trigger (19), a value of the wrong type (20), too big (18), out of range.
    return failure.native == 18 || failure.native == 19 || failure.native == 20 ||
                   failure.native == 25
               ? Insert::Refused
               : Insert::Failed;
  }
  if (Contains(product, "MariaDB") || Contains(product, "MySQL")) {
    // ER_DUP_ENTRY: "Duplicate entry 'x' for key 'PRIMARY'" ('table.PRIMARY' on MySQL 8).
    key = failure.native == 1062 &&
          (Contains(message, "'PRIMARY'") || Contains(message, ".PRIMARY'"));
  } else if (Contains(product, "SQL Server")) {
    // 2627 is the violation of a PRIMARY KEY or UNIQUE constraint: the key's own by its name.
    key = failure.native == 2627 && NamesWord(message, keyName);
  } else if (Contains(product, "PostgreSQL")) {
    key = failure.state == "23505" && NamesWord(message, keyName);
  }
  if (key) return Insert::AlreadyThere;
  // The row's own: a data exception, an integrity constraint, a trigger's exception (PL/pgSQL's
  // P0001, a SIGNAL's 45000), a check option.
  return StartsWithAny(failure.state, {"22", "23", "27", "44", "45", "09", "P0"}) ? Insert::Refused
                                                                                  : Insert::Failed;
}

std::unique_ptr<RecordDatabase> OdbcRecordDatabase(std::string connection, std::string table) {
  return std::make_unique<OdbcDatabase>(std::move(connection), std::move(table));
}

std::string DestinationOf(const std::string& connection, const std::string& table) {
  std::string kept = table;
  for (const auto& [key, value] : odbc::ConnectionKeywords(connection)) {
    if (key != "PWD" && key != "PASSWORD") kept += ";" + key + "=" + value;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(kept)));
  return text;
}

std::string LineCount(int lines) {
  return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

std::string WaitingLines(int lines, const PathString& file) {
  return LineCount(lines) + (lines == 1 ? " waits in " : " wait in ") + PathText(file) +
         (lines == 1 ? " and is" : " and are") + " sent when it answers";
}

std::string ConnectionText(const PathString& connection) {
#ifdef _WIN32
  return odbc::Utf8(std::u16string(connection.begin(), connection.end()));
#else
  return connection;
#endif
}

RecordSender::RecordSender(PathString file, std::unique_ptr<RecordDatabase> database,
                           std::string destination, SessionObserver* next,
                           std::chrono::milliseconds retryInterval)
    : file_(std::move(file)),
      database_(std::move(database)),
      destination_(std::move(destination)),
      station_(ThisStationName()),
      next_(next),
      retryInterval_(retryInterval) {}

RecordSender::~RecordSender() {
  {
    const std::lock_guard<std::mutex> lock(waking_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SendOutcome RecordSender::SendQueued(bool byHand) {
  const std::lock_guard<std::mutex> pass(passing_);
  SendOutcome outcome;
  // No file yet, maybe not even its folder: nothing is queued. By hand the database is asked
  // all the same, so that its settings are known to work.
  std::error_code unknown;
  if (!std::filesystem::exists(std::filesystem::path(file_), unknown) && !unknown) {
    outcome.noFile = true;
    odbc::Failure failure;
    if (byHand && !database_->Connect(&failure)) {
      outcome.failure = Told(failure);
      outcome.advice = database_->Advice(failure);
    }
    database_->Disconnect();
    return outcome;
  }
  SentMark mark(file_, byHand ? kByHandLockPatience : kLockPatience);
  outcome.busy = mark.Busy();
  if (!mark.Failure().empty()) {
    outcome.failure = mark.Failure();
    if (!outcome.busy) outcome.left = CountRows(file_, 0, station_);
    return outcome;
  }
  std::vector<RefusedLine> refused;
  const std::string unreadRefused = ReadRefusedLines(file_, &refused);
  if (!unreadRefused.empty()) {
    outcome.failure = "cannot read " + PathText(RefusedLinesFile(file_)) + ": " + unreadRefused;
    outcome.left = CountRows(file_, 0, station_);
    return outcome;
  }
  std::set<std::string> refusedIds;
  for (const RefusedLine& line : refused) {
    if (line.destination == destination_) refusedIds.insert(line.recordId);
  }

  // Offers one line to the table; a failure of the database is the pass's, and the rest waits.
  const auto offer = [&](const std::vector<odbc::Value>& values, odbc::Failure* failure) {
    RecordDatabase::Insert insert = RecordDatabase::Insert::Failed;
    if (database_->Connect(failure)) insert = database_->InsertRow(values, failure);
    if (insert == RecordDatabase::Insert::Failed) {
      outcome.failure = Told(*failure);
      outcome.advice = database_->Advice(*failure);
    }
    return insert;
  };

  // Where sending goes on: after the line the mark names, when that line is still where it
  // was and the last line known to be in the table is there still; else from the start, as
  // for a file replaced, a mark lost or a table emptied, the lines in the table passed over.
  std::uint64_t from = 0;
  SentPlace place;
  if (mark.Read(&place) && place.destination == destination_) {
    if (const auto marked = EntryAt(file_, place.start, place.recordId, station_)) {
      from = marked->end;
    }
  }
  // On a database that logs every failed statement, a check at every pass would fill its
  // log: the thread checks at its first pass, after an outage and hourly; by hand always.
  const auto now = std::chrono::steady_clock::now();
  const bool checkDue = byHand || outage_ || now >= nextCheck_;
  const std::optional<RecordEntry> check =
      from == 0 || place.checkId.empty() || !checkDue
          ? std::nullopt
          : EntryAt(file_, place.checkStart, place.checkId, station_);
  if (check) nextCheck_ = now + kCheckInterval;
  std::string resentFirst;  // the line checked, sent already when all go again
  if (const auto values = check ? RowValues(*check, station_) : std::nullopt) {
    odbc::Failure failure;
    const RecordDatabase::Insert insert = offer(*values, &failure);
    if (insert == RecordDatabase::Insert::Failed) {
      nextCheck_ = {};
      outcome.left = CountRows(file_, from, station_);
      database_->Disconnect();
      return outcome;
    }
    if (insert == RecordDatabase::Insert::Done) {
      ++outcome.sent;
      outcome.resent = true;
      resentFirst = place.checkId;
      from = 0;
    }
  }

  // By hand, the lines refused before are offered again: the table may take them now.
  if (byHand && !refusedIds.empty()) {
    std::vector<RefusedLine> kept;
    for (RefusedLine& line : refused) {
      if (line.destination != destination_ || !outcome.failure.empty()) {
        kept.push_back(std::move(line));
        continue;
      }
      const auto entry = EntryAt(file_, line.start, line.recordId, station_);
      const auto values = entry ? RowValues(*entry, station_) : std::nullopt;
      if (!values) {
        refusedIds.erase(line.recordId);  // no longer a line of this file
        continue;
      }
      odbc::Failure failure;
      const RecordDatabase::Insert insert = offer(*values, &failure);
      if (insert == RecordDatabase::Insert::Done ||
          insert == RecordDatabase::Insert::AlreadyThere) {
        ++(insert == RecordDatabase::Insert::Done ? outcome.sent : outcome.alreadyThere);
        refusedIds.erase(line.recordId);
        continue;
      }
      if (insert == RecordDatabase::Insert::Refused) {
        line.state = failure.state;
        line.message = OneLine(failure.message);
        outcome.refusals.push_back(RefusalOf(*values, Told(failure)));
      }
      kept.push_back(std::move(line));
    }
    const std::string unkept = KeepRefusedLines(file_, kept);
    if (!unkept.empty() && outcome.failure.empty()) {
      outcome.failure = "cannot rewrite " + PathText(RefusedLinesFile(file_)) + ": " + unkept;
    }
  }

  // Lines appended while a pass reads are read by the same pass.
  bool readAny = outcome.failure.empty();
  while (readAny && outcome.failure.empty()) {
    readAny = false;
    const std::string unread = ForEachRecordEntry(file_, from, [&](const RecordEntry& entry) {
      readAny = true;
      from = entry.end;
      const auto values = RowValues(entry, station_);
      if (!values) {
        if (!IsRecordHeader(entry)) ++outcome.skipped;
        return true;
      }
      // Once the database failed, the rest are only counted.
      if (!outcome.failure.empty()) {
        ++outcome.left;
        return true;
      }
      const std::string& id = (*values)[0].text;
      SentPlace passed = {destination_, entry.start, id, place.checkStart, place.checkId};
      if (refusedIds.count(id) != 0) {
        ++outcome.refusedBefore;
      } else {
        odbc::Failure failure;
        const RecordDatabase::Insert insert = offer(*values, &failure);
        if (insert == RecordDatabase::Insert::Failed) {
          ++outcome.left;
          return true;
        }
        if (insert == RecordDatabase::Insert::Refused) {
          outcome.refusals.push_back(RefusalOf(*values, Told(failure)));
          refusedIds.insert(id);
          const std::string unnoted = AddRefusedLine(
              file_, {destination_, entry.start, id, failure.state, OneLine(failure.message)});
          if (!unnoted.empty()) {
            outcome.failure = "cannot note the refused line in " +
                              PathText(RefusedLinesFile(file_)) + ": " + unnoted;
            return true;
          }
        } else {
          if (insert == RecordDatabase::Insert::Done) {
            ++outcome.sent;
          } else if (id != resentFirst) {
            ++outcome.alreadyThere;
          }
          passed.checkStart = entry.start;
          passed.checkId = id;
        }
      }
      const std::string unmarked = mark.Write(passed);
      if (!unmarked.empty()) {
        outcome.failure =
            "cannot remember what was sent in " + PathText(SentMarkFile(file_)) + ": " + unmarked;
        return true;
      }
      place = passed;
      return true;
    });
    if (!unread.empty() && outcome.failure.empty()) {
      outcome.failure = "cannot read " + PathText(file_) + ": " + unread;
    }
  }
  // A connection left open would hold a server's slot between sessions for nothing.
  database_->Disconnect();
  return outcome;
}

void RecordSender::SendAndTell() {
  const SendOutcome outcome = SendQueued();
  for (const Refusal& refusal : outcome.refusals) {
    std::fprintf(stderr,
                 "korvel: the database refused the update record's line of %s, record_id %s "
                 "(%s); it stays in %s alone, and is listed in %s\n",
                 refusal.time.c_str(), refusal.recordId.c_str(), refusal.told.c_str(),
                 PathText(file_).c_str(), PathText(RefusedLinesFile(file_)).c_str());
  }
  // Another program's pass on the same file sends this one's lines with its own.
  if (outcome.busy) return;
  if (!outcome.failure.empty()) {
    if (!outage_ && outcome.advice.empty()) {
      std::fprintf(stderr,
                   "korvel: cannot send the update record to its database (%s); its lines wait "
                   "in %s and go at the next session or within a minute\n",
                   outcome.failure.c_str(), PathText(file_).c_str());
    } else if (!outage_) {
      std::fprintf(stderr,
                   "korvel: cannot send the update record: %s; %s, at the next session or "
                   "within a minute (%s)\n",
                   outcome.advice.c_str(), WaitingLines(outcome.left, file_).c_str(),
                   outcome.failure.c_str());
    }
    std::fflush(stderr);
    outage_ = true;
  } else if (outage_) {
    outage_ = false;
    const std::string sent = outcome.sent > 0 ? LineCount(outcome.sent) + " sent"
                                              : "every line of " + PathText(file_) + " is in it";
    std::fprintf(stderr, "korvel: the update record reaches its database again; %s\n",
                 sent.c_str());
    std::fflush(stderr);
  }
}

void RecordSender::Start() {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(waking_);
    while (!stopping_) {
      woken_ = false;
      ++passesBegun_;
      lock.unlock();
      SendAndTell();
      lock.lock();
      ++passesEnded_;
      passEnded_.notify_all();
      wake_.wait_for(lock, retryInterval_, [this] { return stopping_ || woken_; });
    }
  });
}

void RecordSender::AwaitSent(std::chrono::milliseconds patience) {
  if (outage_) return;
  std::unique_lock<std::mutex> lock(waking_);
  // A pass that begins after now: one under way may have read the file before the last line.
  const std::uint64_t wanted = passesBegun_ + 1;
  woken_ = true;
  wake_.notify_all();
  if (passEnded_.wait_for(lock, patience, [&] { return passesEnded_ >= wanted; })) return;
  std::fprintf(
      stderr,
      "korvel: the update record's database has not answered within %lld s; the last "
      "lines wait in %s and go at the next start\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(patience).count()),
      PathText(file_).c_str());
  std::fflush(stderr);
}

void RecordSender::OnSessionEnd(const SessionFacts& facts) {
  // Only a session that met a device leaves a line to send.
  if (facts.deviceFound) {
    const std::lock_guard<std::mutex> lock(waking_);
    woken_ = true;
    wake_.notify_all();
  }
  if (next_ != nullptr) next_->OnSessionEnd(facts);
}

std::unique_ptr<RecordSender> MakeRecordSender(const RecordOptions& options,
                                               SessionObserver* next) {
  if (options.off || options.database.empty()) return nullptr;
  std::string whyNone;
  PathString file = RecordFileOf(options, &whyNone);
  if (file.empty()) return nullptr;
  const std::string connection = ConnectionText(options.database);
  return std::make_unique<RecordSender>(std::move(file),
                                        OdbcRecordDatabase(connection, options.table),
                                        DestinationOf(connection, options.table), next);
}

RecordSender* InstallRecordSinks(const RecordOptions& options, SessionObserver* next) {
  std::unique_ptr<RecordSender> sender = MakeRecordSender(options, next);
  if (!sender) {
    InstallUpdateRecord(options, next);
    return nullptr;
  }
  sender->Start();
  InstallUpdateRecord(options, sender.get());
  return sender.release();
}

}  // namespace korvel
