// The sent mark on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

#include "record/record_file.h"
#include "record_db/sent_mark.h"

namespace korvel {
namespace {

std::string Reason(DWORD error) {
  char text[512] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  reason.erase(reason.find_last_not_of(" .\r\n") + 1);
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

SentMark::SentMark(const PathString& recordFile, std::chrono::milliseconds patience) {
  const PathString file = SentMarkFile(recordFile);
  handle_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    failure_ = "cannot open " + PathText(file) + ": " + Reason(GetLastError());
    return;
  }
  // A wait for the lock has no deadline of its own: asked again until the patience is spent.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED at = {};
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      failure_ = "cannot lock " + PathText(file) + ": " + Reason(error);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      busy_ = true;
      failure_ =
          "another program sending the lines of the same record file holds " + PathText(file);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SentMark::~SentMark() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool SentMark::Read(SentPlace* place) {
  char text[512];
  DWORD length = 0;
  OVERLAPPED at = {};
  if (!ReadFile(handle_, text, sizeof text, &length, &at) || length == 0) return false;
  return ParseSentPlace(std::string(text, length), place);
}

std::string SentMark::Write(const SentPlace& place) {
  const std::string text = SentPlaceText(place);
  DWORD written = 0;
  OVERLAPPED at = {};
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(text.size());
  if (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, &at) ||
      written != text.size() || !SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle_) || !FlushFileBuffers(handle_)) {
    return Reason(GetLastError());
  }
  return "";
}

}  // namespace korvel
