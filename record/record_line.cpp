#include "record/record_line.h"

#include <cstdio>
#include <iterator>

namespace korvel {
namespace {

std::string Decimal(std::uint32_t value) {
  return std::to_string(value);
}

// Pads to at least four digits but never cuts: 0x1F gives 001F, 0x12345 gives 12345.
std::string FourHexDigits(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

namespace {

// Text that a spreadsheet runs as a formula, or that starts as such text after CsvField's
// apostrophe would: apostrophes, then one of kFormulaStarts.
bool NeedsEscape(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos &&
         kFormulaStarts.find(text[first]) != std::string_view::npos;
}

// A NUL ends text for the C APIs a field passes through on its way into a database: it would
// cut the field there. Read or written, it becomes U+FFFD, so the file and the table agree.
std::string WithoutNul(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      kept += "\xef\xbf\xbd";
    } else {
      kept += c;
    }
  }
  return kept;
}

std::string HeaderText() {
  std::string header;
  for (const std::string_view column : kRecordColumns) {
    if (!header.empty()) header += ',';
    header += column;
  }
  return header.append(kRecordLineEnd);
}

}  // namespace

// The view points into a function-local static string, which stays alive after the lambda returns.
const std::string_view kRecordHeader = [] {
  static const std::string header = HeaderText();
  return std::string_view(header);
}();

std::string CsvField(std::string_view text) {
  // A spreadsheet takes such a field for a formula; the apostrophe makes it text.
  const bool formula = NeedsEscape(text);
  std::string field(formula ? "'" : "");
  field.append(WithoutNul(text));
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string FieldText(std::string_view unquoted) {
  const bool escaped = !unquoted.empty() && unquoted[0] == '\'' && NeedsEscape(unquoted);
  return WithoutNul(escaped ? unquoted.substr(1) : unquoted);
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970, so the time of day stays within 00:00:00 and
  // 23:59:59; 12:00:00.9 is written as 12:00:00.
  const auto second = floor<seconds>(time);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string FormatRecordLine(const SessionFacts& facts, std::chrono::system_clock::time_point end,
                             std::string_view station) {
  const DeviceIdentity& identity = facts.firstIdentity;
  const bool read = facts.identityRead;
  const std::string fields[] = {
      FormatUtcTime(end),
      KORVEL_VERSION,
      facts.adapterSerial,
      read ? Decimal(identity.X) : "",
      read ? Decimal(identity.Y) : "",
      read ? FourHexDigits(identity.H) : "",
      read ? FourHexDigits(identity.B) : "",
      read ? FourHexDigits(identity.S) : "",
      facts.image,
      std::to_string(facts.result),
      DescribeSessionEnd(facts),
      facts.finalIdentityRead ? FourHexDigits(facts.finalLevel) : "",
      facts.bridgePass ? "yes" : "no",
      Decimal(facts.durationMs),
      std::string(station),
      facts.recordId,
  };
  static_assert(std::size(fields) == kSessionColumns.size());
  std::string line;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  // In the order of kLinkColumnNames.
  for (const RequestCounts& counts : facts.link.kinds) {
    for (const LinkCounter& counter : kLinkCounters) line += ',' + Decimal(counts.*counter.member);
  }
  return line += kRecordLineEnd;
}

}  // namespace korvel
