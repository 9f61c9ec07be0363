// What the window's tests share: one QApplication for the test program, and a main window
// shown afresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "qt/main_window.h"
#include "session/process_state.h"
#include "status/hooks.h"

namespace korvel::testing {

class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override { Start("offscreen"); }
  void TearDown() override { application_.reset(); }

 protected:
  // On the platform `platform` unless the caller chose one in QT_QPA_PLATFORM.
  void Start(const std::string& platform) {
    setenv("QT_QPA_PLATFORM", platform.c_str(), 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[8] = "korvel";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

class ShownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, 30000));
  }
  void TearDown() override {
    InstallOperatorHooks(nullptr);
    ResetProcessState();
  }

  MainWindow window_;
};

}  // namespace korvel::testing
