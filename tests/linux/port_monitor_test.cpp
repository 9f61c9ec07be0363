// The port monitor on a device tree, whose dev folder it watches: which nodes made and taken
// out are news of an ftdi_sio port, and that a wait ends at news and not before.
#include "adapter/linux/port_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "sim/device_tree.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Long enough for any machine; a wait for news that comes ends long before.
constexpr int kPatienceMs = 30000;

class PortMonitorTest : public ::testing::Test {
 protected:
  PortMonitorTest()
      : root_(fs::temp_directory_path() / ("korvel-port-monitor-" + std::to_string(::getpid()))),
        tree_(root_) {}
  ~PortMonitorTest() override { fs::remove_all(root_); }

  const fs::path root_;
  sim::DeviceTree tree_;
};

TEST_F(PortMonitorTest, AWaiterWakesAsAnFt232rIsPluggedInAndPulledOut) {
  tree_.AddFt232r("KVOLD", "/dev/null");  // there before the monitor
  const auto monitor = PortMonitor::Open(tree_.Roots());
  ASSERT_NE(monitor, nullptr);
  std::thread plug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tree_.AddFt232r("KVNEW", "/dev/null");
  });
  EXPECT_TRUE(monitor->WaitForChange(kPatienceMs)) << "plugged in while waiting";
  plug.join();
  tree_.RemoveUsbPort("ttyUSB1");
  EXPECT_TRUE(monitor->WaitForChange(kPatienceMs)) << "the one plugged in, pulled out";
  tree_.RemoveUsbPort("ttyUSB0");
  EXPECT_TRUE(monitor->WaitForChange(kPatienceMs)) << "the one there before, pulled out";
  EXPECT_FALSE(monitor->WaitForChange(0)) << "nothing left to tell";
}

// Each node made in turn; news or not, judged from sysfs as a listing judges a port.
TEST_F(PortMonitorTest, OnlyTheNodesOfFtdiSioPortsAreNews) {
  const auto monitor = PortMonitor::Open(tree_.Roots());
  ASSERT_NE(monitor, nullptr);
  const struct {
    const char* what;
    std::function<void()> make;
    bool news;
  } cases[] = {
      {"an FT232R", [this] { tree_.AddFt232r("KVA", "/dev/null"); }, true},
      {"another chip of ftdi_sio's (the listing picks the FT232Rs)",
       [this] {
         tree_.AddUsbPort("ttyUSB7", 7, "0403", "6015", "1000", "DN05", "FT230X Basic UART",
                          "ftdi_sio");
         tree_.Node("ttyUSB7", "/dev/null");
       },
       true},
      {"a port of cdc_acm",
       [this] {
         tree_.AddUsbPort("ttyACM0", 8, "2341", "0043", "0001", "", "Arduino Uno", "cdc_acm");
         tree_.Node("ttyACM0", "/dev/null");
       },
       false},
      {"a port on the mainboard",
       [this] {
         tree_.AddPlatformPort("ttyS0");
         tree_.Node("ttyS0", "/dev/null");
       },
       false},
      {"a node of no tty", [this] { std::ofstream(tree_.Dev() / "null"); }, false},
      {"an FT232R gone before it is looked at",
       [this] { tree_.RemoveUsbPort(tree_.AddFt232r("KVGONE", "/dev/null")); }, false},
  };
  for (const auto& c : cases) {
    c.make();
    // The watch has the events once they are made; a short wait holds on any machine.
    EXPECT_EQ(monitor->WaitForChange(c.news ? kPatienceMs : 100), c.news) << c.what;
  }
}

TEST_F(PortMonitorTest, AWaitWithoutNewsLastsItsTimeout) {
  const auto monitor = PortMonitor::Open(tree_.Roots());
  ASSERT_NE(monitor, nullptr);
  std::thread other([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(tree_.Dev() / "null");
  });
  const SteadyClock::time_point start = SteadyClock::now();
  EXPECT_FALSE(monitor->WaitForChange(300));
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300))
      << "a node of no port must not end the wait";
  other.join();
}

TEST_F(PortMonitorTest, ATreeWithoutADevFolderCannotBeWatched) {
  EXPECT_EQ(PortMonitor::Open({tree_.Sys().string(), (root_ / "nowhere").string()}), nullptr);
}

}  // namespace
}  // namespace korvel
