#include "qt/program.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qt/main_window.h"
#include "qt/qt_hooks.h"
#include "session/session.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

QtMessageHandler defaultMessageHandler = nullptr;

// Qt's messages while QApplication is being made are held back: when there is no display
// at all, they would only say over several lines what the program says in one.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<HeldMessage> heldMessages;
bool holdingMessages = false;

void PassOnHeldMessages() {
  holdingMessages = false;
  for (const HeldMessage& message : heldMessages) {
    defaultMessageHandler(message.type,
                          QMessageLogContext(nullptr, 0, nullptr, message.category.c_str()),
                          message.text);
  }
  heldMessages.clear();
}

// Qt gives up on a missing display with a fatal message, which would abort; a program
// whose window cannot be made says so and ends with kNoDisplay instead.
void EndQuietlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (holdingMessages) {
      heldMessages.push_back({type, context.category != nullptr ? context.category : "", text});
    } else {
      defaultMessageHandler(type, context, text);
    }
    return;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs(
        "korvel: no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set);"
        " korvel-cli updates without one\n",
        stderr);
  } else {
    // A display is named but cannot be used: Qt's own lines tell which and why.
    PassOnHeldMessages();
    std::fprintf(
        stderr,
        "%s\nkorvel: the window cannot be shown there; korvel-cli updates without a display\n",
        qPrintable(text));
  }
  std::fflush(stderr);
  std::_Exit(kNoDisplay);
}

// Nothing may be destroyed while the worker may still run and use it: the process ends
// without static destructors.
[[noreturn]] void EndProcess(void (*end)(int status), int exitCode) {
  std::fflush(nullptr);
  if (end != nullptr) end(exitCode);
  std::_Exit(exitCode);
}

}  // namespace

bool StartWorkerThread() {
  try {
    std::thread(WorkerMain, reinterpret_cast<void*>(1)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void RunProgram(const char* programName, bool (*startWorker)(), void (*end)(int status)) {
  // The command line is not read: Qt sees the program's name alone.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programName), nullptr};
  defaultMessageHandler = qInstallMessageHandler(EndQuietlyOnFatal);
  holdingMessages = true;
  QApplication application(argc, argv);
  PassOnHeldMessages();
  QCoreApplication::setApplicationName(QStringLiteral("KORVEL"));
  // The desktop entry the package installs, whose icon Wayland's task bars show.
  QGuiApplication::setDesktopFileName(QStringLiteral("korvel"));

  Clear();
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  qInstallMessageHandler(defaultMessageHandler);

  QtOperatorHooks hooks(window);
  InstallOperatorHooks(&hooks);
  if (!startWorker()) {
    ShowMessageBox("CreateThread Error !", "Error", MessageBoxKind::Error);
    EndProcess(end, 1);
  }
  EndProcess(end, QApplication::exec());
}

}  // namespace korvel
