// KORVEL's entry point on Windows: the main window, the worker thread and the message loop.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/guarded_driver.h"
#include "adapter/windows/ftd2xx_library.h"
#include "adapter/windows/timer_resolution.h"
#include "command_line/command_line.h"
#include "command_line/record_options.h"
#include "program_end/program_end.h"
#include "record_db/record_sender.h"
#include "resources/resource_ids.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "status/hooks.h"
#include "status/status_log.h"
#include "win32/main_window.h"
#include "win32/win32_hooks.h"

namespace {

constexpr int kLoadedTextSize = 100;
// WorkerMain is handed this value; it does not use it.
constexpr std::uintptr_t kWorkerParameter = 1;

DWORD WINAPI RunWorker(LPVOID parameter) {
  return static_cast<DWORD>(korvel::WorkerMain(parameter));
}

// The record options and --adapter SERIAL from the command line: nothing when the window is
// to be shown, else the status to end with, after the help, the version or the error. The
// program is built with -municode, so the runtime has split the command line into __wargv.
std::optional<int> ReadOptions(korvel::RecordOptions* options) {
  CLI::App app("", "korvel.exe");
  korvel::SetUpCommandLine(&app,
                           "korvel.exe [--adapter SERIAL] [--record FILE | --no-record]\n"
                           "                  [--record-db CONNECTION] [--record-table NAME]\n"
                           "       korvel.exe -h | --help | --version",
                           "The KORVEL window.\n");
  korvel::AddWindowAdapterOption(&app);
  korvel::AddRecordOptions(&app, options);
  app.set_version_flag("--version", "korvel " KORVEL_VERSION, "the program's version");
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(korvel::NarrowArgument(__wargv[i]));
  return korvel::AnswerCommandLine(&app, args, std::cout, std::cerr);
}

std::optional<korvel::MillisecondTimerResolution> timerResolution;
korvel::ProgramEnd* programEnd = nullptr;

// The window closed on an update.
void StopUpdate() {
  programEnd->StopUpdate();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showMode) {
  korvel::RecordOptions record;
  if (const std::optional<int> status = ReadOptions(&record)) return *status;
  // The worker is never stopped and may still run while the process ends, so the objects
  // it reaches are never destroyed; the program ends through programEnd alone.
  auto* driver = new korvel::Ftd2xxLibrary;
  auto* guardedDriver = new korvel::GuardedDriver(*driver, &korvel::StopSessionFacts);
  programEnd = new korvel::ProgramEnd(*guardedDriver, [] { timerResolution.reset(); });
  programEnd->SetRecordSender(korvel::InstallRecordSinks(record));
  timerResolution.emplace();
  // Without the library no adapter can ever be found: the operator is told which file is
  // missing and where it comes from, once, and the program ends as korvel-cli does.
  if (!driver->Usable()) {
    MessageBoxA(nullptr, korvel::kNoVendorLibraryText, "KORVEL",
                MB_ICONERROR | MB_OK | MB_SETFOREGROUND);
    programEnd->End(korvel::kNoVendorLibrary, "");
  }
  char title[kLoadedTextSize] = {};
  char className[kLoadedTextSize] = {};
  LoadStringA(instance, IDS_WINDOW_TITLE, title, kLoadedTextSize);
  LoadStringA(instance, IDS_WINDOW_CLASS, className, kLoadedTextSize);
  // A station on one chosen adapter says which, so that an operator tells them apart.
  if (korvel::ChosenAdapter()[0] != '\0') {
    const std::size_t length = std::strlen(title);
    std::snprintf(title + length, sizeof title - length, " - %s", korvel::ChosenAdapter());
  }
  // A class that did not register makes the window creation below fail.
  korvel::RegisterMainWindowClass(instance, className);
  korvel::Clear();

  HWND window = CreateWindowA(className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                              korvel::kMainWindowWidth, korvel::kMainWindowHeight, nullptr, nullptr,
                              instance, nullptr);
  if (window == nullptr) programEnd->End(0, "");
  korvel::InstallOperatorHooks(new korvel::Win32OperatorHooks(window));
  korvel::SetUpdateStop(&StopUpdate);
  ShowWindow(window, showMode);
  UpdateWindow(window);

  HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_ACCELERATORS));

  korvel::InstallD2xxDriver(guardedDriver);
  HANDLE worker =
      CreateThread(nullptr, 0, RunWorker, reinterpret_cast<LPVOID>(kWorkerParameter), 0, nullptr);
  if (worker == nullptr) {
    korvel::ShowMessageBox("CreateThread Error !", "Error", korvel::MessageBoxKind::Error);
    programEnd->End(1, "");
  }
  CloseHandle(worker);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorA(message.hwnd, accelerators, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  programEnd->End(static_cast<int>(message.wParam), "");
}
