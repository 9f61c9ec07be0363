// The mark beside the record file that remembers how far its lines are in the database:
// FILE.sent, a few bytes rewritten after each line the database took or refused. It is also the
// senders' lock, so that the stations and programs sharing one record file send each line once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "record/path_string.h"

namespace korvel {

struct SentPlace {
  std::string destination;  // which database and table the lines went to
  std::uint64_t start = 0;  // where the last line passed starts in the record file
  std::string recordId;     // that line's record_id
  // The last line the table took or had already, which a later pass looks for there: the
  // last line passed unless the table refused it. checkId "" when there is none yet.
  std::uint64_t checkStart = 0;
  std::string checkId;
};

class SentMark {
 public:
  // Opens, or makes for its owner alone, the mark of `recordFile` and waits for its lock,
  // which others hold for one pass of sending, `patience` at most.
  SentMark(const PathString& recordFile, std::chrono::milliseconds patience);
  ~SentMark();
  SentMark(const SentMark&) = delete;
  SentMark& operator=(const SentMark&) = delete;

  // "" when the mark is open and locked, else why not.
  const std::string& Failure() const { return failure_; }
  // Another sender held the lock all the time this one waited.
  bool Busy() const { return busy_; }
  // What the mark holds; false when it holds nothing readable, as when new or cut short.
  bool Read(SentPlace* place);
  // Replaces what it holds, on the disk before it returns: "" or why it could not.
  std::string Write(const SentPlace& place);

 private:
  std::string failure_;
  bool busy_ = false;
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
