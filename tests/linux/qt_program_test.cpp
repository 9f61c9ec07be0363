// The whole Qt program in a child process: start-up, shut-down in the middle of an update,
// and the exit codes. The device is simulated in real time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "adapter/d2xx.h"
#include "qt/main_window.h"
#include "qt/program.h"
#include "resources/resource_ids.h"
#include "session/session_facts.h"
#include "sim/bootloader.h"
#include "sim/sim_adapter.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

// Qt's offscreen platform unless the caller chose another.
class OffscreenByDefault : public ::testing::Environment {
 public:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 0); }
};
::testing::Environment* const offscreen =
    ::testing::AddGlobalTestEnvironment(new OffscreenByDefault);

// Exit codes of the child that tell what went wrong.
constexpr int kAdapterClosed = 4;
constexpr int kNeverProgrammed = 5;
constexpr int kWrongBox = 6;

// The simulated adapter, and an end to the process should the program ever close it.
class AdapterThatMustStayOpen final : public D2xxDriver {
 public:
  AdapterThatMustStayOpen() : adapter_(sim::RealTime()) {
    adapter_.PlugDeviceAt(std::make_shared<sim::Bootloader>(sim::BootloaderConfig{}), 0);
  }
  FT_STATUS CreateDeviceInfoList(std::uint32_t* n) override {
    return adapter_.CreateDeviceInfoList(n);
  }
  FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* n) override {
    return adapter_.GetDeviceInfoList(list, n);
  }
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override {
    return adapter_.OpenEx(arg, flags, handle);
  }
  FT_STATUS SetFlowControl(FT_HANDLE h, std::uint16_t f, std::uint8_t on,
                           std::uint8_t off) override {
    return adapter_.SetFlowControl(h, f, on, off);
  }
  FT_STATUS SetDataCharacteristics(FT_HANDLE h, std::uint8_t w, std::uint8_t s,
                                   std::uint8_t p) override {
    return adapter_.SetDataCharacteristics(h, w, s, p);
  }
  FT_STATUS SetBaudRate(FT_HANDLE h, std::uint32_t b) override {
    return adapter_.SetBaudRate(h, b);
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) override {
    return adapter_.SetLatencyTimer(h, ms);
  }
  FT_STATUS SetChars(FT_HANDLE h, std::uint8_t e, std::uint8_t eOn, std::uint8_t r,
                     std::uint8_t rOn) override {
    return adapter_.SetChars(h, e, eOn, r, rOn);
  }
  FT_STATUS SetBreakOn(FT_HANDLE h) override { return adapter_.SetBreakOn(h); }
  FT_STATUS SetBreakOff(FT_HANDLE h) override { return adapter_.SetBreakOff(h); }
  FT_STATUS GetStatus(FT_HANDLE h, std::uint32_t* rx, std::uint32_t* tx,
                      std::uint32_t* events) override {
    return adapter_.GetStatus(h, rx, tx, events);
  }
  FT_STATUS Read(FT_HANDLE h, void* b, std::uint32_t n, std::uint32_t* got) override {
    return adapter_.Read(h, b, n, got);
  }
  FT_STATUS Write(FT_HANDLE h, const void* b, std::uint32_t n, std::uint32_t* done) override {
    return adapter_.Write(h, b, n, done);
  }
  FT_STATUS GetDeviceInfo(FT_HANDLE h, FT_DEVICE* t, std::uint32_t* id, char* s, char* d,
                          void* r) override {
    return adapter_.GetDeviceInfo(h, t, id, s, d, r);
  }
  FT_STATUS Close(FT_HANDLE) override { std::_Exit(kAdapterClosed); }
  int CountSerialPorts() override { return adapter_.CountSerialPorts(); }
  FT_STATUS AwaitReceived(FT_HANDLE h, std::uint32_t bytes, std::uint32_t ms) override {
    return adapter_.AwaitReceived(h, bytes, ms);
  }

 private:
  sim::SimAdapter adapter_;
};

