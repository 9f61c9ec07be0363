// The record file on Windows.
#include "record/record_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "record/append_only_file.h"

namespace korvel {
namespace {

// Without FILE_WRITE_DATA every write lands at the end of the file, whoever else appends;
// FILE_READ_ATTRIBUTES is for the size.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Reason(DWORD error) {
  char text[512] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  reason.erase(reason.find_last_not_of(" .\r\n") + 1);  // as strerror's: no full stop
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

HANDLE Open(const PathString& file, DWORD disposition) {
  return CreateFileW(file.c_str(), kAppendAccess, kShareWithEveryone, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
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

AppendOnlyFile::AppendOnlyFile(const PathString& file) {
  handle_ = Open(file, CREATE_NEW);
  created_ = handle_ != INVALID_HANDLE_VALUE;
  if (!created_ && GetLastError() == ERROR_FILE_EXISTS) handle_ = Open(file, OPEN_ALWAYS);
  if (handle_ == INVALID_HANDLE_VALUE) openFailure_ = Reason(GetLastError());
}

AppendOnlyFile::~AppendOnlyFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::string AppendOnlyFile::ReadSize(std::uint64_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle_, &bytes)) return Reason(GetLastError());
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return "";
}

std::string AppendOnlyFile::Write(std::string_view bytes) {
  DWORD written = 0;
  if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return Reason(GetLastError());
  }
  if (written != bytes.size()) return "the write fell short";
  return "";
}

}  // namespace korvel
