// The mark beside the record file that remembers how far its lines are in the database:
// FILE.sent, a few bytes rewritten after each confirmed insert. It is also the senders' lock,
// so that the stations and programs sharing one record file send each line once.
#pragma once

#include <cstdint>
#include <string>

#include "record/path_string.h"

namespace korvel {

struct SentPlace {
  std::string destination;  // which database and table the lines went to
  std::uint64_t start = 0;  // where the last line sent starts in the record file
  std::string recordId;     // that line's record_id
};

class SentMark {
 public:
  // Opens, or makes for its owner alone, the mark of `recordFile` and waits for its lock,
  // which others hold for one pass of sending at most.
  explicit SentMark(const PathString& recordFile);
  ~SentMark();
  SentMark(const SentMark&) = delete;
  SentMark& operator=(const SentMark&) = delete;

  // "" when the mark is open and locked, else why not.
  const std::string& Failure() const { return failure_; }
  // What the mark holds; false when it holds nothing readable, as when new or cut short.
  bool Read(SentPlace* place);
  // Replaces what it holds, on the disk before it returns: "" or why it could not.
  std::string Write(const SentPlace& place);

 private:
  std::string failure_;
#ifdef _WIN32
  void* handle_;
#else
  int descriptor_;
#endif
};

// The name of the mark of `recordFile`.
PathString SentMarkFile(const PathString& recordFile);

// The mark's text of `place`, and `place` from such a text; false when it is none.
std::string SentPlaceText(const SentPlace& place);
bool ParseSentPlace(const std::string& text, SentPlace* place);

}  // namespace korvel
