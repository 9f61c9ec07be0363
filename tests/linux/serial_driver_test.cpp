// The Linux driver against a fake sysfs tree whose adapters are pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/linux/linux_serial_driver.h"
#include "link/link_state.h"
#include "session/process_state.h"
#include "sim/device_tree.h"
#include "sim/pty_server.h"
#include "status/status_log.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::vector<std::string> Log() {
  std::vector<std::string> lines;
  for (const StatusLine& line : statusLog.CopyLines()) {
    if (line[0] != '\0') lines.emplace_back(line.data());
  }
  return lines;
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Kept open so that the terminal does not hang up between the driver's opens.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  std::string Drain() const {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }
};

// Sets HUPCL, as the kernel gives it to a new tty, and returns the terminal's settings.
termios SetHangUpOnClose(const Pty& pty) {
  termios settings{};
  tcgetattr(pty.slave, &settings);
  settings.c_cflag |= HUPCL;
  tcsetattr(pty.slave, TCSANOW, &settings);
  tcgetattr(pty.slave, &settings);
  return settings;
}

// A sysfs tree as ftdi_sio lays it out, and a /dev whose nodes lead to pseudo-terminals.
class FakeSystem : public sim::DeviceTree {
 public:
  FakeSystem() : sim::DeviceTree(Root()) {}
  ~FakeSystem() { fs::remove_all(Root()); }

 private:
  static fs::path Root() {
    return fs::temp_directory_path() / ("korvel-sysfs-" + std::to_string(getpid()));
  }
};

class LinuxSerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    ft232r_ = system_.AddUsbPort("ttyUSB0", 1, "0403", "6001", "0600", "A9K2QX1T",
                                 "FT232R USB UART", "ftdi_sio");
    system_.AddUsbPort("ttyUSB10", 2, "0403", "6015", "1000", "DN05ABCD", "FT230X Basic UART",
                       "ftdi_sio");
    system_.AddUsbPort("ttyUSB2", 3, "0403", "6001", "0600", "B1", "USB <-> Serial", "ftdi_sio");
    system_.AddUsbPort("ttyACM0", 4, "2341", "0043", "0001", "", "Arduino Uno", "cdc_acm");
    system_.AddPlatformPort("ttyS0");
    system_.AddVirtualTty("tty0");
    system_.Node("ttyUSB0", adapter_.path);
  }
  void TearDown() override {
    InstallD2xxDriver(nullptr);
    ResetProcessState();
  }

  FT_HANDLE OpenFt232r(LinuxSerialDriver& driver) {
    char description[] = "FT232R USB UART";
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(driver.OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    return handle;
  }
  // Writes a longest frame, 4095 bytes of ten bits or 1066 ms at 38400 baud, and hangs the
  // terminal up 100 ms into it: the write fails as soon as it can tell, not after the frame.
  void ExpectAWriteToEndAtTheHangUp(const std::function<void(Pty&)>& hangUp) {
    Pty terminal;
    LinuxSerialDriver driver(system_.Roots(), terminal.path);
    const FT_HANDLE handle = OpenFt232r(driver);
    ASSERT_EQ(driver.SetBaudRate(handle, 38400), FT_OK);
    const std::vector<std::uint8_t> frame(4095, 0x55);
    constexpr auto kWireTime = std::chrono::milliseconds(1066);
    constexpr auto kHangUpAfter = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    std::thread unplug([&] {
      std::this_thread::sleep_until(start + kHangUpAfter);
      hangUp(terminal);
    });
    std::uint32_t written = 0;
    const FT_STATUS status = driver.Write(handle, frame.data(), 4095, &written);
    const auto took = std::chrono::steady_clock::now() - start;
    unplug.join();
    EXPECT_NE(status, FT_OK);
    EXPECT_GE(took, kHangUpAfter) << "the write failed before the hang-up";
    // A write that waited for its frame takes the whole wire time however idle the machine;
    // one that ends at the hang-up is well inside it even when the hang-up comes late.
    EXPECT_LT(took, kWireTime);
    std::uint32_t rx = 0, tx = 0, events = 0;
    EXPECT_NE(driver.GetStatus(handle, &rx, &tx, &events), FT_OK) << "the adapter is gone";
    driver.Close(handle);
  }
  termios AdapterSettings() const {
    termios settings{};
    tcgetattr(adapter_.slave, &settings);
    return settings;
  }

  FakeSystem system_;
  fs::path ft232r_;
  Pty adapter_;
};

