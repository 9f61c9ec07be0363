/*
 * Tests the CSV record that an update tool keeps of its sessions: how one session's facts become a
 * line, how lines are appended to a file, and how they are read back. The early tests call the
 * formatting, reading and option functions directly. The later ones install an UpdateRecord as the
 * session observer, run sessions through it, and check the file it leaves. ParseCsv is a strict
 * parser of the tests' own, so what is written is not judged by the reader under test. Umask,
 * environment variables and the installed observer are process-wide state, which the tests put
 * back before they end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "command_line/command_line.h"
#include "command_line/record_options.h"
#include "fixture.h"
#include "record/record_file.h"
#include "record/record_line.h"
#include "record/record_options.h"
#include "record/record_reader.h"
#include "record/update_record.h"
#include "session/session.h"
#include "sim/bootloader.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using Row = std::vector<std::string>;

// PlugInTurn compares whole log lines with this text to learn that a session failed, so it must
// match the program's wording to the letter.
constexpr char kUpdateError[] = "Update error. Try again please.";

// A fresh folder for the test, removed afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "korvel-record-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened gives the same empty text
// as an empty one.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& file, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the caller goes on. Old contents are replaced.
  std::ofstream(file, std::ios::binary) << text;
}

// The records of a CSV text as RFC 4180 has them; a failure for anything that is not.
std::vector<Row> ParseCsv(const std::string& text) {
  // One pass with a single state, inside or outside quotes. For example "a""b",c and its CR LF
  // give one row of two fields: a"b and c. Rows are pushed only at a CR LF, so an unfinished last
  // line stays in `row` and `field` for the check at the end.
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled double quote stands for one, and the second is skipped so that it is not taken
        // for the closing quote.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before it is filled again.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The line end closes the last field as well as the row, as no comma follows that field.
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else if (c == '"' || c == '\r' || c == '\n') {
      // Outside quotes a lone CR or LF, or a double quote after a field has begun, is not valid
      // here. The rows read so far are returned, so callers still check the row count before
      // indexing.
      ADD_FAILURE() << "stray character " << int{c} << " at byte " << i;
      return rows;
    } else {
      field += c;
    }
  }
  // Anything left over means that the text stopped before its last CR LF, for instance after a
  // line that was only partly written.
  EXPECT_TRUE(row.empty() && field.empty() && !quoted) << "the text ends inside a line";
  return rows;
}

const Row& HeaderRow() {
  // Parsed once and kept for the whole run, so the reference stays valid and iterators from
  // separate calls can be used together.
  static const Row header = ParseCsv(std::string(kRecordHeader)).at(0);
  return header;
}

// Every session's facts, as the observer behind the record heard them.
class SessionsHeard : public SessionObserver {
 public:
  void OnSessionEnd(const SessionFacts& facts) override { facts_.push_back(facts); }
  std::vector<SessionFacts> facts_;
};

// Two rules meet here: an apostrophe goes before a leading formula character, and quotes go round
// a field with a comma, a double quote or a line break. The apostrophe ends up inside the quotes,
// as "=a,b" shows. Only the first character counts for the first rule, so "a=1-2" stays as it is.
TEST(RecordLine, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""},
      {"SOLVAN_EN ver. 01.85", "SOLVAN_EN ver. 01.85"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"line\n", "\"line\n\""},
      // What a spreadsheet would run as a formula is kept as text.
      {"=1+1", "'=1+1"},
      {"+cmd|'/c x'!A0", "'+cmd|'/c x'!A0"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      {"a=1-2", "a=1-2"},
      // An apostrophe that reading would take for that escape gets one of its own.
      {"'=1", "''=1"},
      {"'x", "'x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
  // A NUL would cut the field short in a database: written or read, it is U+FFFD.
  const std::string_view nul("nul\0after", 9);
  // The length of 9 given to the view keeps the text after the NUL, which a plain C string would
  // lose. The expected literal is split because "a" is a hex digit and would otherwise be read as
  // part of \xbd.
  EXPECT_EQ(CsvField(nul),
            "nul\xef\xbf\xbd"
            "after");
  EXPECT_EQ(FieldText(nul), CsvField(nul));
}

// Fractions of a second are cut off, not rounded: 23:59:59.999 on 29 February stays on that day.
TEST(RecordLine, TimeIsIso8601InUtcToTheSecond) {
  using namespace std::chrono;
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {sys_days{2026y / December / 21} + 3h + 4min + 5s, "2026-12-21T03:04:05Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtcTime(c.time), c.text);
}

TEST(RecordLine, ASessionThatReadNothingLeavesItsColumnsEmptyAndQuotesWhatNeedsIt) {
  SessionFacts facts;
  // A serial with a comma and a double quote needs both forms of quoting: A,"1 becomes "A,""1".
  std::snprintf(facts.adapterSerial, sizeof facts.adapterSerial, "%s", "A,\"1");
  facts.deviceFound = true;
  facts.result = kSessionNoDevice;  // the search behind a bridge found nothing
  facts.bridgePass = true;
  facts.durationMs = 4321;
  const auto end = std::chrono::sys_days{std::chrono::year{2026} / 12 / 21};
  std::snprintf(facts.recordId, sizeof facts.recordId, "%s", "0123456789abcdef0123456789abcdef");
  std::string noLinkCounts;
  // Link counters that were not touched are written as 0, unlike the facts of the device, whose
  // columns stay empty when nothing was read.
  for (std::size_t column = 0; column < kLinkColumns; ++column) noLinkCounts += ",0";
  // The seven commas between the serial and the result 1 hold six empty columns, X to image. The
  // meaning is quoted because its own text has a comma, and the empty column after it is
  // final_level.
  EXPECT_EQ(FormatRecordLine(facts, end, "bench-3"),
            "2026-12-21T00:00:00Z," KORVEL_VERSION
            ",\"A,\"\"1\",,,,,,,1,\"no device found, or the final record found no echo\",,yes,"
            "4321,bench-3,0123456789abcdef0123456789abcdef" +
                noLinkCounts + "\r\n");
  // Pins the names and order of the first 16 columns; other tests in here address them by index,
  // such as 9 for the result and 13 for the duration.
  EXPECT_EQ(
      Row(HeaderRow().begin(), HeaderRow().begin() + 16),
      (Row{"time", "version", "adapter_serial", "X", "Y", "H", "B", "S", "image", "result",
           "result_meaning", "final_level", "bridge_pass", "duration_ms", "station", "record_id"}));
}

TEST(RecordLine, TheLinkHealthFollowsTheRecordIdOneColumnPerKindAndCounter) {
  SessionFacts facts;
  // One counter is set in each of four request kinds, each to a different number, so a value that
  // lands in the wrong column shows up.
  facts.link[RequestKind::Identity].exchanges = 3;
  facts.link[RequestKind::Record].retries = 7;
  facts.link[RequestKind::DeferredRecord].bytesReceived = 177;
  facts.link[RequestKind::Probe].longestWaitMs = 12;
  const Row line = ParseCsv(FormatRecordLine(facts, {}, "bench-3")).at(0);
  const Row& header = HeaderRow();
  ASSERT_EQ(line.size(), header.size());
  // 16 columns for the session and 5 times 9 for the link make 61.
  ASSERT_EQ(header.size(), 16u + 5u * 9u);
  EXPECT_EQ(header[15], "record_id");
  EXPECT_EQ(header[16], "identity_exchanges");
  EXPECT_EQ(header.back(), "probe_longest_wait_ms");
  const std::map<std::string, std::string> set = {{"identity_exchanges", "3"},
                                                  {"record_retries", "7"},
                                                  {"deferred_record_bytes_received", "177"},
                                                  {"probe_longest_wait_ms", "12"}};
  // The columns that were not set are checked too: each must read 0, so a counter written into two
  // places would fail.
  for (std::size_t column = 16; column < header.size(); ++column) {
    const auto value = set.find(header[column]);
    EXPECT_EQ(line[column], value == set.end() ? "0" : value->second) << header[column];
  }
  EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size())
      << "every column has a name of its own";
}

TEST(RecordReader, GivesWholeLinesWithTheirPlaceAndEveryFieldAsItWas) {
  // This line has 14 fields, without the station, the record_id and the link columns. The reader
  // must still take it as a line of its own and not demand the present column count.
  const std::string older = "t1,1.1,S1,1,1,0231,0204,0100,img,0,done,0100,no,10\r\n";
  // Covers what the reader must undo: quotes round a comma and a CR LF, doubled double quotes, and
  // the apostrophe before a formula character. '=1 reads as =1 and ''=2 as '=2, while 'x keeps its
  // apostrophe. The line ends in a bare LF, which also counts as an end.
  const std::string quoted = "t2,\"a,\"\"b\"\"\r\nc\",'=1,''=2,'x\n";
  const std::string unfinished = "t3,1.2,S3";
  const std::string text = std::string(kRecordHeader) + older + quoted + unfinished;
  // The 100 stands for the place of the text in a larger file: the start and end of the entries
  // are counted from there, not from the text's first byte.
  const std::vector<RecordEntry> entries = ReadRecordEntries(text, 100);
  ASSERT_EQ(entries.size(), 3u) << "a line without its end is left for later";
  EXPECT_TRUE(IsRecordHeader(entries[0]));
  EXPECT_EQ(entries[0].fields.size(), kRecordColumns.size());
  EXPECT_EQ(entries[1].start, 100 + kRecordHeader.size());
  EXPECT_EQ(entries[1].fields.size(), kOlderRecordColumns);
  EXPECT_FALSE(IsRecordHeader(entries[1]));
  // Entries adjoin without a gap, so the end of one is the place to resume reading the next.
  EXPECT_EQ(entries[2].start, entries[1].end);
  EXPECT_EQ(entries[2].end, 100 + text.size() - unfinished.size());
  EXPECT_EQ(entries[2].fields, (Row{"t2", "a,\"b\"\r\nc", "=1", "'=2", "'x"}));
}

// Whatever the size of the pieces the file is read in, and so wherever a line, a quoted field,
// a doubled double quote or a CR LF is cut between two of them.
TEST(RecordReader, ReadsAFileInPiecesOfAnySizeAsOneWholeText) {
  // `lines` are those with an end of their own. `unended` is the further row that a caller gets
  // only when it asks for the last line without its end; the case with an open quote has none,
  // since that line is not complete even then.
  const struct {
    std::string text;
    std::vector<Row> lines;
    std::optional<Row> unended;  // the last line without its end, when it is one
  } cases[] = {
      {"a,b\r\nc\n,\r\n", {{"a", "b"}, {"c"}, {"", ""}}, {}},
      {"\"x,\"\"y\"\"\r\nz\",\"\"\r\n\"\"\"\"\n", {{"x,\"y\"\r\nz", ""}, {"\""}}, {}},
      // A CR without an LF, and a double quote after the start of a field, are the field's own.
      {"a\rb,c\"d\",\"e\"f\r\r\n", {{"a\rb", "c\"d\"", "ef\r"}}, {}},
      {"'=1,''=2\r\nlast,\"one\"", {{"=1", "'=2"}}, Row{"last", "one"}},
      {"a\r\nlast\r", {{"a"}}, Row{"last\r"}},
      // An open quote: the line's end may yet come.
      {"a\r\n\"b\r\n", {{"a"}}, {}},
  };
  // A line before `offset`, never read, whose open quote would run on into the rest.
  const std::string before = "\"not,read\r\n";
  TemporaryFolder folder;
  const fs::path file = folder.Path() / "pieces.csv";
  for (const auto& c : cases) {
    // Reading starts after the prefix. If its open quote were seen, the text of the case would be
    // swallowed into a quoted field and the rows would come out wrong.
    WriteFile(file, before + c.text);
    for (const bool lastUnended : {false, true}) {
      std::vector<Row> expected = c.lines;
      if (lastUnended && c.unended) expected.push_back(*c.unended);
      // From one byte at a time, which cuts at each possible place, up to one more than the text,
      // which leaves room for all of it in a single piece.
      for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " in pieces of " + std::to_string(piece) +
                     (lastUnended ? ", the last line unended" : ""));
        std::vector<Row> read;
        std::uint64_t end = before.size();
        const std::string failure = ForEachRecordEntryInPieces(
            file, before.size(), piece,
            [&](const RecordEntry& entry) {
              // Each entry must start where the last one ended, the first at the given offset, so
              // that no byte is skipped or read twice whatever the piece size.
              EXPECT_EQ(entry.start, end);
              end = entry.end;
              read.push_back(entry.fields);
              return true;
            },
            lastUnended);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(read, expected);
        if (lastUnended && c.unended) {
          // With the unended line taken as well, the entries reach to the last byte of the file.
          EXPECT_EQ(end, before.size() + c.text.size());
        }
      }
    }
    // Reading from memory leaves an unended line out, so the count is that of `lines` alone.
    EXPECT_EQ(ReadRecordEntries(c.text, 0).size(), c.lines.size());
  }

  // It stops when told to; it reads nothing past the end, or of a file not there; a folder
  // is no file.
  WriteFile(file, "a\r\nb\r\nc\r\n");
  std::vector<Row> read;
  const auto take = [&read](const RecordEntry& entry) {
    read.push_back(entry.fields);
    // Returning false asks the reader to stop; this one does so at its second entry.
    return read.size() < 2;
  };
  // Byte 3 is the start of "b", as "a" and its CR LF take up bytes 0 to 2. The file is 9 bytes
  // long, so the offset 9 below is exactly its end and 50 lies beyond it.
  EXPECT_EQ(ForEachRecordEntry(file, 3, take), "");
  EXPECT_EQ(read, (std::vector<Row>{{"b"}, {"c"}}));
  EXPECT_EQ(ForEachRecordEntry(file, 9, take, true), "");
  EXPECT_EQ(ForEachRecordEntry(file, 50, take, true), "");
  EXPECT_EQ(ForEachRecordEntry(folder.Path() / "none.csv", 0, take, true), "");
  // Still the two entries of the first call: the reads at the end, past it and of the missing file
  // gave neither an entry nor an error.
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(ForEachRecordEntry(folder.Path(), 0, take, true), std::strerror(EISDIR));
}

// The record options as every front-end reads them; false with `error` set when refused.
bool ReadRecordOptions(const std::vector<std::string>& args, RecordOptions* options,
                       std::string* error) {
  // A new parser for each call, so that an option given in one case does not count as given twice
  // in the next.
  CLI::App app;
  AddRecordOptions(&app, options);
  return ParseCommandLine(&app, args, error) == Parsed::Run;
}

TEST(RecordOptions, EveryFrontEndReadsTheTwoOptionsAlike) {
  using Args = std::vector<std::string>;
  // `off` and `file` are compared only when the options are accepted, so the refused cases leave
  // them at their defaults.
  const struct {
    Args args;
    const char* error;
    bool off = false;
    const char* file = "";
  } cases[] = {
      {{}, "", false, ""},
      {{"--no-record"}, "", true, ""},
      {{"--record", "a.csv"}, "", false, "a.csv"},
      {{"--record=a.csv"}, "", false, "a.csv"},
      {{"--record", "a.csv", "--record", "b.csv"}, "--record is given twice: give it once"},
      {{"--record", "a.csv", "--no-record"}, "--record excludes --no-record"},
      {{"--no-record", "--record=b.csv"}, "--record excludes --no-record"},
      {{"--record"}, "--record: 1 required FILE missing"},
      {{"--record", ""}, "--record needs a FILE"},
      {{"--record-it"}, "The following argument was not expected: --record-it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RecordOptions options;
    std::string error;
    // The return value and the error text must agree: true exactly when no error is expected.
    EXPECT_EQ(ReadRecordOptions(c.args, &options, &error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      EXPECT_EQ(options.off, c.off);
      EXPECT_EQ(options.file, c.file);
    }
  }
}

// Sets or unsets environment variables for the test's life.
class Environment {
 public:
  ~Environment() {
    // Each name is in the map already, so Put adds no entry while the map is being walked.
    for (const auto& [name, value] : saved_) Put(name, value);
  }
  void Put(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves the old value. Later calls must not, or the destructor
    // would restore a value that the test itself had set.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // A variable that was unset is kept apart from one that was empty, because the two are put
      // back differently.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Only an absolute XDG_STATE_HOME is used. Unset, empty and relative values all fall back to
// .local/state under HOME, which is fixed here so that the result does not depend on who runs the
// test.
TEST(RecordFile, TheDefaultFileFollowsTheXdgStateHome) {
  const struct {
    std::optional<std::string> stateHome;
    const char* file;
  } cases[] = {
      {"/var/state", "/var/state/korvel/updates.csv"},
      {std::nullopt, "/home/op/.local/state/korvel/updates.csv"},
      {"", "/home/op/.local/state/korvel/updates.csv"},
      {"relative/state", "/home/op/.local/state/korvel/updates.csv"},
  };
  Environment environment;
  environment.Put("HOME", "/home/op");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stateHome.value_or("unset"));
    environment.Put("XDG_STATE_HOME", c.stateHome);
    std::string whyNone;
    EXPECT_EQ(DefaultRecordFile(&whyNone), c.file);
    EXPECT_EQ(whyNone, "");
  }
}

// The append completes whatever line end it finds: "ol" gets a whole CR LF, "old" with its CR gets
// just the LF, and a line that ends in LF is left alone. Without this the new line would run on
// from the broken one.
TEST(RecordFile, TheHeaderGoesOnlyIntoAnEmptyFileAndEachLineStartsALineOfItsOwn) {
  const struct {
    const char* what;
    std::optional<std::string> before;  // nullopt: neither the file nor its folder exists
    const char* after;
  } cases[] = {
      {"no file and no folder", std::nullopt, "head\r\nnew\r\n"},
      {"an empty file", "", "head\r\nnew\r\n"},
      {"a file with lines", "head\r\nold\r\n", "head\r\nold\r\nnew\r\n"},
      {"a last line cut short", "head\r\nol", "head\r\nol\r\nnew\r\n"},
      {"a last line cut in its line end", "head\r\nold\r", "head\r\nold\r\nnew\r\n"},
      {"a last line ended the Linux way", "head\r\nold\n", "head\r\nold\nnew\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TemporaryFolder folder;
    const fs::path file = folder.Path() / "station" / "records" / "updates.csv";
    // With nullopt nothing is made beforehand, so the append has to create both folders itself.
    if (c.before) {
      fs::create_directories(file.parent_path());
      WriteFile(file, *c.before);
    }
    EXPECT_EQ(AppendRecordLine(file.string(), "head\r\n", "new\r\n"), "");
    EXPECT_EQ(Contents(file), c.after);
  }
}

// Sets the umask for the test's life.
class Umask {
 public:
  // umask sets the new mask and returns the old one in the same call, which is the only step
  // needed to save it.
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }

 private:
  const mode_t saved_;
};

mode_t Permissions(const fs::path& path) {
  // lstat looks at the path itself and does not follow a link. The mask 07777 then drops the file
  // type and keeps the permission bits.
  struct stat status;
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(RecordFile, ANewFileAndItsNewFoldersAreTheOwnersAloneWhateverTheUmask) {
  // 0000 would leave a new file open to others if the mode relied on the umask. 0277 takes away
  // the owner's write bit, turning 0600 into 0400 and 0700 into 0500, so the final modes cannot
  // come from the creation mode alone.
  for (const mode_t mask : {0000, 0022, 0277}) {
    // The mask is printed in decimal: 0277 appears as 191.
    SCOPED_TRACE("umask " + std::to_string(mask));
    const TemporaryFolder folder;
    const fs::path file = folder.Path() / "station" / "records" / "updates.csv";
    // mkdtemp makes the folder 0700, the very mode given to new folders. Setting 0755 lets the
    // last check tell whether an existing folder was changed.
    fs::permissions(folder.Path(), fs::perms(0755));
    {
      // The block ends the mask's life before the checks and the clean-up.
      const Umask umask(mask);
      EXPECT_EQ(AppendRecordLine(file.string(), "head\r\n", "new\r\n"), "");
    }
    EXPECT_EQ(Permissions(file), 0600u);
    EXPECT_EQ(Permissions(file.parent_path()), 0700u);
    EXPECT_EQ(Permissions(file.parent_path().parent_path()), 0700u);
    EXPECT_EQ(Permissions(folder.Path()), 0755u) << "a folder that was there is left as it was";
  }
}

// What stands where the record file should be, that is not one: nothing is written anywhere,
// the append never waits, and the reason says what it is.
TEST(RecordFile, OnlyARegularFileIsAppendedTo) {
  const TemporaryFolder folder;
  const fs::path target = folder.Path() / "profile";
  // The file a link points to. Its text is compared after each case, since a link that was
  // followed would show up there as added lines.
  WriteFile(target, "echo hello\n");
  int fifoReader = -1;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;
  } cases[] = {
      {"a symbolic link to a file", [&](const fs::path& file) { fs::create_symlink(target, file); },
       "it is a symbolic link, which the record never follows"},
      {"a symbolic link to nowhere",
       [&](const fs::path& file) { fs::create_symlink(folder.Path() / "nowhere", file); },
       "it is a symbolic link, which the record never follows"},
      {"a FIFO without a reader", [](const fs::path& file) { mkfifo(file.c_str(), 0600); },
       "it is not a regular file"},
      {"a FIFO with a reader",
       [&](const fs::path& file) {
         mkfifo(file.c_str(), 0600);
         // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given, and here no
         // writer is there yet.
         fifoReader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
       },
       "it is not a regular file"},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder.Path() / "updates.csv";
    // Removes what the last case left, so that each one can make its own. A symbolic link is
    // removed itself, not the file it points to.
    fs::remove_all(file);
    c.make(file);
    const auto start = std::chrono::steady_clock::now();
    const std::string reason = AppendRecordLine(file.string(), "head\r\n", "new\r\n");
    // Opening a FIFO for writing normally blocks until a reader comes, which is the wait that this
    // limit is there to catch.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(reason.substr(0, std::strlen(c.reason)), c.reason) << reason;
    EXPECT_NE(reason.find("--record FILE"), std::string::npos) << "the remedy: " << reason;
    EXPECT_EQ(Contents(target), "echo hello\n");
    if (fifoReader >= 0) {
      char byte;
      // 0 is the end of file: no data and no writer left. A byte sent down would give 1, and a
      // writer still holding the FIFO open would give -1.
      EXPECT_EQ(read(fifoReader, &byte, 1), 0) << "nothing went down the FIFO";
      close(fifoReader);
      fifoReader = -1;
    }
  }
  EXPECT_EQ(AppendRecordLine("/dev/null", "head\r\n", "new\r\n").substr(0, 24),
            "it is not a regular file");
}

// A filesystem of a few pages that the test fills; skipped where none can be mounted (not
// root, no tmpfs).
class FullDisk : public ::testing::Test {
 protected:
  static constexpr std::size_t kPage = 4096;
  void SetUp() override {
    // 16k is four pages of kPage bytes, few enough to fill at once.
    if (mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    }
    // Set only once the mount has succeeded, since TearDown also runs after a skip and must not
    // unmount what was not mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // This comes before folder_ is destroyed, so the folder is no longer a mount point when it is
    // removed. MNT_DETACH takes it out of the tree even if something in it is still open.
    if (mounted_) umount2(folder_.Path().c_str(), MNT_DETACH);
  }
  // Fills every page but those the record file holds.
  void Fill() {
    std::ofstream filler(Filler(), std::ios::binary);
    const std::string page(kPage, 'x');
    // The flush hands each page to the filesystem at once. The loop therefore ends at the first
    // page that finds no room, not later when the stream is closed.
    while (filler.write(page.data(), page.size()) && filler.flush()) {
    }
  }
  fs::path File() const { return folder_.Path() / "updates.csv"; }
  fs::path Filler() const { return folder_.Path() / "filler"; }

 private:
  TemporaryFolder folder_;
  bool mounted_ = false;
};

TEST_F(FullDisk, ALineThatDoesNotFitIsNotWrittenAtAllAndTheNextOneIsWhole) {
  // The file's last page has room for part of the line only.
  const std::string before = "head\r\n" + std::string(kPage - 100, 'o') + "\r\n";
  // The file is 6 + 3996 + 2 = 4004 bytes long, which leaves 92 in its page of 4096. The line
  // takes 202, so it needs a second page.
  const std::string line = std::string(200, 'n') + "\r\n";
  WriteFile(File(), before);
  // Filling comes after the file is written, so that the file has its own page and everything else
  // is taken.
  Fill();
  EXPECT_EQ(AppendRecordLine(File().string(), "head\r\n", line),
            "no room left on its disk for the line, so none was written; free some space there");
  EXPECT_EQ(Contents(File()), before);

  // With the filler gone the same line goes in whole, straight after the old text: the failed
  // attempt left no bytes behind.
  fs::remove(Filler());
  EXPECT_EQ(AppendRecordLine(File().string(), "head\r\n", line), "");
  EXPECT_EQ(Contents(File()), before + line);
}

TEST_F(FullDisk, ANewFileOnAFullDiskGetsNoHalfHeader) {
  // The disk is full before the record file exists, so even the header has no page to go to.
  Fill();
  const std::string reason = AppendRecordLine(File().string(), "head\r\n", "new\r\n");
  EXPECT_EQ(reason.substr(0, 13), "no room left ");
  EXPECT_EQ(Contents(File()), "") << "an empty file waits for the next line's header";
  fs::remove(Filler());
  EXPECT_EQ(AppendRecordLine(File().string(), "head\r\n", "new\r\n"), "");
  EXPECT_EQ(Contents(File()), "head\r\nnew\r\n");
}

// Two processes appending at once, each line in one write under the file's lock: no line is
// ever broken or mixed with another, and the header comes once.
TEST(RecordFile, TwoProcessesAppendingAtOnceLeaveEveryLineWhole) {
  constexpr std::uint32_t kLinesEach = 3000;
  const char* const serials[] = {"station-A", "station-B"};
  const TemporaryFolder folder;
  const fs::path file = folder.Path() / "updates.csv";
  // The pipe is a starting gate: a child's read returns only when no write end is open any more,
  // so both begin appending at about the same time.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (const char* serial : serials) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child holds its own copy of the write end. Left open, it would keep the child's own read
      // from ever seeing the end of file.
      close(go[1]);
      char start;
      if (read(go[0], &start, 1) != 0) _exit(3);
      UpdateRecord record(file.string());
      SessionFacts facts;
      std::snprintf(facts.adapterSerial, sizeof facts.adapterSerial, "%s", serial);
      facts.deviceFound = true;
      facts.result = kSessionDone;
      for (std::uint32_t i = 0; i < kLinesEach; ++i) {
        // The duration serves as a running number, so that a lost, repeated or misplaced line can
        // be seen in the file.
        facts.durationMs = i;
        record.OnSessionEnd(facts);
      }
      // Leaves at once and does not return into the test, where the child would remove the shared
      // folder and run the parent's checks.
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);  // both children start now
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::vector<Row> rows = ParseCsv(Contents(file));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], HeaderRow());
  std::map<std::string, std::uint32_t> nextLine;
  int headers = 0;
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), HeaderRow().size());
    if (row == HeaderRow()) {
      ++headers;
      continue;
    }
    EXPECT_EQ(row[9], "0");
    // Column 2 is the serial and column 13 the duration. Each serial has its own count from 0, so
    // the two may be interleaved in any way, but the lines of one process must come in the order
    // written and without gaps.
    EXPECT_EQ(row[13], std::to_string(nextLine[row[2]]++)) << row[2];
  }
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(nextLine, (std::map<std::string, std::uint32_t>{{serials[0], kLinesEach},
                                                            {serials[1], kLinesEach}}));
}

// A stop reaches the worker wherever it stands: its session leaves one line, and only when
// it met a device; one whose device may hold its image already says that this is unknown.
// The operator is told the same.
TEST(RecordedStop, AStoppedSessionLeavesOneLineOfItsOwn) {
  const struct {
    const char* what;
    // Plain function pointers are enough, as the lambdas capture nothing and work on the global
    // session facts.
    void (*session)();
    const char* results;  // of the lines written, in order
    const char* told;     // StoppedUpdateLine
  } cases[] = {
      {"stopped in the search", [] {}, "", nullptr},
      {"stopped in the programming", [] { NoteDeviceFound(); },
       "130,interrupted: the device was not updated;", kUpdateInterruptedLine},
      {"stopped in the final record",
       [] {
         NoteDeviceFound();
         sessionFacts.finalRecordUnderway = true;
       },
       "131,stopped in the final record: whether the device holds its image is unknown;",
       kUpdateStoppedInFinalRecordLine},
      {"stopped once its end was told",
       [] {
         NoteDeviceFound();
         EndSessionFacts(kSessionDone);
       },
       "0,done;", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TemporaryFolder folder;
    const fs::path file = folder.Path() / "updates.csv";
    UpdateRecord record(file.string());
    // The observer is installed before the session begins and removed after the stop, so just this
    // session reaches the record.
    InstallSessionObserver(&record);
    BeginSessionFacts();
    EXPECT_TRUE(SessionEndUntold());
    c.session();
    // An update counts as underway exactly in the cases where the operator is to be told
    // something.
    EXPECT_EQ(UpdateUnderway(), c.told != nullptr);
    StopSessionFacts();
    StopSessionFacts();  // a second hold tells nothing more
    InstallSessionObserver(nullptr);
    EXPECT_FALSE(UpdateUnderway());
    // EXPECT_STREQ takes two null pointers as equal, which covers the cases with nothing to tell.
    EXPECT_STREQ(StoppedUpdateLine(), c.told);
    std::string results;
    // Without a device no line is written, and the file is not even created, so its absence counts
    // as no rows.
    const std::vector<Row> rows = fs::exists(file) ? ParseCsv(Contents(file)) : std::vector<Row>{};
    // Starts at 1 to pass over the header, then joins the result and its meaning for each line. A
    // second line from the second stop would lengthen this text and fail the comparison.
    for (std::size_t i = 1; i < rows.size(); ++i) results += rows[i][9] + "," + rows[i][10] + ";";
    EXPECT_EQ(results, c.results);
  }
}

sim::BootloaderConfig Device(std::uint16_t H, std::uint16_t B, std::uint16_t S) {
  sim::BootloaderConfig config;
  config.H = H;
  config.B = B;
  config.S = S;
  return config;
}

// The worker against simulated devices plugged in one after the other: the operator pulls
// each at its error line or at the question, and plugs in the next.
class RecordedSessions : public testing::SimulatedProgram {
 protected:
  RecordedSessions() { sim.SetSerialNumber("A9XK2Q7B"); }

  void PlugInTurn(std::vector<sim::BootloaderConfig> devices) {
    devices_ = std::move(devices);
    // Nothing is plugged in yet, so this first call unplugs nothing and has device 0 there from
    // the start.
    PlugNext(0, 0);
    hooks.onRepaint = [this](const testing::LogSnapshot& snapshot) {
      bool error = false;
      // Only a line equal to the whole error text counts, not one that contains it.
      for (const std::string& line : snapshot.lines) error = error || line == kUpdateError;
      // The error line can stay in the log over several repaints. Only its first appearance
      // changes the device; once it has gone from the log, the next one counts again.
      if (error && !errorShown_) PlugNext(snapshot.atMs, 3000);
      errorShown_ = error;
    };
    hooks.onBox = [this](const testing::ShownBox& box) {
      // A question also marks the end of a device's turn: it is pulled at that moment and the next
      // one follows a second later.
      if (box.kind == MessageBoxKind::Question) PlugNext(box.atMs, 1000);
    };
  }

  std::vector<std::shared_ptr<sim::Bootloader>> plugged_;

 private:
  void PlugNext(std::uint64_t atMs, std::uint64_t delayMs) {
    // The current device goes at atMs and the next comes delayMs later. An error at 5000 with a
    // delay of 3000 means unplugged at 5000 and plugged in at 8000. After the last device the port
    // is left empty.
    if (!plugged_.empty()) sim.UnplugDeviceAt(Ms(atMs));
    if (plugged_.size() == devices_.size()) return;
    // The number plugged in so far is also the index of the next device, and it is read before the
    // new one is added.
    plugged_.push_back(std::make_shared<sim::Bootloader>(devices_[plugged_.size()]));
    sim.PlugDeviceAt(plugged_.back(), Ms(atMs + delayMs));
  }

  std::vector<sim::BootloaderConfig> devices_;
  bool errorShown_ = false;
};

TEST_F(RecordedSessions, EverySessionWithADeviceLeavesItsLine) {
  // The five devices take different ways through a session: a refused image record, no fitting
  // image, already up to date, an update through the bridge pass, and a plain update. Their order
  // is that of the expected rows.
  sim::BootloaderConfig failing = Device(0x0251, 0x0230, 0x0100);
  failing.failRecord = 7;
  failing.X = 12;
  sim::BootloaderConfig unsupported = Device(0x0241, 0x0204, 0x0100);
  unsupported.X = 12;
  unsupported.Y = 345;
  sim::BootloaderConfig bridged = Device(0x0231, 0x0204, 0x0100);
  bridged.bridge = std::make_shared<sim::BootloaderConfig>(Device(0x0251, 0x0230, 0x0100));
  PlugInTurn({failing, unsupported, Device(0x0231, 0x0204, 0x01BF), bridged,
              Device(0x0231, 0x0204, 0x0100)});
  hooks.answers = {MessageBoxAnswer::Yes};  // after the bridged unit; No after the last

  const TemporaryFolder folder;
  const fs::path file = folder.Path() / "state" / "korvel" / "updates.csv";
  SessionsHeard heard;
  UpdateRecord record(file.string(), &heard);
  // Installed before the worker starts and removed after it returns, as record and heard are
  // locals that must not be called once the test is over.
  InstallSessionObserver(&record);
  const auto before = system_clock::now();
  EXPECT_EQ(WorkerMain(nullptr), 0);
  const auto after = system_clock::now();
  InstallSessionObserver(nullptr);

  EXPECT_EQ(plugged_.back()->CheckFlash(BuiltInCatalogue()), sim::FlashCheck::Match);
  const std::vector<Row> rows = ParseCsv(Contents(file));
  // The header and one line for each of the five devices.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], HeaderRow());
  // From the version to the bridge pass; the time and the duration are checked apart.
  const Row expected[] = {
      {KORVEL_VERSION, "A9XK2Q7B", "12", "1", "0251", "0230", "0100", "ORKEMAL_EN ver. 01.20",
       "201", "an image record failed", "", "no"},
      {KORVEL_VERSION, "A9XK2Q7B", "12", "345", "0241", "0204", "0100", "", "121", "no image fits",
       "", "no"},
      {KORVEL_VERSION, "A9XK2Q7B", "1", "1", "0231", "0204", "01BF", "SOLVAN_EN ver. 01.85", "122",
       "up to date", "", "no"},
      // The level at the end is read before the final record raises it.
      {KORVEL_VERSION, "A9XK2Q7B", "1", "1", "0231", "0204", "0100", "SOLVAN_EN ver. 01.85", "0",
       "done", "0100", "yes"},
      {KORVEL_VERSION, "A9XK2Q7B", "1", "1", "0231", "0204", "0100", "SOLVAN_EN ver. 01.85", "0",
       "done", "0100", "no"},
  };
  ASSERT_EQ(heard.facts_.size(), std::size(expected)) << "the record hands every session on";
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  std::set<std::string> recordIds;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 1));
    const Row& row = rows[i + 1];
    ASSERT_EQ(row.size(), HeaderRow().size());
    EXPECT_EQ(Row(row.begin() + 1, row.begin() + 13), expected[i]);
    EXPECT_TRUE(std::regex_match(row[0], utc)) << row[0];
    // The times have a fixed width with the largest unit first, so comparing them as text orders
    // them by time. Both bounds are cut to the second like the row's own time, so a session within
    // the same second passes.
    EXPECT_GE(row[0], FormatUtcTime(before));
    EXPECT_LE(row[0], FormatUtcTime(after));
    EXPECT_EQ(row[13], std::to_string(heard.facts_[i].durationMs));
    EXPECT_EQ(row[14], ThisStationName());
    EXPECT_TRUE(std::regex_match(row[15], std::regex("[0-9a-f]{32}"))) << row[15];
    recordIds.insert(row[15]);
  }
  // The link health of each session, by its columns' names: a device without a bridge leaves
  // the bridge request's three attempts unanswered; fail-record=7 refuses all five attempts.
  const auto column = [](const Row& row, const std::string& name) {
    // Columns are found by name, so the table below does not depend on their order. An unknown
    // name gives a text that matches no expected value and says what was missing.
    const auto at = std::find(HeaderRow().begin(), HeaderRow().end(), name);
    return at == HeaderRow().end() ? "no column " + name : row.at(at - HeaderRow().begin());
  };
  // Each list has one value per session, in the order of the rows. The failing device gives 5 bad
  // replies but 4 retries, as the first attempt is not a retry.
  const struct {
    const char* name;
    std::vector<std::string> values;
  } link[] = {
      {"identity_exchanges", {"2", "2", "2", "5", "3"}},
      {"bridge_missing_replies", {"3", "3", "3", "0", "3"}},
      {"record_bad_replies", {"5", "0", "0", "0", "0"}},
      {"record_retries", {"4", "0", "0", "0", "0"}},
      {"deferred_record_exchanges", {"0", "0", "0", "2", "1"}},
  };
  for (const auto& c : link) {
    std::vector<std::string> values;
    for (std::size_t i = 1; i < rows.size(); ++i) values.push_back(column(rows[i], c.name));
    EXPECT_EQ(values, c.values) << c.name;
  }
  EXPECT_EQ(recordIds.size(), std::size(expected)) << "every line has a record_id of its own";
}

TEST_F(RecordedSessions, ARecordThatCannotBeWrittenIsToldOnceAndTheUpdatesGoOn) {
  const TemporaryFolder folder;
  // A plain file where the path needs a folder makes the append fail for any user, root included,
  // with "Not a directory".
  WriteFile(folder.Path() / "station", "a file where the folder should be");
  const fs::path file = folder.Path() / "station" / "updates.csv";
  PlugInTurn({Device(0x0231, 0x0204, 0x0100), Device(0x0251, 0x0230, 0x0100)});
  hooks.answers = {MessageBoxAnswer::Yes};
  SessionsHeard heard;
  UpdateRecord record(file.string(), &heard);
  InstallSessionObserver(&record);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(WorkerMain(nullptr), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  InstallSessionObserver(nullptr);

  // Two sessions fail to be recorded, yet the whole of stderr must equal this one line, so a
  // second message would fail the test.
  EXPECT_EQ(said,
            "korvel: cannot write the update record " + file.string() + ": Not a directory\n");
  ASSERT_EQ(plugged_.size(), 2u);
  for (const auto& device : plugged_) {
    EXPECT_EQ(device->CheckFlash(BuiltInCatalogue()), sim::FlashCheck::Match);
  }
  // The observer behind the record still hears both sessions although neither could be written.
  EXPECT_EQ(heard.facts_.size(), 2u);
  EXPECT_EQ(hooks.exits, 1);
}

}  // namespace
}  // namespace korvel
