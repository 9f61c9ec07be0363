#include "record/record_line.h"

#include <cstdio>
#include <iterator>

namespace korvel {
namespace {

std::string Decimal(std::uint32_t value) {
  return std::to_string(value);
}

std::string FourHexDigits(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

const std::string_view kRecordHeader =
    "time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,bridge_pass,"
    "duration_ms\r\n";

std::string CsvField(std::string_view text) {
  // A spreadsheet takes such a field for a formula; the apostrophe makes it text.
  const bool formula = !text.empty() && kFormulaStarts.find(text[0]) != std::string_view::npos;
  std::string field(formula ? "'" : "");
  field.append(text);
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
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

std::string FormatRecordLine(const SessionFacts& facts, std::chrono::system_clock::time_point end) {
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
      DescribeSessionResult(facts.result),
      facts.finalIdentityRead ? FourHexDigits(facts.finalLevel) : "",
      facts.bridgePass ? "yes" : "no",
      Decimal(facts.durationMs),
  };
  std::string line;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line += kRecordLineEnd;
}

}  // namespace korvel