TEST_F(LinuxSerialDriverTest, ListsTheFtdiAdaptersWithTheirUsbIdentity) {
  LinuxSerialDriver driver(system_.Roots());
  std::uint32_t count = 0;
  ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(count, 3u);
  std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
  ASSERT_EQ(driver.GetDeviceInfoList(list.data(), &count), FT_OK);
  ASSERT_EQ(count, 3u);

  struct Expected {
    std::uint32_t type;
    std::uint32_t id;
    const char* serial;
    const char* description;
  };
  // Kernel-name order: ttyUSB0, ttyUSB2, ttyUSB10; the CDC-ACM and on-board ports are not
  // FTDI adapters.
  const Expected expected[] = {
      {FT_DEVICE_232R, 0x04036001, "A9K2QX1T", "FT232R USB UART"},
      {FT_DEVICE_232R, 0x04036001, "B1", "USB <-> Serial"},
      {9, 0x04036015, "DN05ABCD", "FT230X Basic UART"},
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].Type, expected[i].type);
    EXPECT_EQ(list[i].ID, expected[i].id);
    EXPECT_STREQ(list[i].SerialNumber, expected[i].serial);
    EXPECT_STREQ(list[i].Description, expected[i].description);
  }

  // The caller's count is the room it has.
  std::uint32_t room = 1;
  ASSERT_EQ(driver.GetDeviceInfoList(list.data(), &room), FT_OK);
  EXPECT_EQ(room, 1u);
}

TEST(DeviceTreeTest, SimulatedFt232rsAreListedAndOpenedBySerialNumberUntilRemoved) {
  const fs::path root = fs::temp_directory_path() / ("korvel-tree-" + std::to_string(getpid()));
  sim::DeviceTree tree(root);
  Pty first;
  Pty second;
  EXPECT_EQ(tree.AddFt232r("KVA", first.path), "ttyUSB0");
  EXPECT_EQ(tree.AddFt232r("KVB", second.path), "ttyUSB1");
  {
    setenv("KORVEL_DEVICE_TREE", root.c_str(), 1);
    LinuxSerialDriver driver(MachineRoots());
    unsetenv("KORVEL_DEVICE_TREE");
    std::uint32_t count = 0;
    ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 2u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
    ASSERT_EQ(driver.GetDeviceInfoList(list.data(), &count), FT_OK);
    EXPECT_STREQ(list[1].SerialNumber, "KVB");
    EXPECT_STREQ(list[1].Description, "FT232R USB UART");

    char serial[] = "KVB";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(driver.Write(handle, "\x35", 1, &written), FT_OK);
    EXPECT_EQ(second.Drain(), "\x35");
    EXPECT_EQ(first.Drain(), "");
    driver.Close(handle);
  }
  tree.RemoveUsbPort("ttyUSB0");
  LinuxSerialDriver driver(tree.Roots());
  std::uint32_t count = 0;
  ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(tree.AddFt232r("KVC", first.path), "ttyUSB0") << "a freed number is taken again";
  fs::remove_all(root);
}

