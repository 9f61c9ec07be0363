// Reading the update record back: its times, its lines old and new, and the report's figures
// on the terminal and for a spreadsheet.
#include "report/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "record/record_line.h"
#include "record/record_reader.h"
#include "record_db/refused_lines.h"
#include "report/report_rows.h"
#include "report/report_summary.h"
#include "session/session.h"
#include "session/session_facts.h"

namespace korvel::report {
namespace {

// SinceTime accepts a bare day, taken as its midnight, or a time ending in Z, and checks the
// calendar: 29 February passes for 2024 and not for 2026. RecordTime refuses a bare day but takes
// a missing zone as UTC, converts offsets and drops fractions of a second.
TEST(ReportTimes, SinceTakesADayOrAUtcTimeAndTheRecordsTimesComeBackInUtc) {
  const struct {
    const char* text;
    const char* since;   // "" refused
    const char* record;  // "" refused
  } cases[] = {
      {"2026-03-01", "2026-03-01T00:00:00Z", ""},
      {"2026-03-01T07:08:09Z", "2026-03-01T07:08:09Z", "2026-03-01T07:08:09Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z", ""},
      {"2026-02-29", "", ""},
      {"2026-13-01", "", ""},
      {"2026-3-1", "", ""},
      {"2026-03-01T24:00:00Z", "", ""},
      {"2026-03-01T07:08:09", "", "2026-03-01T07:08:09Z"},
      {"2026-03-01 07:08:09+00", "", "2026-03-01T07:08:09Z"},
      // Offsets carry the day over, both ways.
      {"2026-03-01 01:08:09.123456+05:30", "", "2026-02-28T19:38:09Z"},
      {"2026-12-31 23:30:00 -01:00", "", "2027-01-01T00:30:00Z"},
      {"2026-03-01T07:08:09+0100", "", "2026-03-01T06:08:09Z"},
      {"2026-03-01T07:08:09Zulu", "", ""},
      {"2026-03-01T07:08:09+1", "", ""},
      {"yesterday", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // value_or turns a refusal into the empty string the table uses for it.
    EXPECT_EQ(SinceTime(c.text).value_or(""), c.since) << c.text;
    EXPECT_EQ(RecordTime(c.text).value_or(""), c.record) << c.text;
  }
}

// Lines written before the station and the record_id were kept, a header again where a
// newer program went on with the file, newer lines, a line cut short and one whose time is
// no time.
constexpr char kRecord[] =
    "time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,bridge_pass,"
    "duration_ms\r\n"
    "2026-01-05T08:00:00Z,1.1,FT1A,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,0,done,0185,no,40000\r\n"
    "2026-01-05T09:00:00Z,1.1,FT1A,3,1,0100,0200,0185,SOLVAN_EN ver. 01.85,122,up to date,,no,"
    "1000\r\n"
    "2026-01-06T09:00:00Z,1.1,,,,,,,,1,\"no device found, or the final record found no echo\",,"
    "no,3000\r\n"
    "time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,bridge_pass,"
    "duration_ms,station,record_id\r\n"
    "2026-02-01T10:00:00Z,1.2,FT9Z,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,201,an image record "
    "failed,,yes,12000,pc1,id1\r\n"
    "2026-02-02T10:00:00Z,1.2,FT9Z,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,0,done,0185,yes,"
    "50000,pc1,id2\r\n"
    "2026-02-03T10:00:00Z,1.2,FT9Z,3,1\r\n"
    "someday,1.2,FT9Z,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,0,done,0185,yes,1,pc1,id3\r\n"
    "2026-02-04T10:00:00Z,1.2,FT9Z,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,131,stopped in the "
    "final record,0100,yes,30000,pc2,id4";  // the last line without its end

TEST(ReportRows, OlderAndNewerLinesCountHeadersArePassedOverAndBrokenLinesSkipped) {
  // An empty second argument sets no limit. Skipped are the line cut after five fields and the one
  // dated someday; the two headers count neither as rows nor as skipped.
  const RecordRows all = RowsOfRecordText(kRecord, "");
  EXPECT_EQ(all.skipped, 2u);
  std::vector<std::string> times;
  for (const UpdateRow& row : all.rows) times.push_back(row.time);
  EXPECT_EQ(times, (std::vector<std::string>{"2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z",
                                             "2026-01-06T09:00:00Z", "2026-02-01T10:00:00Z",
                                             "2026-02-02T10:00:00Z", "2026-02-04T10:00:00Z"}));
  EXPECT_EQ(all.rows[2].resultMeaning, "no device found, or the final record found no echo");
  EXPECT_EQ(all.rows[5].image, "SOLVAN_EN ver. 01.85");
  EXPECT_EQ(all.rows[5].durationMs, 30000u);

  // From the second on: a line at that very second counts, the one before does not.
  const RecordRows since = RowsOfRecordText(kRecord, *SinceTime("2026-02-01T10:00:00Z"));
  // The cut line of 3 February drops out here too, which leaves 1, 2 and 4 February.
  ASSERT_EQ(since.rows.size(), 3u);
  EXPECT_EQ(since.rows[0].time, "2026-02-01T10:00:00Z");
}

// What the updater writes is what the report reads, whatever the columns come to.
TEST(ReportRows, ALineAsTheUpdaterWritesItIsReadBack) {
  SessionFacts facts;
  std::strcpy(facts.adapterSerial, "FT1A");
  std::strcpy(facts.image, "SOLVAN_EN ver. 01.85");
  facts.result = kSessionUpToDate;
  facts.durationMs = 1234;
  std::strcpy(facts.recordId, NewRecordId().c_str());
  // sys_days counts in UTC, so seven hours after midnight must come back as 07:00:00Z whatever the
  // machine's time zone.
  const auto end = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{7};
  // Header and line are joined with nothing between, so the line break has to come from one of
  // them; without it the row would be lost in the header.
  const RecordRows read =
      RowsOfRecordText(std::string(kRecordHeader) + FormatRecordLine(facts, end, "pc1"), "");
  EXPECT_EQ(read.skipped, 0u);
  ASSERT_EQ(read.rows.size(), 1u);
  const UpdateRow& row = read.rows[0];
  EXPECT_EQ(row.time, "2026-03-01T07:00:00Z");
  EXPECT_EQ(row.adapterSerial, "FT1A");
  EXPECT_EQ(row.image, "SOLVAN_EN ver. 01.85");
  EXPECT_EQ(row.result, kSessionUpToDate);
  EXPECT_EQ(row.durationMs, 1234u);
}

TEST(ReportSummary, CountsEachImageAndResultAndFailsWhatIsNeitherDoneNorUpToDate) {
  const Summary summary = Summarize(RowsOfRecordText(kRecord, "").rows);
  EXPECT_EQ(summary.updates, 6u);
  EXPECT_EQ(summary.first, "2026-01-05T08:00:00Z");
  EXPECT_EQ(summary.last, "2026-02-04T10:00:00Z");
  std::vector<std::string> results;
  for (const Summary::ResultCount& count : summary.results) {
    results.push_back(count.image + "|" + std::to_string(count.result) + "|" + count.meaning + "|" +
                      std::to_string(count.updates));
  }
  // The meaning is this program's for the result; the line's own words only when it knows none.
  EXPECT_EQ(results,
            (std::vector<std::string>{
                "|1|no device found, or the final record found no echo|1",
                "SOLVAN_EN ver. 01.85|0|done|2",
                "SOLVAN_EN ver. 01.85|122|up to date|1",
                "SOLVAN_EN ver. 01.85|131|stopped in the final record: whether the device holds "
                "its image is unknown|1",
                "SOLVAN_EN ver. 01.85|201|an image record failed|1",
            }));
  // By the categories the board of the stations and its totals count: the final record
  // stopped is interrupted, no failure.
  using Counts = std::array<std::size_t, kSessionCategoryCount>;
  std::vector<std::string> adapters;
  std::vector<Counts> categories;
  for (const Summary::AdapterCounts& adapter : summary.adapters) {
    adapters.push_back(adapter.serial + "|" + std::to_string(adapter.updates));
    categories.push_back(adapter.byCategory);
  }
  EXPECT_EQ(adapters, (std::vector<std::string>{"|1", "FT1A|2", "FT9Z|3"}));
  EXPECT_EQ(categories, (std::vector<Counts>{{0, 0, 1, 0, 0}, {1, 1, 0, 0, 0}, {1, 0, 1, 1, 0}}));
}

// A failure whose adapter was pulled out keeps those words, apart from the others of its result;
// a line written before they were said, with the older columns, reads as its result.
TEST(ReportSummary, AFailureThatLostItsAdapterKeepsItsWordsAndOlderLinesTheirs) {
  SessionFacts facts;
  facts.deviceFound = true;
  facts.result = kSessionRecordFailed;
  std::snprintf(facts.adapterSerial, sizeof facts.adapterSerial, "%s", "FT1A");
  std::snprintf(facts.image, sizeof facts.image, "%s", "SOLVAN_EN ver. 01.85");
  facts.adapterLost = true;
  const std::string lost = FormatRecordLine(facts, {}, "pc1");
  facts.adapterLost = false;
  const std::string kept = FormatRecordLine(facts, {}, "pc1");
  const std::string older =
      "2026-01-05T08:00:00Z,1.1,FT1A,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,201,an image record "
      "failed,,no,40000\r\n";
  const RecordRows read = RowsOfRecordText(std::string(kRecordHeader) + lost + kept + older, "");
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.skipped, 0u);
  EXPECT_EQ(read.rows[0].resultMeaning, "an image record failed: the adapter was pulled out");

  const Summary summary = Summarize(read.rows);
  std::vector<std::string> results;
  for (const Summary::ResultCount& count : summary.results) {
    results.push_back(std::to_string(count.result) + "|" + count.meaning + "|" +
                      std::to_string(count.updates));
  }
  EXPECT_EQ(results,
            (std::vector<std::string>{"201|an image record failed|2",
                                      "201|an image record failed: the adapter was pulled out|1"}));
  ASSERT_EQ(summary.adapters.size(), 1u);
  EXPECT_EQ(summary.adapters[0].byCategory[static_cast<std::size_t>(SessionCategory::Failed)], 3u);
  const std::string table = FormatCsvTable(read.rows);
  EXPECT_NE(table.find(",201,an image record failed: the adapter was pulled out,1,1,"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(",201,an image record failed,2,2,"), std::string::npos) << table;
}

// Durations are kept in four bytes: one that needs more still takes its place among the others.
TEST(ReportSummary, DurationsOfFortyNineDaysAndMoreKeepTheirPlaceInTheMedian) {
  std::vector<UpdateRow> rows;
  for (const std::uint64_t ms : {5ull, 1ull << 33, 3ull, (1ull << 32) + 1, 1ull << 32}) {
    rows.push_back({"2026-01-01T00:00:00Z", "FT1A", "IMG", 0, "done", ms});
  }
  EXPECT_EQ(Summarize(rows).medianMs, 1ull << 32);
  rows.pop_back();
  EXPECT_EQ(Summarize(rows).medianMs, 5u);
  EXPECT_NE(FormatCsvTable(rows).find(",4,0,5,"), std::string::npos) << FormatCsvTable(rows);
}

// A median is a duration that was measured, in whole milliseconds: of an even count the lower of
// the two in the middle, in the summary, its text and the CSV table alike.
TEST(ReportSummary, TheMedianOfAnEvenCountIsTheLowerOfTheTwoInTheMiddle) {
  // Out of order, with an outlier that a mean would follow; an even count in each.
  std::vector<UpdateRow> rows;
  for (const std::uint64_t ms : {9000000, 2000, 1000, 4001}) {
    rows.push_back({"2026-01-01T00:00:00Z", "FT1A", "IMG", 0, "done", ms});
  }
  rows.push_back({"2026-01-01T00:00:01Z", "FT1A", "OTHER", 0, "done", 7});
  rows.push_back({"2026-01-01T00:00:02Z", "FT1A", "OTHER", 0, "done", 9});
  const Summary summary = Summarize(rows);
  EXPECT_EQ(summary.medianMs, 1000u);  // of 7, 9, 1000, 2000, 4001 and 9000000
  ASSERT_EQ(summary.durations.size(), 2u);
  EXPECT_EQ(summary.durations[0].image, "IMG");
  EXPECT_EQ(summary.durations[0].medianMs, 2000u);
  EXPECT_EQ(summary.durations[1].medianMs, 7u);
  const std::string text = FormatSummary(summary, "updates.csv", "", 0);
  EXPECT_NE(text.find("(every image)        6   1.0 s"), std::string::npos) << text;
  const std::string table = FormatCsvTable(rows);
  EXPECT_NE(table.find(",IMG,0,done,4,0,2000,"), std::string::npos) << table;
  EXPECT_NE(table.find(",OTHER,0,done,2,0,7,"), std::string::npos) << table;
}

TEST(ReportCsv, OneRowPerAdapterImageAndResultWhereAFormulaStaysText) {
  std::vector<UpdateRow> rows = RowsOfRecordText(kRecord, "").rows;
  rows.push_back({"2026-03-01T00:00:00Z", "FT9Z", "=HYPERLINK(\"x\",\"y\")", 7, "", 500});
  rows.push_back({"2026-03-02T00:00:00Z", "-1", "IMG", 7, "", 700});
  rows.push_back({"2026-03-03T00:00:00Z", "-1", "IMG", 150, "a result of a later version", 1});
  const std::string table = FormatCsvTable(rows);
  std::vector<std::vector<std::string>> read;
  for (const RecordEntry& entry : ReadRecordEntries(table, 0)) read.push_back(entry.fields);
  ASSERT_EQ(read.size(), 10u) << table;
  EXPECT_EQ(read[0], (std::vector<std::string>{
                         "adapter_serial", "image", "result", "result_meaning", "updates", "failed",
                         "median_duration_ms", "first_time", "last_time", "category"}));
  EXPECT_EQ(read[1], (std::vector<std::string>{
                         "", "", "1", "no device found, or the final record found no echo", "1",
                         "1", "3000", "2026-01-06T09:00:00Z", "2026-01-06T09:00:00Z", "failed"}));
  EXPECT_EQ(read[2][0], "-1");  // the serial number, read back as it was
  EXPECT_EQ(read[2][3], "identity not read");
  EXPECT_EQ(read[3][3], "a result of a later version");  // one this program has no words for
  EXPECT_EQ(read[4], (std::vector<std::string>{"FT1A", "SOLVAN_EN ver. 01.85", "0", "done", "1",
                                               "0", "40000", "2026-01-05T08:00:00Z",
                                               "2026-01-05T08:00:00Z", "done"}));
  EXPECT_EQ(read[6][1], "=HYPERLINK(\"x\",\"y\")");
  // What a spreadsheet sees: text after an apostrophe, never a formula or a number.
  EXPECT_NE(table.find("\n'-1,IMG,"), std::string::npos) << table;
  EXPECT_NE(table.find(",\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\","), std::string::npos) << table;
}

TEST(ReportTerminal, AlignedTablesWithinEightyColumnsAndNoControlCharacterFromTheRecord) {
  std::vector<UpdateRow> rows = RowsOfRecordText(kRecord, "").rows;
  rows.push_back({"2026-03-01T00:00:00Z", "FT\x1b[2J", "A rather long image name, ver. 01.85 beta",
                  7, "", 500});
  const std::string text = FormatSummary(Summarize(rows), "/var/updates.csv", "", 2);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
  }
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << line;
  }
  const auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Period:  2026-01-05T08:00:00Z to 2026-03-01T00:00:00Z")) << text;
  EXPECT_TRUE(has("Lines:   7 updates; 2 lines skipped: neither a header nor a line of the record"))
      << text;
  // The numbers right under their titles; a long name runs on and its figures follow below;
  // a long meaning wraps under its column.
  EXPECT_TRUE(has("  image                           result  updates  meaning")) << text;
  EXPECT_TRUE(has("  SOLVAN_EN ver. 01.85                 0        2  done")) << text;
  EXPECT_TRUE(has("  A rather long image name, ver. 01.85 beta")) << text;
  EXPECT_TRUE(has("                                       7        1  identity not read")) << text;
  EXPECT_TRUE(
      has("                                     131        1  stopped in the final record:"))
      << text;
  EXPECT_TRUE(
      has("                                                   whether the device holds its"))
      << text;
  // Each adapter's updates by category, the share of each; the final record stopped is no
  // failure but an interruption.
  EXPECT_TRUE(has("  FT?[2J     failed             1  100.0 %")) << text;
  EXPECT_TRUE(has("  FT9Z       done               1   33.3 %")) << text;
  EXPECT_TRUE(has("             failed             1   33.3 %")) << text;
  EXPECT_TRUE(has("             interrupted        1   33.3 %")) << text;
  EXPECT_TRUE(has("  (every image)                         7  12.0 s")) << text;

