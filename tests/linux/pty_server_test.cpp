// korvel-sim serve's pseudo-terminal server, driven from the terminal's far end as KORVEL
// would drive it, in real time.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter/linux/sysfs_ports.h"
#include "catalogue/catalogue.h"
#include "sim/sim_command.h"

namespace korvel::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::vector<std::uint8_t> kProbe = {0x35, 0x3A, 0xF0, 0x01, 0x64};

std::vector<std::uint8_t> IdentityFrame() {
  const StoredRequest& request = IdentityRequest();
  return {request.Frame(), request.Frame() + request.FrameLength()};
}

// The server on a thread of its own, and KORVEL's end of the terminal.
class PtyServerTest : public ::testing::Test {
 protected:
  void Start(ServeOptions options) {
    server_ = std::make_unique<PtyServer>(std::move(options), events_);
    std::string error;
    ASSERT_TRUE(server_->Open(&error)) << error;
    serving_ = std::thread([this] { server_->Serve([this] { return running_.load(); }); });
    port_ = open(server_->PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port_, 0);
  }
  // Stops the server; its event lines can be read from then on.
  std::string Stop() {
    running_ = false;
    if (serving_.joinable()) serving_.join();
    return events_.str();
  }
  void TearDown() override {
    Stop();
    if (port_ >= 0) close(port_);
  }

  void Send(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(write(port_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  using Received = std::vector<std::pair<std::uint8_t, Clock::duration>>;
  // Everything that arrives within `window`, with the time each byte was first seen.
  Received Receive(milliseconds window) const {
    return ReceiveUntil([](const Received&) { return false; }, window);
  }
  // What arrives until `enough` holds for it, each byte timed from `start`; a busy machine may
  // be slow to serve, so the ceiling is generous and only a fault reaches it.
  Received ReceiveUntil(const std::function<bool(const Received&)>& enough,
                        milliseconds ceiling = kPatience,
                        Clock::time_point start = Clock::now()) const {
    Received bytes;
    while (!enough(bytes) && Clock::now() - start < ceiling) {
      std::uint8_t buffer[512];
      const ssize_t count = read(port_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < count; ++i) bytes.emplace_back(buffer[i], Clock::now() - start);
      if (count <= 0) std::this_thread::sleep_for(milliseconds(1));
    }
    return bytes;
  }
  // The echo of a request of `length` bytes and the whole reply after it.
  Received ReceiveReply(std::size_t length, Clock::time_point start = Clock::now()) const {
    return ReceiveUntil(
        [length](const Received& bytes) {
          return bytes.size() >= length + 3 && bytes.size() >= length + 5 + bytes[length + 2].first;
        },
        kPatience, start);
  }
  // Waits for the terminal to hang up, then writes one byte: a write racing the hang-up in
  // progress may be told to try again (EAGAIN), so it does until it gets the final answer.
  int ErrorOfAWriteAfterTheHangUp() const {
    pollfd hangUp{port_, 0, 0};
    const Clock::time_point start = Clock::now();
    while (!(hangUp.revents & POLLHUP) && Clock::now() - start < kPatience) {
      poll(&hangUp, 1, 100);
    }
    const std::uint8_t byte = 0;
    for (;;) {
      if (write(port_, &byte, 1) >= 0) return 0;
      if (errno != EAGAIN || Clock::now() - start >= kPatience) return errno;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  static constexpr milliseconds kPatience{30000};
  std::ostringstream events_;
  std::unique_ptr<PtyServer> server_;
  std::atomic<bool> running_{true};
  std::thread serving_;
  int port_ = -1;
};

TEST_F(PtyServerTest, BytesCrossTheLineAt38400BaudAndTheDeviceAnswers) {
  Start({{BootloaderConfig{}}, -1, 0});
  const std::vector<std::uint8_t> request = IdentityFrame();
  // Timed from before the write: a test thread held up after it would see the echo sooner.
  const Clock::time_point sent = Clock::now();
  Send(request);
  const auto received = ReceiveReply(request.size(), sent);
  ASSERT_GT(received.size(), request.size() + 5);
  // The echo, byte for byte, and no sooner than 40 bytes take on the wire (10.4 ms).
  for (std::size_t i = 0; i < request.size(); ++i) EXPECT_EQ(received[i].first, request[i]) << i;
  EXPECT_GE(received[request.size() - 1].second, milliseconds(10));
  // Then the identity reply: start byte, the request's tag and a length that fits.
  EXPECT_EQ(received[request.size()].first, 0xAD);
  EXPECT_EQ(received[request.size() + 1].first, request[1]);
  EXPECT_EQ(received.size(), request.size() + 5 + received[request.size() + 2].first);
}

// After an error KORVEL is silent for 2 s and then probes until the device is gone; the
// simulated operator pulls it out then, and plugs the next in a second later.
TEST_F(PtyServerTest, TheOperatorSwapsTheDeviceWhenKorvelWaitsForItsRemoval) {
  Start({{BootloaderConfig{}, BootloaderConfig{}}, -1, 0});
  Send(IdentityFrame());
  ReceiveReply(IdentityFrame().size());
  Send(kProbe);  // a probe soon after a request: KORVEL is still at work
  EXPECT_GE(
      ReceiveUntil([](const Received& bytes) { return bytes.size() >= kProbe.size(); }).size(),
      kProbe.size())
      << "the device should still be in";
  // The silence after an error: 2 s for KORVEL; a second more stays clear of a server that
  // reads late on a busy machine.
  Receive(milliseconds(3000));
  Send(kProbe);  // the first probe after the silence
  EXPECT_TRUE(Receive(milliseconds(1300)).empty()) << "the device should be out";
  // KORVEL probes until the next device answers; it is plugged in a second after the swap.
  Received answer;
  for (const Clock::time_point start = Clock::now();
       answer.empty() && Clock::now() - start < kPatience;) {
    Send(kProbe);
    answer = Receive(milliseconds(200));
  }
  EXPECT_FALSE(answer.empty()) << "the second device should answer";
  const std::string events = Stop();
  EXPECT_NE(events.find("device 1 out"), std::string::npos) << events;
  EXPECT_NE(events.find("device 2 plugged in"), std::string::npos) << events;
}

TEST_F(PtyServerTest, PullsTheAdapterOutAfterTheRequestsItWasToldOf) {
  Start({{BootloaderConfig{}}, 2, 0});
  Send(IdentityFrame());
  ReceiveReply(IdentityFrame().size());
  Send(IdentityFrame());
  // The terminal hangs up under KORVEL once the device has heard the second request.
  EXPECT_EQ(ErrorOfAWriteAfterTheHangUp(), EIO);
  EXPECT_NE(Stop().find("adapter unplugged"), std::string::npos);
}

// A pulled adapter leaves the tree while its server goes on: a station that looks again must
// not find it at a terminal number the system may give another server next.
TEST(ServeCommandTest, APulledAdapterLeavesTheDeviceTreeAtOnce) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("korvel-pulled-" + std::to_string(getpid()));
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    std::ostringstream out, err;
    std::_Exit(SimCommand({"serve", "--device-tree", root.string(), "--serial", "KVP",
                           "--unplug-adapter-at-request", "1", "--max-ms", "600000"},
                          out, err));
  }
  const SysfsRoots roots{(root / "sys").string(), (root / "dev").string()};
  const auto adapterNode = [&roots]() -> std::string {
    for (const SysfsSerialPort& port :
         ListFtdiPorts(roots).value_or(std::vector<SysfsSerialPort>{})) {
      if (port.serialNumber == "KVP") return port.devicePath;
    }
    return {};
  };
  constexpr auto kPatience = milliseconds(30000);
  std::string node;
  for (const Clock::time_point start = Clock::now();
       node.empty() && Clock::now() - start < kPatience; node = adapterNode()) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(node.empty()) << "the server never listed its adapter";
  const int port = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  const std::vector<std::uint8_t> request = IdentityFrame();
  ASSERT_EQ(write(port, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // The request pulls the adapter; the terminal hangs up after the tree has let it go.
  pollfd hangUp{port, 0, 0};
  for (const Clock::time_point start = Clock::now();
       !(hangUp.revents & POLLHUP) && Clock::now() - start < kPatience;) {
    poll(&hangUp, 1, 100);
  }
  EXPECT_TRUE(hangUp.revents & POLLHUP);
  EXPECT_EQ(adapterNode(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(node))) << "its node stays";
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server ended: the test shows nothing";
  close(port);
  kill(server, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(root);
}

TEST(ServeCommandTest, RefusesBadOptions) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"serve", "--bogus"},
                                             {"serve", "--max-ms"},
                                             {"serve", "--max-ms", "ten"},
                                             {"serve", "--device", "H=zz"},
                                             {"serve", "--serial", "KV1"},
                                             {"serve", "--korvel", "korvel"},
                                             {"run", "--korvel"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(SimCommand(args, out, err), 64) << args[1];
    EXPECT_NE(err.str().find("Run 'korvel-sim " + args[0] + " --help'"), std::string::npos)
        << err.str();
  }
}

}  // namespace
}  // namespace korvel::sim