// Adapters with one serial number, a long one, and one whose serial number holds an escape
// sequence: each opened by the serial number's bytes as a list record holds them, as the
// vendor's library opens them (the FT_ calls show them), and at its USB path.
TEST(DeviceTreeTest, AdaptersOpenByTheListedSerialNumberAndAtTheirUsbPath) {
  const fs::path root = fs::temp_directory_path() / ("korvel-odd-" + std::to_string(getpid()));
  sim::DeviceTree tree(root);
  Pty ports[4];
  const char* serials[] = {"DUP", "DUP", "ABCDEFGHIJKLMNOPQRSTUV", "\x1b[2J"};
  for (int i = 0; i < 4; ++i) tree.AddFt232r(serials[i], ports[i].path);
  const auto listed = ListFtdiPorts(tree.Roots());
  ASSERT_TRUE(listed && listed->size() == 4u);
  EXPECT_EQ((*listed)[1].usbPath, "1-2");
  EXPECT_EQ((*listed)[3].serialNumber, "\x1b[2J") << "the device's own bytes";
  const struct {
    const char* serial;
    std::string usbPath;
    int port;  // the one opened, -1 none
  } cases[] = {
      {"DUP", "1-2", 1},          {"DUP", "1-1", 0},  {"DUP", "1-3", -1},
      {"ABCDEFGHIJKLMNO", "", 2}, {"\x1b[2J", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " at " + c.usbPath);
    LinuxSerialDriver driver(tree.Roots(), "", c.usbPath);
    FT_HANDLE handle = nullptr;
    const FT_STATUS status =
        driver.OpenEx(const_cast<char*>(c.serial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    ASSERT_EQ(status == FT_OK, c.port >= 0);
    if (c.port < 0) continue;
    std::uint32_t written = 0;
    ASSERT_EQ(driver.Write(handle, "\x35", 1, &written), FT_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ports[i].Drain(), i == c.port ? "\x35" : "") << i;
    driver.Close(handle);
  }
  fs::remove_all(root);
}

// A korvel-sim serve of its own that adds an FT232R to the tree and serves until killed.
class ServerProcess {
 public:
  ServerProcess(const fs::path& root, const std::string& serial, const Pty& pty) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      sim::DeviceTree tree(root);
      const bool added = !tree.AddFt232r(serial, pty.path).empty();
      if (write(ready[1], &added, 1) != 1 || !added) std::_Exit(1);
      pause();
      std::_Exit(0);
    }
    close(ready[1]);
    if (read(ready[0], &added_, 1) != 1) added_ = false;
    close(ready[0]);
  }
  ~ServerProcess() { Kill(); }
  bool Serves() const { return pid_ > 0 && added_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  bool added_ = false;
};

TEST(DeviceTreeTest, AnFt232rWhoseServerWasKilledIsTakenOutByTheNextOne) {
  const fs::path root = fs::temp_directory_path() / ("korvel-tree-" + std::to_string(getpid()));
  Pty first, second, third;
  ServerProcess serving(root, "KVA", first);
  ServerProcess killed(root, "KVB", second);
  ASSERT_TRUE(serving.Serves());
  ASSERT_TRUE(killed.Serves());
  killed.Kill();
  {
    sim::DeviceTree tree(root);
    EXPECT_EQ(tree.AddFt232r("KVC", third.path), "ttyUSB1") << "KVB's number is free again";
    LinuxSerialDriver driver(tree.Roots());
    std::uint32_t count = 0;
    ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 2u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
    ASSERT_EQ(driver.GetDeviceInfoList(list.data(), &count), FT_OK);
    EXPECT_STREQ(list[0].SerialNumber, "KVA") << "a live server's FT232R stays";
    EXPECT_STREQ(list[1].SerialNumber, "KVC");
  }
  serving.Kill();
  fs::remove_all(root);
}

TEST_F(LinuxSerialDriverTest, ListingFailsWithoutSysfs) {
  LinuxSerialDriver driver({(system_.Sys() / "missing").string(), system_.Dev().string()});
  std::uint32_t count = 7;
  EXPECT_NE(driver.CreateDeviceInfoList(&count), FT_OK);
}

TEST_F(LinuxSerialDriverTest, OpensByDescriptionOnlyAMatchingAdapter) {
  LinuxSerialDriver driver(system_.Roots());
  char other[] = "FT232R USB UART2";
  FT_HANDLE handle = nullptr;
  EXPECT_NE(driver.OpenEx(other, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);

  handle = OpenFt232r(driver);
  ASSERT_NE(handle, nullptr);
  const char bytes[] = "\x35\x3a\xf0\x01\x64";
  std::uint32_t written = 0;
  ASSERT_EQ(driver.Write(handle, bytes, 5, &written), FT_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(adapter_.Drain(), std::string(bytes, 5));

  // A second open of the same adapter fails, as with the vendor's library.
  FT_HANDLE second = nullptr;
  char description[] = "FT232R USB UART";
  EXPECT_NE(driver.OpenEx(description, FT_OPEN_BY_DESCRIPTION, &second), FT_OK);
  EXPECT_EQ(driver.Close(handle), FT_OK);
  EXPECT_NE(driver.Close(handle), FT_OK);
}

TEST_F(LinuxSerialDriverTest, OpenAdapterSetsTheLineAndTheAdapterTiming) {
  SetHangUpOnClose(adapter_);
  LinuxSerialDriver driver(system_.Roots());
  InstallD2xxDriver(&driver);
  ASSERT_EQ(OpenAdapter(0), kAdapterOpen);
  ConfigureLink();
  PulseBreak();
  EXPECT_EQ(Log(), std::vector<std::string>{"USB adapter o.k."});

  const termios settings = AdapterSettings();
  EXPECT_EQ(cfgetospeed(&settings), B38400);
  EXPECT_EQ(cfgetispeed(&settings), B38400);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);  // raw bytes both ways
  EXPECT_EQ(settings.c_cflag & HUPCL, 0u) << "the close would drop DTR and RTS";
  EXPECT_EQ(ReadFile(ft232r_ / "latency_timer"), "4");
  // ftdi_sio's event_char: the character in bits 0-7, bit 8 turns it on.
  EXPECT_EQ(ReadFile(ft232r_ / "event_char"), "269");
  FT_Close(linkState.adapterHandle);
}

TEST_F(LinuxSerialDriverTest, AnAdapterWhoseTimingCannotBeSetSaysSo) {
  // A directory stands in for an attribute the kernel will not let us write.
  fs::remove(ft232r_ / "latency_timer");
  fs::create_directory(ft232r_ / "latency_timer");
  fs::remove(ft232r_ / "event_char");
  fs::create_directory(ft232r_ / "event_char");
  LinuxSerialDriver driver(system_.Roots());
  const FT_HANDLE handle = OpenFt232r(driver);
  // A pseudo-terminal has no serial settings either, so no low-latency flag can help.
  EXPECT_NE(driver.SetLatencyTimer(handle, 4), FT_OK);
  EXPECT_NE(driver.SetChars(handle, 13, 1, 0, 0), FT_OK);
  driver.Close(handle);
}

TEST_F(LinuxSerialDriverTest, PortOverrideOpensThatPortWhateverItsDescription) {
  Pty other;
  LinuxSerialDriver driver(system_.Roots(), other.path);
  const FT_HANDLE handle = OpenFt232r(driver);
  ASSERT_NE(handle, nullptr);
  // Not an FTDI port: no latency timer or event character stands between it and us.
  EXPECT_EQ(driver.SetLatencyTimer(handle, 4), FT_OK);
  EXPECT_EQ(driver.SetChars(handle, 13, 1, 0, 0), FT_OK);
  EXPECT_EQ(ReadFile(ft232r_ / "latency_timer"), "16\n");
  std::uint32_t written = 0;
  ASSERT_EQ(driver.Write(handle, "K", 1, &written), FT_OK);
  EXPECT_EQ(other.Drain(), "K");
  EXPECT_EQ(adapter_.Drain(), "");
  driver.Close(handle);
}

TEST_F(LinuxSerialDriverTest, ReadsWhatIsQueuedWithoutWaiting) {
  LinuxSerialDriver driver(system_.Roots());
  const FT_HANDLE handle = OpenFt232r(driver);
  std::uint32_t rx = 99, tx = 99, events = 99;
  std::uint8_t buffer[16];
  std::uint32_t got = 99;

  // Nothing queued: an empty read is no sign of a lost adapter.
  ASSERT_EQ(driver.GetStatus(handle, &rx, &tx, &events), FT_OK);
  EXPECT_EQ(rx, 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.Read(handle, buffer, sizeof buffer, &got), FT_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  FT_DEVICE type = 0;
  std::uint32_t id = 0;
  char serial[260] = "?";
  char description[260] = "?";
  ASSERT_EQ(driver.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), FT_OK);
  EXPECT_EQ(id, 0x04036001u);
  EXPECT_STREQ(description, "FT232R USB UART");

  ASSERT_EQ(write(adapter_.master, "\xac\x3a\xac", 3), 3);
  for (const auto since = std::chrono::steady_clock::now();
       rx != 3 && std::chrono::steady_clock::now() - since < std::chrono::seconds(30);) {
    usleep(1000);
    driver.GetStatus(handle, &rx, &tx, &events);
  }
  EXPECT_EQ(rx, 3u);
  ASSERT_EQ(driver.Read(handle, buffer, 2, &got), FT_OK);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(driver.GetStatus(handle, &rx, &tx, &events), FT_OK);
  EXPECT_EQ(rx, 1u);
  driver.Close(handle);
}

// The wait wakes on the line, not on a clock: it returns once the bytes asked for are there,
// the last of several that come apart too, and lasts its whole time when none come.
TEST_F(LinuxSerialDriverTest, AWaitForBytesEndsAsTheyArriveOrAtItsTimeout) {
  LinuxSerialDriver driver(system_.Roots());
  const FT_HANDLE handle = OpenFt232r(driver);
  ASSERT_EQ(driver.SetBaudRate(handle, 38400), FT_OK);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(driver.AwaitReceived(handle, 1, 200), FT_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));
  // That the wait saw nothing stands for the look right after it, not for later ones.
  ASSERT_EQ(write(adapter_.master, "\x5a", 1), 1);
  std::uint32_t rx = 0, tx = 0, events = 0;
  for (const auto since = std::chrono::steady_clock::now();
       rx == 0 && std::chrono::steady_clock::now() - since < std::chrono::seconds(30);) {
    usleep(1000);
    ASSERT_EQ(driver.GetStatus(handle, &rx, &tx, &events), FT_OK);
  }
  EXPECT_EQ(rx, 1u);
  std::uint8_t byte = 0;
  std::uint32_t got = 0;
  ASSERT_EQ(driver.Read(handle, &byte, 1, &got), FT_OK);

  constexpr auto kFirst = std::chrono::milliseconds(100);
  constexpr auto kRest = std::chrono::milliseconds(300);
  constexpr std::uint32_t kTimeoutMs = 20'000;
  start = std::chrono::steady_clock::now();
  std::thread device([&] {
    std::this_thread::sleep_until(start + kFirst);
    EXPECT_EQ(write(adapter_.master, "\xad", 1), 1);
    std::this_thread::sleep_until(start + kRest);
    EXPECT_EQ(write(adapter_.master, "\x01\x00", 2), 2);
  });
  rx = 0;
  while (rx < 3 &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kTimeoutMs)) {
    ASSERT_EQ(driver.AwaitReceived(handle, 3, kTimeoutMs), FT_OK);
    ASSERT_EQ(driver.GetStatus(handle, &rx, &tx, &events), FT_OK);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  device.join();
  EXPECT_EQ(rx, 3u);
  EXPECT_GE(took, kRest);
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs / 2)) << "it woke at its timeout only";
  driver.Close(handle);
}

