#include "cli/terminal_hooks.h"

#include <cctype>
#include <cstring>

#include "cli/console.h"
#include "session/programming.h"
#include "status/status_log.h"

namespace korvel::cli {
namespace {

constexpr std::chrono::milliseconds kEndOutputPatience{200};

// Writes and flushes; false when not all of it went out.
bool WriteAll(std::FILE* out, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fflush(out) == 0 && written;
}

}  // namespace

TerminalHooks::TerminalHooks(AnotherDevice another, std::FILE* out, bool outIsTerminal,
                             std::FILE* in, bool inIsTerminal, EventStream* events)
    : another_(another),
      out_(out),
      outIsTerminal_(outIsTerminal),
      in_(in),
      inIsTerminal_(inIsTerminal),
      events_(events),
      changes_(statusLog.State()) {}

void TerminalHooks::RequestRepaint() {
  const StatusLogChange change = changes_.Next(statusLog.State());
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start_)
                         .count();
  if (events_ != nullptr) {
    events_->StatusLogChanged(change, nowMs);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (outIsTerminal_) {
    view_.SetWidth(TerminalWidth(out_));
    Write(lock, view_.Show(change, programmingProgress, nowMs));
  } else {
    WritePlain(lock, FormatStatusLogChange(change));
  }
}

MessageBoxAnswer TerminalHooks::ShowMessageBox(const char* text, const char* caption,
                                               MessageBoxKind kind) {
  const MessageBoxAnswer answer =
      kind == MessageBoxKind::Question ? Answer(text) : MessageBoxAnswer::Ok;
  if (events_ != nullptr) {
    events_->MessageBoxShown(text, caption, kind, answer);
    return answer;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!outIsTerminal_) {
    WritePlain(lock, FormatMessageBox(text, caption, kind, answer));
  } else if (kind == MessageBoxKind::Error) {
    view_.SetWidth(TerminalWidth(out_));
    Write(lock, view_.Box(caption, text));
  }
  return answer;
}

MessageBoxAnswer TerminalHooks::Answer(const char* question) {
  const char* given = nullptr;
  if (another_ == AnotherDevice::Yes) given = "yes (--another yes)";
  if (another_ == AnotherDevice::No) given = "no (--another no)";
  if (another_ == AnotherDevice::Ask && !inIsTerminal_) given = "no (no terminal to ask on)";
  if (given != nullptr) {
    if (outIsTerminal_) {
      std::unique_lock<std::mutex> lock(mutex_);
      Write(lock, view_.EndLine() + question + " " + given + "\n");
    }
    return another_ == AnotherDevice::Yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
  }
  // The prompt goes where the operator looks; with the output going elsewhere that is the
  // terminal behind stderr, and the plain lines stay one per change.
  const std::string prompt = std::string(question) + " [y/N] ";
  if (outIsTerminal_) {
    std::unique_lock<std::mutex> lock(mutex_);
    Write(lock, view_.Prompt(prompt));
  } else {
    std::fputs(prompt.c_str(), stderr);
  }
  // Read without the lock, so that the program can end meanwhile.
  const bool yes = ReadYes();
  if (outIsTerminal_) {
    std::unique_lock<std::mutex> lock(mutex_);
    view_.LineEnded();
  }
  return yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

// "y" or "yes" in any case; anything else, Enter alone and the end of the input mean No.
bool TerminalHooks::ReadYes() {
  char line[64];
  if (std::fgets(line, sizeof line, in_) == nullptr) {
    // No Enter ended the prompt's line.
    std::fputs("\n", outIsTerminal_ ? out_ : stderr);
    return false;
  }
  std::string answer(line);
  // The rest of a line too long for the buffer.
  while (answer.back() != '\n' && std::fgets(line, sizeof line, in_) != nullptr) {
    if (std::strchr(line, '\n') != nullptr) break;
  }
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) {
    answer.pop_back();
  }
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

void TerminalHooks::EndOutput() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A write that does not end (a terminal on hold) keeps the line open: the program ends
  // without waiting for it.
  if (written_.wait_for(lock, kEndOutputPatience, [this] { return !writing_; })) {
    WriteAll(out_, view_.EndLine());
  }
  ended_ = true;
}

void TerminalHooks::Write(std::unique_lock<std::mutex>& lock, const std::string& text) {
  if (ended_) return;
  writing_ = true;
  lock.unlock();
  const bool written = WriteAll(out_, text);
  lock.lock();
  writing_ = false;
  written_.notify_all();
  if (!written) outputGone_ = true;
}

void TerminalHooks::WritePlain(std::unique_lock<std::mutex>& lock, const std::string& line) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
  // Appended: GCC 12 at -O3 takes "[" + std::to_string(ms) for an overlapping copy
  // (-Wrestrict).
  Write(lock, std::string("[").append(std::to_string(ms)).append("] ").append(line).append("\n"));
}

}  // namespace korvel::cli
