#include "record_db/record_sender.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "record/record_file.h"
#include "record/record_reader.h"
#include "record/update_record.h"
#include "record_db/record_rows.h"
#include "record_db/sent_mark.h"

namespace korvel {
namespace {

// Long enough for a server across a site's network, short enough that a dead one is told
// within seconds; a server that accepts and never answers is given up on as well.
constexpr int kLoginTimeoutSeconds = 5;
constexpr int kQueryTimeoutSeconds = 10;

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
      : connection_(std::move(connection)), insert_(InsertStatement(table)) {}

  bool Connect(odbc::Failure* failure) override {
    if (!open_) open_ = odbc::Connection::Open(connection_, kLoginTimeoutSeconds, failure);
    return open_ != nullptr;
  }

  Insert InsertRow(const std::vector<odbc::Value>& values, odbc::Failure* failure) override {
    if (open_->Run(insert_, values, kQueryTimeoutSeconds, failure)) return Insert::Done;
    // The key is there already: PostgreSQL's unique violation, SQL Server's integrity one.
    if (failure->state == "23505" || failure->state == "23000") return Insert::AlreadyThere;
    // A data exception is the row's own: the lines after it must not wait behind it for ever.
    if (failure->state.rfind("22", 0) == 0) return Insert::Refused;
    return Insert::Failed;
  }

  void Disconnect() override { open_.reset(); }

 private:
  const std::string connection_;
  const std::string insert_;
  std::unique_ptr<odbc::Connection> open_;
};

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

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

SendOutcome RecordSender::SendQueued() {
  const std::lock_guard<std::mutex> pass(passing_);
  SendOutcome outcome;
  // No file yet, maybe not even its folder: nothing is queued.
  std::error_code unknown;
  if (!std::filesystem::exists(std::filesystem::path(file_), unknown) && !unknown) return outcome;
  SentMark mark(file_);
  if (!mark.Failure().empty()) {
    outcome.failure = mark.Failure();
    return outcome;
  }
  // Where sending goes on: after the line the mark names, when that line is still where it
  // was; else from the start, as for a file replaced or a mark lost, and the lines in the
  // table already are passed over.
  std::uint64_t from = 0;
  SentPlace place;
  std::string bytes;
  if (mark.Read(&place) && place.destination == destination_ &&
      ReadFileFrom(file_, place.start, &bytes).empty()) {
    const std::vector<RecordEntry> marked = ReadRecordEntries(bytes, place.start);
    if (!marked.empty() && EntryRecordId(marked[0], station_) == place.recordId) {
      from = marked[0].end;
    }
  }
  for (;;) {
    const std::string unread = ReadFileFrom(file_, from, &bytes);
    if (!unread.empty()) {
      outcome.failure = "cannot read " + PathText(file_) + ": " + unread;
      break;
    }
    const std::vector<RecordEntry> entries = ReadRecordEntries(bytes, from);
    if (entries.empty()) break;
    for (std::size_t i = 0; i < entries.size() && outcome.failure.empty(); ++i) {
      const RecordEntry& entry = entries[i];
      const auto values = RowValues(entry, station_);
      if (!values) {
        if (!IsRecordHeader(entry)) ++outcome.skipped;
        continue;
      }
      odbc::Failure failure;
      RecordDatabase::Insert insert = RecordDatabase::Insert::Failed;
      if (database_->Connect(&failure)) insert = database_->InsertRow(*values, &failure);
      if (insert == RecordDatabase::Insert::Failed) {
        outcome.failure = Told(failure);
        for (std::size_t k = i; k < entries.size(); ++k) {
          outcome.left += RowValues(entries[k], station_) ? 1 : 0;
        }
        continue;
      }
      if (insert == RecordDatabase::Insert::Refused) {
        outcome.refusals.push_back(Told(failure));
      } else {
        ++(insert == RecordDatabase::Insert::Done ? outcome.sent : outcome.alreadyThere);
      }
      const std::string unmarked =
          mark.Write({destination_, entry.start, EntryRecordId(entry, station_)});
      if (!unmarked.empty()) {
        outcome.failure =
            "cannot remember what was sent in " + PathText(SentMarkFile(file_)) + ": " + unmarked;
      }
    }
    if (!outcome.failure.empty()) break;
    from = entries.back().end;
  }
  // A connection left open would hold a server's slot between sessions for nothing.
  database_->Disconnect();
  return outcome;
}

void RecordSender::SendAndTell() {
  const SendOutcome outcome = SendQueued();
  for (const std::string& refusal : outcome.refusals) {
    std::fprintf(stderr,
                 "korvel: the database refused a line of the update record (%s); the line stays "
                 "in %s alone\n",
                 refusal.c_str(), PathText(file_).c_str());
  }
  if (!outcome.failure.empty()) {
    if (!outage_) {
      std::fprintf(stderr,
                   "korvel: cannot send the update record to its database (%s); its lines wait "
                   "in %s and go at the next session or within a minute\n",
                   outcome.failure.c_str(), PathText(file_).c_str());
      std::fflush(stderr);
    }
    outage_ = true;
  } else if (outage_) {
    outage_ = false;
    std::fprintf(stderr, "korvel: the update record reaches its database again; %d lines sent\n",
                 outcome.sent);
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
  std::unique_lock<std::mutex> lock(waking_);
  // A pass that begins after now: one under way may have read the file before the last line.
  const std::uint64_t wanted = passesBegun_ + 1;
  woken_ = true;
  wake_.notify_all();
  passEnded_.wait_for(lock, patience, [&] { return passesEnded_ >= wanted; });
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