TEST_F(LinuxSerialDriverTest, AWriteReturnsOnceWhatIsLeftFitsTheChipsBufferAt38400Baud) {
  LinuxSerialDriver driver(system_.Roots());
  InstallD2xxDriver(&driver);
  ASSERT_EQ(OpenAdapter(0), kAdapterOpen);
  // 384 bytes of ten bits take 100 ms, the first 256 of them 66.7 ms; the last 128 fit the
  // FT232R's transmit buffer. The echo wait of the link code starts then.
  const std::vector<std::uint8_t> frame(384, 0x55);
  std::uint32_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(FT_Write(linkState.adapterHandle, frame.data(), 384, &written), FT_OK);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(written, 384u);
  EXPECT_GE(took, std::chrono::microseconds(66'600));
  EXPECT_LT(took, std::chrono::seconds(5)) << "it should not wait much past the wire time";
  EXPECT_EQ(adapter_.Drain().size(), 384u);
  FT_Close(linkState.adapterHandle);
}

TEST_F(LinuxSerialDriverTest, AHungUpTerminalIsAGoneAdapter) {
  using Call = std::function<FT_STATUS(LinuxSerialDriver&, FT_HANDLE)>;
  const std::pair<const char*, Call> firstCalls[] = {
      {"device info",
       [](LinuxSerialDriver& driver, FT_HANDLE handle) {
         FT_DEVICE type = 0;
         std::uint32_t id = 0;
         char serial[260], description[260];
         return driver.GetDeviceInfo(handle, &type, &id, serial, description, nullptr);
       }},
      {"status",
       [](LinuxSerialDriver& driver, FT_HANDLE handle) {
         std::uint32_t rx = 0, tx = 0, events = 0;
         return driver.GetStatus(handle, &rx, &tx, &events);
       }},
      {"write",
       [](LinuxSerialDriver& driver, FT_HANDLE handle) {
         std::uint32_t count = 0;
         return driver.Write(handle, "x", 1, &count);
       }},
      {"wait for bytes", [](LinuxSerialDriver& driver,
                            FT_HANDLE handle) { return driver.AwaitReceived(handle, 1, 10'000); }},
  };
  for (const auto& [name, call] : firstCalls) {
    SCOPED_TRACE(name);
    auto unplugged = std::make_unique<Pty>();
    LinuxSerialDriver driver(system_.Roots(), unplugged->path);
    const FT_HANDLE handle = OpenFt232r(driver);
    unplugged.reset();  // both ends closed: the terminal hangs up under the driver
    EXPECT_NE(call(driver, handle), FT_OK);
    // From then on the adapter is gone for every call on the handle.
    for (const auto& [other, otherCall] : firstCalls) EXPECT_NE(otherCall(driver, handle), FT_OK);
    EXPECT_EQ(driver.Close(handle), FT_OK);
  }
}

TEST_F(LinuxSerialDriverTest, AWriteEndsWhenTheFarEndClosesWhileItsBytesAreSent) {
  // As korvel-sim serve pulls the adapter.
  ExpectAWriteToEndAtTheHangUp([](Pty& terminal) { close(std::exchange(terminal.master, -1)); });
}

TEST_F(LinuxSerialDriverTest, AWriteEndsWhenTheKernelHangsTheTerminalUpWhileItsBytesAreSent) {
  // The kernel's own hang-up, as ftdi_sio has it when the adapter is pulled; it takes
  // CAP_SYS_ADMIN.
  Pty probe;
  if (ioctl(probe.slave, TIOCVHANGUP) != 0) GTEST_SKIP() << "TIOCVHANGUP: " << strerror(errno);
  ExpectAWriteToEndAtTheHangUp([](Pty& terminal) { ioctl(terminal.slave, TIOCVHANGUP); });
}

TEST_F(LinuxSerialDriverTest, RefusesSettingsItCannotMake) {
  LinuxSerialDriver driver(system_.Roots());
  const FT_HANDLE handle = OpenFt232r(driver);
  EXPECT_EQ(driver.SetBaudRate(handle, 12345), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.SetFlowControl(handle, 0x0100, 0, 0), FT_INVALID_PARAMETER);  // RTS/CTS
  EXPECT_EQ(driver.SetDataCharacteristics(handle, 9, 0, 0), FT_INVALID_PARAMETER);
  EXPECT_NE(driver.SetChars(handle, 13, 1, 0, 1), FT_OK);  // ftdi_sio has no error character
  EXPECT_EQ(driver.SetBaudRate(nullptr, 38400), FT_INVALID_HANDLE);
  driver.Close(handle);
}

bool SameSettings(const termios& a, const termios& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool IsExclusive(const Pty& pty) {
  int exclusive = -1;
  return ioctl(pty.slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Between the listing and the open an adapter may be pulled and its tty's name given to
// another: the driver opens KVA only at the tty the tree lists for it, whatever the listed
// path leads to by then, and leaves any other tty as it was.
TEST(DeviceTreeTest, AnAdapterOpensOnlyAtTheTtyListedForIt) {
  const fs::path root = fs::temp_directory_path() / ("korvel-moved-" + std::to_string(getpid()));
  sim::DeviceTree tree(root);
  Pty own, other;
  ASSERT_EQ(tree.AddFt232r("KVA", own.path), "ttyUSB0");
  struct stat ownTty {};
  ASSERT_EQ(stat(own.path.c_str(), &ownTty), 0);
  const auto listed = ListFtdiPorts(tree.Roots());
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0].device, ownTty.st_rdev) << "the tree gives the tty's number";

  const fs::path node = tree.Dev() / "ttyUSB0";
  const fs::path number = tree.Sys() / "class" / "tty" / "ttyUSB0" / "dev";
  const std::string ownNumber = ReadFile(number);
  termios otherBefore{};
  tcgetattr(other.slave, &otherBefore);
  const struct {
    const char* what;
    std::string leadsTo;
    std::string number;
    bool opens;
  } cases[] = {
      {"the node leads to another tty", other.path, ownNumber, false},
      {"the tty's number is unknown", own.path, "", false},
      {"the node and the number as listed", own.path, ownNumber, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(node);
    fs::create_symlink(c.leadsTo, node);
    WriteFile(number, c.number);
    LinuxSerialDriver driver(tree.Roots());
    char serial[] = "KVA";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle),
              c.opens ? FT_OK : FT_DEVICE_NOT_FOUND);
    termios otherAfter{};
    tcgetattr(other.slave, &otherAfter);
    EXPECT_TRUE(SameSettings(otherBefore, otherAfter)) << "the other tty was set up";
    EXPECT_FALSE(IsExclusive(other)) << "the other tty was kept";
    if (!c.opens) continue;
    std::uint32_t written = 0;
    ASSERT_EQ(driver.Write(handle, "\x35", 1, &written), FT_OK);
    EXPECT_EQ(own.Drain(), "\x35");
    EXPECT_EQ(other.Drain(), "");
    driver.Close(handle);
  }
  fs::remove_all(root);
}

// An open raises DTR on a port that belongs to another program (and resets the board behind
// it): the count comes from sysfs alone.
TEST_F(LinuxSerialDriverTest, CountsTheSerialPortsFromSysfsWithoutOpeningAny) {
  Pty acm;
  system_.Node("ttyACM0", acm.path);
  system_.Node("ttyS0", (system_.Dev() / "no-such-uart").string());
  const Pty* const others[] = {&adapter_, &acm};
  std::vector<termios> before;
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  for (const Pty* pty : others) {
    before.push_back(SetHangUpOnClose(*pty));
    ASSERT_GE(inotify_add_watch(opens, pty->path.c_str(), IN_OPEN), 0);
  }

  LinuxSerialDriver driver(system_.Roots());
  // ttyUSB0, ttyUSB2, ttyUSB10, ttyACM0 and ttyS0 sit on hardware, whether a node of theirs
  // opens or not; tty0 is no serial port.
  EXPECT_EQ(driver.CountSerialPorts(), 5);
  inotify_event events[16];
  EXPECT_LT(read(opens, events, sizeof events), 0) << "a port was opened";
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(others[i]->path);
    termios after{};
    tcgetattr(others[i]->slave, &after);
    EXPECT_TRUE(SameSettings(before[i], after)) << "a setting of the port changed";
  }
  // The watch does see an open: the adapter's.
  driver.Close(OpenFt232r(driver));
  EXPECT_GT(read(opens, events, sizeof events), 0);
  close(opens);
}

// Another program on the adapter, in a process of its own: the exit code says whether it
// was kept out with the operator told why, and left the port as it was. As root only the
// lock keeps it out; as another user already the first program's exclusive mode does.
[[noreturn]] void SecondProgram(const FakeSystem& system, const Pty& adapter, bool asNobody) {
  if (asNobody && setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
  termios before{};
  tcgetattr(adapter.slave, &before);
  LinuxSerialDriver driver(system.Roots());
  InstallD2xxDriver(&driver);
  const bool keptOut = OpenAdapter(0) == kAdapterNotOpened;
  const bool told =
      Log() == std::vector<std::string>{"USB adapter connection - Failed",
                                        "USB adapter in use by another program - close that "
                                        "program first"};
  termios after{};
  tcgetattr(adapter.slave, &after);
  std::_Exit(!keptOut                                                ? 3
             : !told                                                 ? 4
             : !SameSettings(before, after) || !IsExclusive(adapter) ? 5
                                                                     : 0);
}

TEST_F(LinuxSerialDriverTest, AnAdapterInUseByAnotherProgramIsLeftToItAndSaidToBeSo) {
  chmod(adapter_.path.c_str(), 0666);
  LinuxSerialDriver first(system_.Roots());
  const FT_HANDLE handle = OpenFt232r(first);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(IsExclusive(adapter_));
  EXPECT_EXIT(SecondProgram(system_, adapter_, false), ::testing::ExitedWithCode(0), "");
  if (geteuid() == 0) {
    EXPECT_EXIT(SecondProgram(system_, adapter_, true), ::testing::ExitedWithCode(0), "");
  }
  std::uint32_t written = 0;
  ASSERT_EQ(first.Write(handle, "K", 1, &written), FT_OK) << "the first program lost its port";
  EXPECT_EQ(adapter_.Drain(), "K");

  // Once the first program has closed it, the adapter is anyone's again.
  ASSERT_EQ(first.Close(handle), FT_OK);
  EXPECT_FALSE(IsExclusive(adapter_)) << "the close left the port exclusive";
  LinuxSerialDriver second(system_.Roots());
  second.Close(OpenFt232r(second));
}

// korvel-sim serve keeps its side of the terminal open from session to session, so the
// terminal, and an exclusive mode left on, outlive KORVEL's close.
[[noreturn]] void OpenAsAnotherUser(const std::string& port) {
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
  std::_Exit(open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 ? 0 : 1);
}

TEST(SimulatorPortTest, OpensAgainForAnotherProgramAfterASession) {
  std::ostringstream events;
  sim::PtyServer server(sim::ServeOptions{}, events);
  std::string error;
  ASSERT_TRUE(server.Open(&error)) << error;
  chmod(server.PortPath().c_str(), 0666);
  const FakeSystem system;
  for (const bool byClose : {true, false}) {
    SCOPED_TRACE(byClose ? "closed" : "driver ended");
    {
      LinuxSerialDriver driver(system.Roots(), server.PortPath());
      char description[] = "FT232R USB UART";
      FT_HANDLE handle = nullptr;
      ASSERT_EQ(driver.OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
      if (byClose) driver.Close(handle);
    }
    EXPECT_EXIT(OpenAsAnotherUser(server.PortPath()), ::testing::ExitedWithCode(0), "");
  }
}

// What an unprivileged operator sees when the adapter's node is closed to them: one line
// with the group that owns the node, said once however often the open is tried again; the
// exit code says whether the log was as expected.
[[noreturn]] void OpenAsNobody(const FakeSystem& system, const std::string& group) {
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
  LinuxSerialDriver driver(system.Roots());
  InstallD2xxDriver(&driver);
  const int first = OpenAdapter(0);
  const int quiet = OpenAdapter(1);  // the retries every 100 ms add nothing
  const int loud = OpenAdapter(0);   // nor does the call that would say the lines again
  const std::string join = group.empty() ? ""
                                         : "join group " + group + " (sudo usermod -aG " + group +
                                               " $USER, then log in again) or ";
  const std::vector<std::string> expected = {
      "cannot open " + (system.Dev() / "ttyUSB0").string() + ": permission denied; " + join +
      "install the udev rule 70-korvel-ft232r.rules and plug the adapter in again"};
  const bool asExpected = first == kAdapterNotOpened && quiet == kAdapterNotOpened &&
                          loud == kAdapterNotOpened && Log() == expected;
  std::_Exit(asExpected ? 0 : 1);
}

TEST_F(LinuxSerialDriverTest, AnAdapterWithoutAccessSaysHowToGetIt) {
  const fs::path locked = system_.Dev() / "locked";
  WriteFile(locked, "");
  // The group to join is the node's; root's own group is no advice.
  std::string owner;
  const struct group* dialout = getgrnam("dialout");
  if (dialout != nullptr && chown(locked.c_str(), -1, dialout->gr_gid) == 0) owner = "dialout";
  struct stat status {};
  ASSERT_EQ(stat(locked.c_str(), &status), 0);
  if (owner.empty() && status.st_gid != 0) owner = getgrgid(status.st_gid)->gr_name;
  chmod(locked.c_str(), 0);
  fs::remove(system_.Dev() / "ttyUSB0");
  system_.Node("ttyUSB0", locked.string());
  EXPECT_EXIT(OpenAsNobody(system_, owner), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel
