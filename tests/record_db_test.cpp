/*
 * Checks how lines of a record file reach a database table, from the file through RecordSender to
 * the insert, and the parts around that path: row values, options, error texts, the call watchdog
 * and the sent mark. The sender tests use a table in memory behind the RecordDatabase interface,
 * which can go down, refuse a serial or lose its rows. What they share is the rule that a line may
 * be offered twice but is stored once, because record_id is the key. The mark file remembers how
 * far a sender got, and a separate list remembers the refused lines.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/record_options.h"
#include "record/record_file.h"
#include "record/record_line.h"
#include "record/record_options.h"
#include "record_db/call_watchdog.h"
#include "record_db/database_failure.h"
#include "record_db/odbc.h"
#include "record_db/record_rows.h"
#include "record_db/record_sender.h"
#include "record_db/refused_lines.h"
#include "record_db/sent_mark.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder for one test, removed with its contents at the end. The sender tests declare it
// first, so it is destroyed last, after the sender that works on files inside it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "korvel-record-db-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable buffer
    // and not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A table keyed by record_id, shared by every sender of a test, and a way to make it fail.
class Table {
 public:
  // Returns a copy made under the lock, so a test can look at it while sender threads go on
  // inserting. The order is that of the first successful insert of each id.
  std::vector<std::string> Ids() {
    const std::lock_guard<std::mutex> lock(guard_);
    return order_;
  }
  // Plays the server's answer to one insert. The checks run from the widest fault to the
  // narrowest: a table that is down fails whatever the row holds, and a refused serial is refused
  // even if its id is already stored. Positions 0 and 4 are record_id and adapter_serial in the
  // column order of InsertStatement.
  RecordDatabase::Insert Insert(const std::vector<odbc::Value>& values, odbc::Failure* failure) {
    const std::lock_guard<std::mutex> lock(guard_);
    const std::string& id = values.at(0).text;
    if (down_) {
      *failure = {"08001", "could not connect to server"};
      return RecordDatabase::Insert::Failed;
    }
    if (values.at(4).text == refusedSerial_) {
      *failure = {"22001", "value too long for type character varying(64)"};
      return RecordDatabase::Insert::Refused;
    }
    // The set's own insert decides whether the key exists, so checking and storing are one step
    // under the lock even with two senders.
    if (!rows_.insert(id).second) {
      *failure = {"23505", "duplicate key value violates unique constraint"};
      return RecordDatabase::Insert::AlreadyThere;
    }
    order_.push_back(id);
    // The insert that brings the counter to 0 still succeeds and the next one fails. With 2, two
    // rows go in and the third is turned away. From -1 the counter only moves away from 0, so by
    // default the table stays up.
    if (--failAfter_ == 0) down_ = true;
    return RecordDatabase::Insert::Done;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(guard_);
    rows_.clear();
    order_.clear();
  }
  // Atomic because a sender's own thread raises it while the test reads it, and Connect does not
  // take the table's lock.
  std::atomic<int> connects{0};
  bool down_ = false;
  int failAfter_ = -1;  // goes down after so many more inserts
  // A serial that no line here carries, so nothing is refused until a test puts in another.
  std::string refusedSerial_ = "\x01";

 private:
  std::mutex guard_;
  std::set<std::string> rows_;
  std::vector<std::string> order_;
};

// Lets a RecordSender work on a Table without a driver. The sender owns this object but the Table
// is only pointed to, so a test must declare the Table before its senders. Several senders can
// share one Table, as two processes share a server.
class StandInDatabase final : public RecordDatabase {
 public:
  explicit StandInDatabase(Table* table) : table_(table) {}
  bool Connect(odbc::Failure* failure) override {
    // Counted before the check, so attempts at a table that is down count as well.
    ++table_->connects;
    if (!table_->down_) return true;
    *failure = {"08001", "could not connect to server"};
    return false;
  }
  Insert InsertRow(const std::vector<odbc::Value>& values, odbc::Failure* failure) override {
    return table_->Insert(values, failure);
  }
  void Disconnect() override {}

 private:
  Table* table_;
};

// The retry interval matters only to tests that call Start(). The default of a minute is long
// beside a test, and the tests that call SendQueued() themselves decide when a pass runs.
std::unique_ptr<RecordSender> SenderFor(const fs::path& file, Table* table,
                                        std::chrono::milliseconds retry = 1min) {
  return std::make_unique<RecordSender>(file.string(), std::make_unique<StandInDatabase>(table),
                                        "test-destination", nullptr, retry);
}

// A line as a session writes it, with the record_id `id` and adapter `serial`.
std::string Line(const std::string& id, const std::string& serial = "A9XK2Q7B") {
  // Only the facts a test looks at are filled in. The level after the run is left unset, and
  // RecordRows expects it to become a NULL in the row.
  SessionFacts facts;
  facts.deviceFound = true;
  facts.identityRead = true;
  facts.firstIdentity = {0x0231, 0x0204, 0x0100, 1, 1};
  std::snprintf(facts.adapterSerial, sizeof facts.adapterSerial, "%s", serial.c_str());
  std::snprintf(facts.image, sizeof facts.image, "%s", "SOLVAN_EN ver. 01.85");
  facts.result = 0;
  facts.durationMs = 24100;
  std::snprintf(facts.recordId, sizeof facts.recordId, "%s", id.c_str());
  return FormatRecordLine(facts, std::chrono::sys_days{std::chrono::year{2026} / 12 / 21},
                          "bench-1");
}

void Append(const fs::path& file, const std::string& line) {
  // AppendRecordLine returns an empty text on success. The assertion leaves only this helper when
  // it fails, so the calling test runs on with the failure noted.
  ASSERT_EQ(AppendRecordLine(file.string(), kRecordHeader, line), "");
}

TEST(RecordSender, SendsEachLineOnceOldestFirstAndRemembersHowFar) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "state" / "updates.csv";
  Table table;
  const auto sender = SenderFor(file, &table);
  EXPECT_EQ(sender->SendQueued().failure, "") << "no file, nor its folder, yet is an empty queue";

  // The "state" folder does not exist yet, so the first append has to create it along with the
  // file.
  for (const char* id : {"a1", "a2", "a3"}) Append(file, Line(id));
  SendOutcome outcome = sender->SendQueued();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.sent, 3);
  EXPECT_EQ(table.Ids(), (std::vector<std::string>{"a1", "a2", "a3"}));

  Append(file, Line("a4"));
  outcome = sender->SendQueued();
  EXPECT_EQ(outcome.sent, 1) << "what the mark holds is not sent again";
  EXPECT_EQ(outcome.alreadyThere, 0);

  // A lost mark, or one cut short by a crash, costs duplicates that the key absorbs.
  for (const std::string text : {"", "korvel-sent 1\ntest-dest"}) {
    // The temporary stream is closed at the end of the statement, so the damaged mark is on disk
    // before the next pass reads it. The second text breaks off inside the destination's name;
    // both make the sender start over, and all four lines come back as already there.
    std::ofstream(SentMarkFile(file.string()), std::ios::binary | std::ios::trunc) << text;
    outcome = sender->SendQueued();
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.alreadyThere, 4);
  }
  EXPECT_EQ(table.Ids(), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

TEST(RecordSender, AnOutageKeepsTheLinesAndTheNextPassGoesOnWhereItStopped) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  const auto sender = SenderFor(file, &table);
  for (const char* id : {"b1", "b2", "b3", "b4"}) Append(file, Line(id));
  // b1 and b2 go in and b3 meets the table down, which leaves b3 and b4. The mark has to move past
  // b2 although the pass fails, or the last pass would report lines as already there.
  table.failAfter_ = 2;
  SendOutcome outcome = sender->SendQueued();
  EXPECT_EQ(outcome.sent, 2);
  EXPECT_EQ(outcome.left, 2);
  EXPECT_EQ(outcome.failure, "SQLSTATE 08001: could not connect to server");

  outcome = sender->SendQueued();
  EXPECT_EQ(outcome.left, 2) << "the server is still away";
  table.down_ = false;
  outcome = sender->SendQueued();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.sent, 2);
  EXPECT_EQ(outcome.alreadyThere, 0) << "nothing was sent twice";
  EXPECT_EQ(table.Ids(), (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
}

TEST(RecordSender, OlderLinesHeadersBrokenAndRefusedLinesNeverHoldUpTheRest) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  // A file from before lines had a station and a record_id, appended to since.
  const std::string older =
      "2026-01-02T03:04:05Z,1.1,OLD1,1,1,0231,0204,0100,img,0,done,0100,no,10\r\n";
  // The heading and rows are written directly because they lack the station and record_id that
  // today's lines have. Of these rows OLD1 is whole, one has three fields and OLD2 has the letter
  // x as its result.
  std::ofstream(file, std::ios::binary)
      << "time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,"
         "bridge_pass,duration_ms\r\n"
      << older << "not,a,line\r\n"
      << "2026-01-02T03:04:05Z,1.1,OLD2,1,1,0231,0204,0100,img,x,done,0100,no,10\r\n";
  Append(file, Line("c1", "TOOLONG"));
  // A heading in the middle of the file is passed over without being counted, so skipped stays at
  // 2.
  Append(file, std::string(kRecordHeader));
  Append(file, Line("c2"));
  Table table;
  table.refusedSerial_ = "TOOLONG";
  const auto sender = SenderFor(file, &table);
  const SendOutcome outcome = sender->SendQueued();
  EXPECT_EQ(outcome.failure, "");
  // The two are OLD1 and c2. OLD1 has no record_id of its own and gets one of 32 hexadecimal
  // digits, while c1 is refused and does not keep c2 from following.
  EXPECT_EQ(outcome.sent, 2);
  EXPECT_EQ(outcome.skipped, 2) << "the line of three fields and the one whose result is no number";
  ASSERT_EQ(outcome.refusals.size(), 1u);
  EXPECT_EQ(outcome.refusals[0].told,
            "SQLSTATE 22001: value too long for type character varying(64)");
  EXPECT_EQ(outcome.refusals[0].adapterSerial, "TOOLONG");
  const std::vector<std::string> ids = table.Ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], "c2");
  EXPECT_TRUE(std::all_of(ids[0].begin(), ids[0].end(), [](char c) { return std::isxdigit(c); }) &&
              ids[0].size() == 32)
      << ids[0];

  // The older line's record_id is the same at every reading, so a lost mark sends it once;
  // the refused line is not offered again.
  fs::remove(SentMarkFile(file.string()));
  // With the mark gone the file is read from the start, yet c1 counts as refused before. The
  // refused lines must therefore be remembered apart from the mark.
  const SendOutcome again = sender->SendQueued();
  EXPECT_EQ(again.alreadyThere, 2);
  EXPECT_EQ(again.refusedBefore, 1);
  EXPECT_TRUE(again.refusals.empty());
  EXPECT_EQ(table.Ids().size(), 2u);
}

TEST(RecordSender, ARefusedLineIsNotedOnceAndOfferedAgainOnlyByHand) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  table.refusedSerial_ = "CHECKED";
  const auto sender = SenderFor(file, &table);
  Append(file, Line("g1"));
  Append(file, Line("g2", "CHECKED"));
  Append(file, Line("g3"));
  // The pass goes on beyond the refused g2, so g3 is stored in the same pass. A refusal concerns
  // one line, whereas an outage stops the pass.
  SendOutcome outcome = sender->SendQueued();
  EXPECT_EQ(outcome.sent, 2);
  ASSERT_EQ(outcome.refusals.size(), 1u);
  EXPECT_EQ(outcome.refusals[0].recordId, "g2");
  std::vector<RefusedLine> refused;
  ASSERT_EQ(ReadRefusedLines(file.string(), &refused), "");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].recordId, "g2");
  EXPECT_EQ(refused[0].state, "22001");

  Append(file, Line("g4"));
  outcome = sender->SendQueued();
  EXPECT_EQ(outcome.sent, 1);
  EXPECT_TRUE(outcome.refusals.empty()) << "said once, not at every pass";

  // The argument true is the pass by hand. It offers the refused lines once more, while the passes
  // without it leave them alone.
  outcome = sender->SendQueued(true);
  ASSERT_EQ(outcome.refusals.size(), 1u) << "by hand the refused line is offered again";
  EXPECT_EQ(outcome.sent, 0);
  table.refusedSerial_ = "\x01";  // the table's constraint dropped
  outcome = sender->SendQueued(true);
  EXPECT_TRUE(outcome.refusals.empty());
  EXPECT_EQ(outcome.sent, 1);
  // g2 comes last because it was accepted only after g4. Once it is stored it must leave the list
  // of refused lines, or later passes by hand would go on offering it.
  EXPECT_EQ(table.Ids(), (std::vector<std::string>{"g1", "g3", "g4", "g2"}));
  ASSERT_EQ(ReadRefusedLines(file.string(), &refused), "");
  EXPECT_TRUE(refused.empty());
}

TEST(RecordSender, ATableThatLostTheLastLineSentIsSentEverythingAgain) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  const auto sender = SenderFor(file, &table);
  for (const char* id : {"h1", "h2", "h3"}) Append(file, Line(id));
  EXPECT_EQ(sender->SendQueued().sent, 3);
  // A pass by hand also checks that the last line sent is still in the table. When it is, the mark
  // is believed and resent stays false.
  EXPECT_FALSE(sender->SendQueued(true).resent) << "the last line is there: nothing goes again";
  table.Clear();  // emptied, or restored from an older backup
  const SendOutcome outcome = sender->SendQueued(true);
  EXPECT_TRUE(outcome.resent);
  // Three lines make three, not four: finding that h3 was missing and then sending the whole file
  // must not add h3 to the total twice or report it as already there.
  EXPECT_EQ(outcome.sent, 3);
  EXPECT_EQ(outcome.alreadyThere, 0) << "the line looked for first is counted once";
  EXPECT_EQ(table.Ids().size(), 3u);
}

TEST(RecordSender, AnotherSendersPassOnTheFileIsWaitedForWithADeadline) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  const auto sender = SenderFor(file, &table);
  Append(file, Line("i1"));
  {
    // Takes the file's mark as another sender would. The sender under test is in the same process,
    // so the hold has to work between two holders within one process too.
    const SentMark held(file.string(), 0ms);
    ASSERT_EQ(held.Failure(), "");
    const auto begun = std::chrono::steady_clock::now();
    const SendOutcome outcome = sender->SendQueued();
    // A held mark is reported as busy, not as a failure, and nothing is inserted without it. The
    // 30 s limit is wide on purpose: it shows that the wait ends, not how long it is.
    EXPECT_TRUE(outcome.busy);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    EXPECT_TRUE(table.Ids().empty());
  }
  // The block's end has released the mark, so the queued line now goes out. Being turned away
  // earlier must not have moved the mark.
  EXPECT_EQ(sender->SendQueued().sent, 1);
}

TEST(RecordSender, AFileReplacedUnderItsMarkIsSentFromTheStart) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  const auto sender = SenderFor(file, &table);
  for (const char* id : {"d1", "d2", "d3"}) Append(file, Line(id));
  EXPECT_EQ(sender->SendQueued().sent, 3);
  fs::remove(file);
  // The new file is longer than the old one and its lines are as long as the d lines, so neither
  // size nor position gives the change away. A sender relying on the position alone would take e1
  // to e3 as sent and send just e4.
  for (const char* id : {"e1", "e2", "e3", "e4"}) Append(file, Line(id));
  const SendOutcome outcome = sender->SendQueued();
  EXPECT_EQ(outcome.sent, 4);
  EXPECT_EQ(table.Ids().size(), 7u);
}

TEST(RecordSender, SendersSharingOneFileSendEveryLineOnce) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  // Two processes' senders, each with its own thread, and the stations appending meanwhile.
  const auto first = SenderFor(file, &table, 5ms);
  const auto second = SenderFor(file, &table, 7ms);
  first->Start();
  second->Start();
  std::vector<std::thread> stations;
  for (int station = 0; station < 2; ++station) {
    // The station number is captured by value because the loop variable changes and ends while the
    // threads run. The other names outlive the threads, which are joined below.
    stations.emplace_back([&, station] {
      for (int i = 0; i < 40; ++i)
        Append(file, Line("s" + std::to_string(station) + "-" + std::to_string(i)));
    });
  }
  // The stations must be finished before the wait for the senders, as an earlier wait could end
  // while lines were still to be appended.
  for (std::thread& station : stations) station.join();
  first->AwaitSent(10s);
  second->AwaitSent(10s);
  const std::vector<std::string> ids = table.Ids();
  EXPECT_EQ(ids.size(), 80u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 80u);
  // Each station's lines arrive in the order it wrote them.
  for (const std::string station : {"s0-", "s1-"}) {
    // Lines of the two stations may mix freely, so each prefix is followed by itself. The counter
    // goes up at each match, and a gap or a swap such as s0-4 before s0-3 fails.
    int next = 0;
    for (const std::string& id : ids) {
      if (id.rfind(station, 0) == 0) {
        EXPECT_EQ(id, station + std::to_string(next++));
      }
    }
  }
}

TEST(RecordSender, ASessionThatMetADeviceWakesTheSenderAtOnce) {
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  Table table;
  // With an hour between retries, a pass within the 30 s below can only come from OnSessionEnd.
  const auto sender = SenderFor(file, &table, 1h);
  sender->Start();
  // The pass made at the start has to be over before f1 is appended. Otherwise it could pick up
  // the line itself and the test would say nothing about waking.
  sender->AwaitSent(10s);
  const int connectsAtStart = table.connects;
  Append(file, Line("f1"));
  SessionFacts facts;
  sender->OnSessionEnd(facts);  // no device: nothing to send
  facts.deviceFound = true;
  sender->OnSessionEnd(facts);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The sender works on its own thread, so the result is polled for. The loop ends as soon as the
  // line is there, and the deadline keeps a failure from hanging the run.
  while (table.Ids().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(table.Ids(), std::vector<std::string>{"f1"});
  EXPECT_GE(table.connects, connectsAtStart + 1);
}

TEST(RecordRows, ALineBecomesTheRowTheTableTypes) {
  const RecordEntry entry = ReadRecordEntries(Line("0123456789abcdef0123456789abcdef"), 0).at(0);
  // "other-pc" is not in the expected row: the line names its own station, bench-1, and that goes
  // before the station handed in here.
  const auto values = RowValues(entry, "other-pc");
  ASSERT_TRUE(values);
  std::vector<std::string> shown;
  for (const odbc::Value& value : *values) {
    // Numbers get a "#" so that the comparison also covers the kind of each value. X and Y must be
    // numbers, while 0231 must stay text or it would lose its leading zero.
    shown.push_back(value.kind == odbc::Value::Kind::Null     ? "NULL"
                    : value.kind == odbc::Value::Kind::Number ? "#" + std::to_string(value.number)
                                                              : value.text);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "0123456789abcdef0123456789abcdef", "2026-12-21T00:00:00Z", "bench-1",
                       KORVEL_VERSION, "A9XK2Q7B", "#1", "#1", "0231", "0204", "0100",
                       "SOLVAN_EN ver. 01.85", "#0", "done", "NULL", "#0", "#24100"}));
  // MariaDB gets a blank in place of the T and no Z, while PostgreSQL takes the line's time as it
  // is.
  EXPECT_EQ(TimeForServer("MariaDB", "2026-12-21T03:04:05Z"), "2026-12-21 03:04:05");
  EXPECT_EQ(TimeForServer("PostgreSQL", "2026-12-21T03:04:05Z"), "2026-12-21T03:04:05Z");
  // The table's name is part of the statement's text and only the values are parameters, so the
  // name must have passed the check in --record-table. The 16 columns are in the order in which
  // RowValues puts its values.
  EXPECT_EQ(InsertStatement("line.korvel_updates"),
            "INSERT INTO line.korvel_updates (record_id, time, station, version, adapter_serial, "
            "x, y, h, b, s, image, result, result_meaning, final_level, bridge_pass, duration_ms) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
}

TEST(RecordDatabaseOptions, TheTableIsAPlainNameAndTheConnectionComesFromTheEnvironmentToo) {
  using Args = std::vector<std::string>;
  // An option goes before the environment variable. --no-record quietly drops a connection from
  // the environment but is an error beside --record-db, where two wishes on the command line
  // contradict each other. For the error cases the database and table columns are not compared.
  const struct {
    Args args;
    const char* environment;
    const char* error;
    const char* database;
    const char* table;
  } cases[] = {
      {{}, nullptr, "", "", "korvel_updates"},
      {{}, "DSN=line", "", "DSN=line", "korvel_updates"},
      {{"--record-db", "DSN=a"}, "DSN=line", "", "DSN=a", "korvel_updates"},
      {{"--no-record"}, "DSN=line", "", "", "korvel_updates"},
      {{"--record-table", "mes.korvel_2026"}, nullptr, "", "", "mes.korvel_2026"},
      {{"--record-table", "t; DROP TABLE x"},
       nullptr,
       "--record-table takes a plain name ([schema.]name of letters, digits and _)",
       "",
       ""},
      {{"--record-table", "a.b.c"},
       nullptr,
       "--record-table takes a plain name ([schema.]name of letters, digits and _)",
       "",
       ""},
      {{"--record-table", "9t"},
       nullptr,
       "--record-table takes a plain name ([schema.]name of letters, digits and _)",
       "",
       ""},
      {{"--record-db"}, nullptr, "--record-db: 1 required CONNECTION missing", "", ""},
      {{"--record-db="}, nullptr, "--record-db: 1 required CONNECTION missing", "", ""},
      {{"--record-db", ""}, nullptr, "--record-db needs a CONNECTION", "", ""},
      {{"--record-db=Driver=X;Pwd=a=b"}, nullptr, "", "Driver=X;Pwd=a=b", "korvel_updates"},
      {{"--record-db", "DSN=a", "--no-record"},
       nullptr,
       "--record-db sends the lines of the record file, which --no-record turns off",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.environment) {
      setenv(kRecordDbVariable, c.environment, 1);
    } else {
      // The variable belongs to the whole process, so a case without one has to remove what the
      // case before, or the shell, has set.
      unsetenv(kRecordDbVariable);
    }
    CLI::App app;
    RecordOptions options;
    AddRecordOptions(&app, &options);
    std::string error;
    // A case expects the program to run exactly when it names no error text.
    EXPECT_EQ(ParseCommandLine(&app, c.args, &error) == Parsed::Run, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      EXPECT_EQ(options.database, c.database);
      EXPECT_EQ(options.table, c.table);
    }
  }
  unsetenv(kRecordDbVariable);
}

TEST(ConnectionText, OnlyThePasswordsValuesAreTakenOutOfADriversMessage) {
  // A value ends where its own notation says: at the semicolon, so blanks belong to "s3 cret"; at
  // a line break; at the closing quote; or at the closing brace, where a doubled brace is part of
  // the value. Prose about a password has no "=" and stays, as does a longer keyword such as
  // ThePwd, and an empty value gets no stars.
  const struct {
    const char* message;
    const char* told;
  } cases[] = {
      {"connection to server at 127.0.0.1 failed: password authentication failed for user "
       "\"station\"",
       "connection to server at 127.0.0.1 failed: password authentication failed for user "
       "\"station\""},
      {"bad string Driver=PostgreSQL Unicode;Server=db;Uid=st;Pwd=s3 cret;Port=5432",
       "bad string Driver=PostgreSQL Unicode;Server=db;Uid=st;Pwd=***;Port=5432"},
      {"DSN=line;PASSWORD = s3cret\nnext line", "DSN=line;PASSWORD = ***\nnext line"},
      {"Driver={SQL Server};pwd={s3c;ret}}x};Uid=a", "Driver={SQL Server};pwd=***;Uid=a"},
      {"host=db password='s3c ret' dbname=line", "host=db password=*** dbname=line"},
      {"Pwd=", "Pwd="},
      {"ThePwd=x stays, as does a password of Pwd", "ThePwd=x stays, as does a password of Pwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(odbc::WithoutPasswords(c.message), c.told);
  }
  // Keywords are trimmed and put in capitals, but values keep their blanks, hence " db ". The
  // doubled brace becomes a single one, the semicolon inside the braces does not split, and the
  // last part is dropped because it has no "=".
  EXPECT_EQ(
      odbc::ConnectionKeywords("Driver={A;B}}C};Server = db ;x"),
      (std::vector<std::pair<std::string, std::string>>{{"DRIVER", "A;B}C"}, {"SERVER", " db "}}));
  EXPECT_EQ(DestinationOf("DSN=line;Pwd=a", "t"), DestinationOf("DSN=line;Pwd=b", "t"))
      << "a new password is the same database";
  // The table's name is part of the destination, so two tables in one database are kept apart.
  EXPECT_NE(DestinationOf("DSN=line", "t"), DestinationOf("DSN=line", "u"));
}

// The line an operator acts on names the server, the database and the user from the
// connection's keywords, and never its password.
TEST(DatabaseFailureAdvice, SaysWhereAndWhatToCheckFromTheStateAndTheConnection) {
  // Most cases build on this connection, so the expected advice can be compared whole. Server and
  // Port give "db.line:5432"; a connection without a port is named by its server alone, and one
  // with only a DSN by that.
  const std::string postgres =
      "Driver=PostgreSQL Unicode;Server=db.line;Port=5432;Database=line;Uid=station;Pwd=s3cret";
  const std::string check = "in --record-db or KORVEL_RECORD_DB";
  const std::string create =
      ": create it from the shipped table of its server (tables/postgresql.sql, mariadb.sql, "
      "sqlite.sql or sqlserver.sql), or name another with --record-table";
  // The state alone is not enough: 08001 stands for both a refused login and a server that cannot
  // be reached, and the driver's message tells them apart. Likewise HY000 means a missing table
  // here only because of the text "no such table". Without a user in the connection the advice
  // leaves out the name.
  const struct {
    std::string connection;
    std::string table;
    odbc::Failure failure;
    std::string advice;
  } cases[] = {
      // psqlODBC's wrong password.
      {postgres,
       "korvel_updates",
       {"08001", "connection to server failed: FATAL: password authentication failed for user"},
       "the database line at db.line:5432 refused the login for station: check Uid and Pwd " +
           check},
      {"Driver=MariaDB Unicode;Host = db ;User=st;Password=s3cret",
       "korvel_updates",
       {"28000", "Access denied for user 'st'@'10.0.0.7'"},
       "the database at db refused the login for st: check Uid and Pwd " + check},
      {"Driver={ODBC Driver 18 for SQL Server};Server=db;Trusted_Connection=yes",
       "korvel_updates",
       {"28000", "Login failed"},
       "the database at db refused the login: check Uid and Pwd " + check},
      {postgres,
       "korvel_updates",
       {"08001", "connection to server at \"db.line\", port 5432 failed: Connection refused"},
       "the database line at db.line:5432 cannot be reached: check Server and Port " + check +
           ", and that the server runs"},
      {"DSN=line;Pwd=s3cret",
       "korvel_updates",
       {"08S01", "Communication link failure"},
       "the database of DSN line cannot be reached: check Server and Port " + check +
           ", and that the server runs"},
      {postgres,
       "qa.korvel_updates",
       {"42P01", "relation \"qa.korvel_updates\" does not exist"},
       "the database line at db.line:5432 has no table qa.korvel_updates" + create},
      {"Driver=SQLite3;Database=/srv/line/updates.db",
       "korvel_updates",
       {"HY000", "[SQLite]no such table: korvel_updates (1)", 1},
       "the database /srv/line/updates.db has no table korvel_updates" + create},
      // Nothing an operator can act on from the state alone: the driver's words say it.
      {postgres, "korvel_updates", {"HYT00", "timeout expired"}, ""},
      {postgres,
       "korvel_updates",
       {"42501", "permission denied for table korvel_updates"},
       "the database line at db.line:5432 does not let station insert into korvel_updates: give "
       "it INSERT on the table (and SELECT for --report), or check its name in --record-table"},
      {"Driver=MariaDB Unicode;Server=db;Database=line",
       "no_such_table",
       {"42000", "INSERT command denied to user 'korvel'@'127.0.0.1' for table `no_such_table`",
        1142},
       "the database line at db does not let the login insert into no_such_table: give it INSERT "
       "on the table (and SELECT for --report), or check its name in --record-table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection + " " + c.failure.state);
    const std::string advice = DatabaseFailureAdvice(c.connection, c.table, c.failure);
    EXPECT_EQ(advice, c.advice);
    // Checked for every case on top of the exact text, so a new case with this password is covered
    // even if its expected advice was copied from faulty output.
    EXPECT_EQ(advice.find("s3cret"), std::string::npos);
  }
}

TEST(CallWatchdog, ACallWaitingOnTheConnectionsSocketsIsWokenAtItsDeadlineAndNoOther) {
  int before[2], own[2];
  // Opened before Connecting(), so it does not belong to the connection and the watchdog must
  // leave it alone.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, before), 0);
  odbc::CallWatchdog watchdog;
  // The sockets that appear between Connecting() and Connected() are the ones the watchdog takes
  // as the driver's. Moving the socketpair below out of this bracket would leave the poll without
  // anyone to wake it.
  watchdog.Connecting();
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, own), 0);  // the driver's, for the server
  watchdog.Connected();

  // Disarm() tells whether the deadline struck. A deadline far away gives false, and the same
  // watchdog must then be ready to be armed again.
  watchdog.Arm(30s);
  EXPECT_FALSE(watchdog.Disarm()) << "a call that ends in time is no timeout";
  watchdog.Arm(100ms);
  const auto begun = std::chrono::steady_clock::now();
  pollfd waiting = {own[0], POLLIN, 0};
  // Nobody writes to the socket, so only the watchdog can end the wait early. Running into the
  // poll's own limit of 60 s would return 0 and not 1.
  EXPECT_EQ(poll(&waiting, 1, 60000), 1) << "a server that never answers";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
  EXPECT_TRUE(watchdog.Disarm());
  // MSG_NOSIGNAL turns a socket that has been shut down into a failed send, which the check
  // reports, where the signal would end the whole test program.
  EXPECT_EQ(send(before[0], "x", 1, MSG_NOSIGNAL), 1) << "a socket of the process's own is kept";
  for (const int descriptor : {before[0], before[1], own[0], own[1]}) close(descriptor);
}

TEST(InsertFailureKind, OnlyTheKeysOwnViolationIsAlreadyThere) {
  using Insert = RecordDatabase::Insert;
  // AlreadyThere counts a line as stored, Refused sets that one line aside, and Failed stops the
  // pass and keeps the line for later. Taking another constraint for the key would lose a line
  // without a word, so the key's full name must appear in the message: korvel_updates_pkey2 does
  // not count, nor does a key of two columns that includes record_id. With no key name known, a
  // duplicate is Refused.
  const struct {
    const char* product;
    const char* key;
    odbc::Failure failure;
    Insert kind;
  } cases[] = {
      {"PostgreSQL",
       "korvel_updates_pkey",
       {"23505", "ERROR: duplicate key value violates unique constraint \"korvel_updates_pkey\"",
        7},
       Insert::AlreadyThere},
      {"PostgreSQL",
       "korvel_updates_pkey",
       {"23505",
        "ERROR: doppelter Schl\xc3\xbcsselwert verletzt Unique-Constraint "
        "\xc2\xbbkorvel_updates_pkey\xc2\xab",
        7},
       Insert::AlreadyThere},
      {"PostgreSQL",
       "korvel_updates_pkey",
       {"23505", "ERROR: duplicate key value violates unique constraint \"korvel_updates_pkey2\"",
        7},
       Insert::Refused},
      {"PostgreSQL",
       "",
       {"23505", "ERROR: ... unique constraint \"korvel_updates_pkey\"", 7},
       Insert::Refused},
      {"PostgreSQL",
       "korvel_updates_pkey",
       {"23514", "violates check constraint \"c\"", 7},
       Insert::Refused},
      {"PostgreSQL", "k", {"23502", "null value in column", 7}, Insert::Refused},
      {"PostgreSQL", "k", {"P0001", "ERROR: no such station", 7}, Insert::Refused},
      {"PostgreSQL", "k", {"22001", "value too long", 7}, Insert::Refused},
      {"PostgreSQL",
       "k",
       {"08S01", "server closed the connection unexpectedly", 35},
       Insert::Failed},
      {"PostgreSQL",
       "k",
       {"42501", "permission denied for table korvel_updates", 7},
       Insert::Failed},
      {"PostgreSQL",
       "k",
       {"57014", "canceling statement due to statement timeout", 7},
       Insert::Failed},
      {"MariaDB",
       "PRIMARY",
       {"23000", "Duplicate entry 'ab' for key 'PRIMARY'", 1062},
       Insert::AlreadyThere},
      {"MySQL",
       "PRIMARY",
       {"23000", "Duplicate entry 'ab' for key 'korvel_updates.PRIMARY'", 1062},
       Insert::AlreadyThere},
      {"MariaDB",
       "PRIMARY",
       {"23000", "Duplicate entry 'A1' for key 'by_serial'", 1062},
       Insert::Refused},
      {"MariaDB",
       "PRIMARY",
       {"23000", "CONSTRAINT `c` failed for `line`.`korvel_updates`", 4025},
       Insert::Refused},
      {"MariaDB", "PRIMARY", {"45000", "no such station", 1644}, Insert::Refused},
      {"MariaDB",
       "PRIMARY",
       {"HY000", "Lost connection to server during query", 2013},
       Insert::Failed},
      {"Microsoft SQL Server",
       "PK__korvel_u__3214EC07",
       {"23000",
        "Violation of PRIMARY KEY constraint 'PK__korvel_u__3214EC07'. Cannot insert duplicate key",
        2627},
       Insert::AlreadyThere},
      {"Microsoft SQL Server",
       "PK__korvel_u__3214EC07",
       {"23000", "Violation of UNIQUE KEY constraint 'by_serial'. Cannot insert duplicate key",
        2627},
       Insert::Refused},
      {"Microsoft SQL Server",
       "PK__korvel_u__3214EC07",
       {"23000", "The INSERT statement conflicted with the CHECK constraint", 547},
       Insert::Refused},
      {"SQLite",
       "korvel_updates.record_id",
       {"HY000", "UNIQUE constraint failed: korvel_updates.record_id (19)", 19},
       Insert::AlreadyThere},
      {"SQLite",
       "korvel_updates.record_id",
       {"HY000", "UNIQUE constraint failed: korvel_updates.record_id, korvel_updates.x (19)", 19},
       Insert::Refused},
      {"SQLite",
       "korvel_updates.record_id",
       {"HY000", "UNIQUE constraint failed: korvel_updates.record_id_copy (19)", 19},
       Insert::Refused},
      {"SQLite",
       "korvel_updates.record_id",
       {"HY000", "CHECK constraint failed: x < 3 (19)", 19},
       Insert::Refused},
      {"SQLite",
       "korvel_updates.record_id",
       {"HY000", "database is locked (5)", 5},
       Insert::Failed},
      {"SomeBase", "", {"23505", "duplicate key", 1}, Insert::Refused},
  };
  // States and codes overlap, so the message is needed as well: SQLite gives 19 for the UNIQUE and
  // the CHECK cases, and MariaDB gives 1062 for the primary key and for by_serial. The German
  // message shows that the name has to be found without relying on English words. A missing
  // permission is Failed, since the next line would fare no better.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.product) + ": " + c.failure.message);
    EXPECT_EQ(InsertFailureKind(c.product, c.key, c.failure), c.kind);
  }
}

TEST(SentMark, AMarkOfTheFirstFormatIsReadWithItsLineAsTheOneToCheck) {
  SentPlace place;
  // The first format holds one position and one record_id, so 120 and "ab" serve both as the last
  // line handled and as the line to look for in the table.
  ASSERT_TRUE(ParseSentPlace("korvel-sent 1\nd\n120\nab\n", &place));
  EXPECT_EQ(place.checkStart, 120u);
  EXPECT_EQ(place.checkId, "ab");
  // The last line handled, "cd" at 200, was refused and so is not in the table. The line to check
  // has to be the last one stored, "ab" at 120, or a refusal would look like a table that had lost
  // its rows.
  const SentPlace refusedLast = {"d", 200, "cd", 120, "ab"};
  ASSERT_TRUE(ParseSentPlace(SentPlaceText(refusedLast), &place));
  EXPECT_EQ(place.start, 200u);
  EXPECT_EQ(place.recordId, "cd");
  EXPECT_EQ(place.checkStart, 120u);
  EXPECT_EQ(place.checkId, "ab");
  // The second format needs all five values. Falling back to the first format's meaning would make
  // the refused line the one to check.
  EXPECT_FALSE(ParseSentPlace("korvel-sent 2\nd\n200\ncd\n", &place)) << "cut short";
}

TEST(Utf16, TextRoundTripsAndBytesThatAreNotUtf8BecomeReplacements) {
  // The text has characters of two, three and four bytes in UTF-8. The last kind needs a pair of
  // units in UTF-16, which has to come back as one character.
  const std::string text = "Z\xc3\xa4hlung \xe8\xae\xb0\xe5\xbd\x95 \xf0\x9f\x94\xa7";
  EXPECT_EQ(odbc::Utf8(odbc::Utf16(text)), text);
  // The literal is split because a hexadecimal escape takes in as many digits as follow, and "b"
  // and "c" are digits too. Each bad byte gives a replacement of its own: one for ff, two for c0
  // af and three for ed a0 80, which would be half of a surrogate pair.
  EXPECT_EQ(odbc::Utf16("a\xff"
                        "b\xc0\xaf"
                        "c\xed\xa0\x80"),
            u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace korvel
