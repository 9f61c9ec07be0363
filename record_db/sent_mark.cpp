#include "record_db/sent_mark.h"

#include <sstream>

namespace korvel {
namespace {

// Version 1 had no check line: its last line passed is the one to look for.
constexpr char kMarkFormat[] = "korvel-sent 2";
constexpr char kFirstMarkFormat[] = "korvel-sent 1";

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 19 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

PathString SentMarkFile(const PathString& recordFile) {
#ifdef _WIN32
  return recordFile + L".sent";
#else
  return recordFile + ".sent";
#endif
}

std::string SentPlaceText(const SentPlace& place) {
  return std::string(kMarkFormat) + "\n" + place.destination + "\n" + std::to_string(place.start) +
         "\n" + place.recordId + "\n" + std::to_string(place.checkStart) + "\n" + place.checkId +
         "\n";
}

bool ParseSentPlace(const std::string& text, SentPlace* place) {
  std::istringstream lines(text);
  std::string format, start, checkStart, end;
  SentPlace read;
  if (!std::getline(lines, format) || (format != kMarkFormat && format != kFirstMarkFormat) ||
      !std::getline(lines, read.destination) || !std::getline(lines, start) ||
      !std::getline(lines, read.recordId) || read.recordId.empty() || !IsNumber(start)) {
    return false;
  }
  read.start = std::stoull(start);
  if (format == kFirstMarkFormat) {
    read.checkStart = read.start;
    read.checkId = read.recordId;
  } else if (!std::getline(lines, checkStart) || !IsNumber(checkStart) ||
             !std::getline(lines, read.checkId)) {
    return false;
  } else {
    read.checkStart = std::stoull(checkStart);
  }
  if (std::getline(lines, end)) return false;
  *place = std::move(read);
  return true;
}

}  // namespace korvel
