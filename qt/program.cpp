#include "qt/program.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "qt/main_window.h"
#include "qt/qt_hooks.h"
#include "session/session.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

QtMessageHandler defaultMessageHandler = nullptr;

// Qt gives up on a missing display with a fatal message, which would abort; a program
// whose window cannot be made ends with 0 instead.
void EndQuietlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    defaultMessageHandler(type, context, text);
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(text));
  std::fflush(stderr);
  std::_Exit(0);
}

// Nothing may be destroyed while the worker may still run and use it: the process ends here,
// without static destructors and without closing the adapter.
[[noreturn]] void EndProcess(int exitCode) {
  std::fflush(nullptr);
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

void RunProgram(const char* programName, bool (*startWorker)()) {
  // The command line is not read: Qt sees the program's name alone.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programName), nullptr};
  defaultMessageHandler = qInstallMessageHandler(EndQuietlyOnFatal);
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KORVEL"));

  Clear();
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  qInstallMessageHandler(defaultMessageHandler);

  QtOperatorHooks hooks(window);
  InstallOperatorHooks(&hooks);
  if (!startWorker()) {
    ShowMessageBox("CreateThread Error !", "Error", MessageBoxKind::Error);
    EndProcess(1);
  }
  EndProcess(QApplication::exec());
}

}  // namespace korvel
