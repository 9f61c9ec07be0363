// The record file on Windows.
#include "record/record_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "record/append_only_file.h"

namespace korvel {
namespace {

// Without FILE_WRITE_DATA every write lands at the end of the file, whoever else appends;
// FILE_READ_DATA is for the last byte, FILE_READ_ATTRIBUTES for the size and the kind.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The reparse point itself is opened, not what it points to, and then refused: a link
// planted in a shared folder leads nowhere.
constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
// The lock is on a byte no file reaches, so that it keeps no one from reading or writing.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
// A station holds the lock for one line and its flush; another program that keeps it
// longer is not waited for.
constexpr DWORD kLockPatienceMs = 3000;
constexpr DWORD kLockRetryMs = 10;

std::string Reason(DWORD error) {
  char text[512] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  reason.erase(reason.find_last_not_of(" .\r\n") + 1);  // as strerror's: no full stop
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return kNoRoom;
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

HANDLE Open(const PathString& file, DWORD disposition) {
  return CreateFileW(file.c_str(), kAppendAccess, kShareWithEveryone, nullptr, disposition,
                     kOpenFlags, nullptr);
}

// The folder that holds `path`, with its separator: what GetDiskFreeSpaceExW takes.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L".\\" : path.substr(0, separator + 1);
}

// Why what is open is no record file, or "".
std::string WhyNoRecordFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return Reason(GetLastError());
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return "it is a link (a reparse point), which the record never follows; remove the link or "
           "name the file itself with --record FILE";
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return "it is a folder; remove it or name a file with --record FILE";
  }
  return GetFileType(handle) == FILE_TYPE_DISK ? "" : kNotRegular;
}

}  // namespace

PathString DefaultRecordFile(std::string* whyNone) {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  std::wstring folder(size, L'\0');
  if (size <= 1 || GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size) != size - 1) {
    *whyNone = "LOCALAPPDATA is not set";
    return {};
  }
  folder.resize(size - 1);
  return folder + L"\\KORVEL\\updates.csv";
}

std::string ThisStationName() {
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), length, nullptr,
                      nullptr);
  return text;
}

std::string PathText(const PathString& file) {
  if (file.empty()) return "";
  const int size = static_cast<int>(file.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, file.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, file.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::string MakeFoldersFor(const PathString& file) {
  // A drive ("C:") or a server is no folder to make: a failure on the way does not count
  // once a deeper folder exists.
  std::string failure;
  for (std::size_t separator = file.find_first_of(L"\\/", 1); separator != std::wstring::npos;
       separator = file.find_first_of(L"\\/", separator + 1)) {
    const bool made = CreateDirectoryW(file.substr(0, separator).c_str(), nullptr) != 0;
    const DWORD error = GetLastError();
    failure = made || error == ERROR_ALREADY_EXISTS ? "" : Reason(error);
  }
  return failure;
}

AppendOnlyFile::AppendOnlyFile(const PathString& file) : folder_(FolderOf(file)) {
  handle_ = Open(file, CREATE_NEW);
  created_ = handle_ != INVALID_HANDLE_VALUE;
  if (!created_ && GetLastError() == ERROR_FILE_EXISTS) handle_ = Open(file, OPEN_ALWAYS);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(file.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    openFailure_ =
        folder ? "it is a folder; remove it or name a file with --record FILE" : Reason(error);
  } else {
    openFailure_ = WhyNoRecordFile(handle_);
  }
  // The folders of %LOCALAPPDATA% are the user's alone already, and NTFS keeps a new name
  // with its journal: there is no folder to sync.
}

AppendOnlyFile::~AppendOnlyFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::string AppendOnlyFile::Lock() {
  for (DWORD waited = 0;; waited += kLockRetryMs) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return "";  // closing the handle unlocks it
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return Reason(GetLastError());
    if (waited >= kLockPatienceMs) return kLockedByOther;
    Sleep(kLockRetryMs);
  }
}

std::string AppendOnlyFile::ReadSize(std::uint64_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle_, &bytes)) return Reason(GetLastError());
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return "";
}

std::string AppendOnlyFile::ReadLastByte(std::uint64_t size, char* last) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(size - 1);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  DWORD read = 0;
  if (!ReadFile(handle_, last, 1, &read, &at)) return Reason(GetLastError());
  return read == 1 ? "" : "the file shrank while it was read";
}

std::string AppendOnlyFile::MakeRoom(std::uint64_t /*size*/, std::size_t length) {
  // An append-only handle cannot set the file's allocation, so the volume's free space must
  // hold the line and a cluster more; a write that still finds no room fails whole with
  // ERROR_DISK_FULL, as NTFS allocates before it writes.
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExW(folder_.c_str(), &free, nullptr, nullptr)) return "";
  constexpr std::uint64_t kCluster = 64 * 1024;
  return free.QuadPart < length + kCluster ? kNoRoom : "";
}

std::string AppendOnlyFile::Write(std::uint64_t /*size*/, std::string_view bytes) {
  DWORD written = 0;
  if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return Reason(GetLastError());
  }
  if (written != bytes.size()) return "the write fell short";
  if (!FlushFileBuffers(handle_)) return Reason(GetLastError());
  return "";
}

}  // namespace korvel
