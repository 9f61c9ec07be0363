#include "record_db/sent_mark.h"

#include <sstream>

namespace korvel {
namespace {

constexpr char kMarkFormat[] = "korvel-sent 1";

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
         "\n" + place.recordId + "\n";
}

bool ParseSentPlace(const std::string& text, SentPlace* place) {
  std::istringstream lines(text);
  std::string format, start, end;
  SentPlace read;
  if (!std::getline(lines, format) || format != kMarkFormat ||
      !std::getline(lines, read.destination) || !std::getline(lines, start) ||
      !std::getline(lines, read.recordId) || read.recordId.empty() || std::getline(lines, end) ||
      start.empty() || start.find_first_not_of("0123456789") != std::string::npos ||
      start.size() > 19) {
    return false;
  }
  read.start = std::stoull(start);
  *place = std::move(read);
  return true;
}

}  // namespace korvel
