#include "program_end/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "session/session_facts.h"

namespace korvel {

void ProgramEnd::StopUpdate() {
  driver_.CloseForExit();
  driver_.AwaitHold(&SessionEndUntold);
}

void ProgramEnd::End(int status, const std::string& note, bool stopped) {
  if (stopped) stopping_ = true;
  ending_.lock();  // never given back
  if (stopped) {
    StopUpdate();
  } else {
    driver_.CloseForExit();
  }
  if (RecordSender* sender = sender_) sender->AwaitSent(kRecordSendPatience);
  if (endOutput_ != nullptr) endOutput_();
  if (const char* line = stopped ? StoppedUpdateLine() : nullptr) {
    std::fprintf(stderr, "%s\n", line);
  }
  std::fputs(note.c_str(), stderr);
  // stderr alone: every other output is flushed as it is written, and a write that a terminal
  // on hold keeps from ending holds its stream's lock for good.
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace korvel
