#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

#include "cli/child_process.h"

namespace korvel::cli {
namespace {

// Windows takes one command line; each argument is quoted with its quotes and the
// backslashes before them doubled, as the C runtime reads them back.
std::string Quoted(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(PROCESS_INFORMATION process, HANDLE out,
               std::function<void(const std::string&)> onLine)
      : process_(process) {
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

 private:
  PROCESS_INFORMATION process_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::function<void(const std::string&)> onLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return nullptr;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::string commandLine = Quoted(program);
  // Appended piece by piece: GCC 12 at -O3 takes " " + text for an overlapping copy.
  for (const std::string& arg : args) commandLine.append(" ").append(Quoted(arg));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return nullptr;
  }
  return std::make_unique<WindowsChild>(process, readEnd, std::move(onLine));
}

std::string ThisProgram() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

}  // namespace korvel::cli