  EXPECT_EQ(FormatSummary(Summarize({}), "/var/updates.csv", "2026-04-01T00:00:00Z", 0),
            "No updates recorded since 2026-04-01T00:00:00Z in /var/updates.csv.\n");
}

// A record file of the test's own, removed afterwards.
class ReportFile : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }

  ReportOutput Report(const std::string& since, bool csv) const {
    ReportRequest request;
    request.record.file = path_;
    request.since = since;
    request.csv = csv;
    return RunReport(request);
  }

  const std::string path_ = ::testing::TempDir() + "korvel-report-" + std::to_string(getpid()) +
                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                            ".csv";
};

// The file is read a piece at a time, and counts as its whole text did: with LF or CR LF, a
// last line without its end or with a CR alone at the end, one whose quotes never close.
TEST_F(ReportFile, AFileReportsAsItsWholeText) {
  std::string lf = kRecord;
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  const std::string texts[] = {kRecord, lf, std::string(kRecord) + "\r\n",
                               std::string(kRecord) + "\r", std::string(kRecord) + "\r\n\"a,\r\n"};
  for (const std::string& text : texts) {
    std::ofstream(path_, std::ios::binary) << text;
    for (const std::string since : {"", "2026-02-01T10:00:00Z"}) {
      SCOPED_TRACE(::testing::PrintToString(text.substr(text.size() - 12)) + " since " + since);
      const RecordRows rows = RowsOfRecordText(text, since);
      const ReportOutput summary = Report(since, false);
      EXPECT_EQ(summary.status, 0);
      EXPECT_EQ(summary.out, FormatSummary(Summarize(rows.rows), path_, since, rows.skipped));
      EXPECT_EQ(Report(since, true).out, FormatCsvTable(rows.rows));
    }
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVEL_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_SANITIZED
#endif

// The most memory this process has held since `reset`, in KiB; -1 when Linux tells none.
long PeakKb(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Only the figures stay: a file of 100,000 lines (24 MB) takes a report a few megabytes more,
// where its text alone would take more than the file.
TEST_F(ReportFile, LinesTheDatabaseRefusedAreCountedFromTheirList) {
  std::ofstream(path_, std::ios::binary) << kRecord;
  const std::string refused = path_ + ".refused";
  ASSERT_EQ(AddRefusedLine(path_, {"d", 0, "id-1", "23514", "check"}), "");
  ASSERT_EQ(AddRefusedLine(path_, {"d", 90, "id-2", "23502", "not null"}), "");
  const std::string note = "2 lines of the file refused by the database, listed in " + refused +
                           "; korvel-cli --send-record tries them again\n";
  const ReportOutput summary = Report("", false);
  EXPECT_TRUE(summary.out.ends_with("\n\nRefused: " + note)) << summary.out;
  const ReportOutput table = Report("", true);
  EXPECT_TRUE(table.note.ends_with("\nkorvel-cli: " + note)) << table.note;
  std::remove(refused.c_str());
}

TEST_F(ReportFile, AHundredThousandLinesTakeAFewMegabytes) {
#ifdef KORVEL_SANITIZED
  GTEST_SKIP() << "a sanitizer keeps freed memory for its checks";
#endif
  {
    // Every adapter, image and result together, and so over again.
    std::vector<std::string> lines;
    SessionFacts facts;
    std::strcpy(facts.recordId, NewRecordId().c_str());
    const char* const images[] = {"SOLVAN_EN ver. 01.85", "ORKEMAL_EN ver. 01.20", ""};
    const int results[] = {kSessionDone, kSessionUpToDate, kSessionRecordFailed, kSessionNoDevice};
    const auto start = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
    for (int i = 0; i < 120; ++i) {
      std::snprintf(facts.adapterSerial, sizeof facts.adapterSerial, "FT%02d", i % 40);
      std::strcpy(facts.image, images[i % 3]);
      facts.result = results[i % 4];
      facts.durationMs = 1000 + static_cast<std::uint64_t>(i * 37);
      facts.link[RequestKind::Record].exchanges = static_cast<std::uint32_t>(i * 3);
      lines.push_back(FormatRecordLine(facts, start + std::chrono::seconds(30 * i), "bench-3"));
    }
    std::ofstream out(path_, std::ios::binary);
    out << kRecordHeader;
    for (int i = 0; i < 100000; ++i) out << lines[i % lines.size()];
  }
  for (const bool csv : {false, true}) {
    const long before = PeakKb(true);
    ASSERT_GT(before, 0);
    const ReportOutput report = Report("", csv);
    EXPECT_LT(PeakKb(false) - before, 16 * 1024) << (csv ? "--csv" : "the summary");
    EXPECT_NE(report.out.find(csv ? "\nFT00,SOLVAN_EN ver. 01.85,0,done,834,0,"
                                  : "\nLines:   100000 updates\n"),
              std::string::npos)
        << report.out;
  }
}

}  // namespace
}  // namespace korvel::report