MainWindow* TheWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<MainWindow*>(widget)) return window;
  }
  return nullptr;
}

bool Programming() {
  for (const StatusLine& line : statusLog.CopyLines()) {
    if (std::strstr(line.data(), "Programming, please wait") != nullptr) return true;
  }
  return false;
}

// How the operator closes the window; the child inherits it.
void (*closeWindow)() = nullptr;

// The operator closing mid-update is asked whether to stop it and says Yes, then is told to
// program the device again; any other box is a fault.
void AnswerTheStopQuestion() {
  auto* answer = new QTimer(qApp);
  QObject::connect(answer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (box->text().startsWith(QStringLiteral("An update is running. Stop it?"))) {
      box->button(QMessageBox::Yes)->click();
    } else if (box->text() == QString::fromLatin1(kUpdateInterruptedLine)) {
      box->accept();
    } else {
      std::_Exit(kWrongBox);
    }
  });
  answer->start(10);
}
void CloseBox() {
  TheWindow()->windowHandle()->close();
}
void FileExit() {
  TheWindow()->menuBar()->actions()[0]->menu()->actions()[0]->trigger();
}
void WorkerPostsExit() {
  std::thread(PostExit).join();
}
// The exit comes while the About box is open, into the box's own event loop.
void WorkerPostsExitOverTheAboutBox() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PostExit();
  }).detach();
  TheWindow()->Command(IDM_ABOUT);
}

// Starts the real worker and closes the window once the device is being programmed; the
// operator says Yes to stopping the update.
bool StartWorkerAndCloseMidUpdate() {
  static AdapterThatMustStayOpen adapter;
  InstallD2xxDriver(&adapter);
  auto* watch = new QTimer(qApp);
  QObject::connect(watch, &QTimer::timeout, [watch] {
    if (!Programming()) return;
    watch->stop();
    AnswerTheStopQuestion();
    closeWindow();
  });
  watch->start(10);
  QTimer::singleShot(120000, [] { std::_Exit(kNeverProgrammed); });
  return StartWorkerThread();
}

TEST(QtProgramTest, ClosingTheWindowMidUpdateEndsTheProgramWithZero) {
  const struct {
    const char* name;
    void (*close)();
  } ways[] = {{"close box", CloseBox},
              {"File, Exit", FileExit},
              {"PostExit", WorkerPostsExit},
              {"PostExit over the About box", WorkerPostsExitOverTheAboutBox}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    closeWindow = way.close;
    EXPECT_EXIT(RunProgram("korvel", StartWorkerAndCloseMidUpdate), ::testing::ExitedWithCode(0),
                "");
  }
}

// The window is on screen when the box comes; OK ends the program with 1.
bool FailToStartAndAnswerTheBox() {
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    MainWindow* window = TheWindow();
    if (box == nullptr || window == nullptr || !window->isVisible() ||
        box->windowTitle() != "Error" || box->text() != "CreateThread Error !" ||
        box->icon() != QMessageBox::Critical || box->standardButtons() != QMessageBox::Ok) {
      std::_Exit(kWrongBox);
    }
    box->button(QMessageBox::Ok)->click();
  });
  return false;
}

TEST(QtProgramTest, AWorkerThatCannotStartEndsWithOneAfterTheBox) {
  EXPECT_EXIT(RunProgram("korvel", FailToStartAndAnswerTheBox), ::testing::ExitedWithCode(1), "");
}

[[noreturn]] void RunWithoutDisplay() {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DISPLAY");
  RunProgram("korvel", StartWorkerThread);
}

TEST(QtProgramTest, NoDisplayEndsWithItsStatusAndOneLineThatPointsToTheCommandLine) {
  EXPECT_EXIT(RunWithoutDisplay(), ::testing::ExitedWithCode(kNoDisplay),
              "^korvel: no display for the window [^\n]*; korvel-cli updates without one\n$");
}

}  // namespace
}  // namespace korvel
