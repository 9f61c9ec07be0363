#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

#include "cli/child_process.h"

namespace korvel::cli {
namespace {

// The status of a station ended for good: not one of the program's own.
constexpr UINT kKilledStatus = 137;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// Windows takes one command line, wide so that a path outside the ANSI code page stays whole;
// each argument is quoted with its quotes and the backslashes before them doubled, as the C
// runtime reads them back.
std::wstring Quoted(const std::string& utf8) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : Wide(utf8)) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(PROCESS_INFORMATION process, HANDLE out,
               std::function<void(const std::string&)> onLine, std::function<void()> onEnd)
      : ChildProcess(std::move(onEnd)), process_(process) {
    reader_ = std::thread([this, out, onLine = std::move(onLine)] {
      std::string line;
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(out, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
          if (buffer[i] == '\r') continue;
          if (buffer[i] != '\n') {
            line += buffer[i];
            continue;
          }
          onLine(line);
          line.clear();
        }
      }
      if (!line.empty()) onLine(line);
      CloseHandle(out);
      WaitForSingleObject(process_.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process_.hProcess, &code);
      Finish(static_cast<int>(code));
    });
  }
  ~WindowsChild() override {
    reader_.join();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  void Stop() override {
    // The station runs in a process group of its own, so that this reaches it alone.
    if (!Finished()) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId);
  }
  void Kill() override {
    if (!Finished()) TerminateProcess(process_.hProcess, kKilledStatus);
  }

 private:
  PROCESS_INFORMATION process_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::function<void(const std::string&)> onLine,
                                                  std::function<void()> onEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return nullptr;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring commandLine = Quoted(program);
  // Appended piece by piece: GCC 12 at -O3 takes " " + text for an overlapping copy.
  for (const std::string& arg : args) commandLine.append(L" ").append(Quoted(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return nullptr;
  }
  return std::make_unique<WindowsChild>(process, readEnd, std::move(onLine), std::move(onEnd));
}

// In UTF-8, as ChildProcess::Start takes it.
std::string ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(2 * path.size());  // cut: a longer path than MAX_PATH
  }
  const int size = static_cast<int>(path.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, path.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace korvel::cli
