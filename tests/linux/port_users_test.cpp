// Whether a port is open in another program, read from a /proc laid out by the test.
#include "adapter/linux/port_users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel {
namespace {

namespace fs = std::filesystem;

class PortUsersTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvel-port-users-" + std::to_string(::getpid()));
    // A run that was cut short may have left a directory under a reused process id.
    fs::remove_all(root_);
    fs::create_directories(Proc());
    // The node has to exist, since LockedFile takes its device and inode numbers from stat.
    std::ofstream(Node()) << "";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Proc() const { return root_ / "proc"; }
  std::string Node() const { return (root_ / "ttyUSB0").string(); }
  // /proc/locks names a file as MAJOR:MINOR:INODE of its file system, in hexadecimal and
  // decimal.
  std::string LockedFile(const std::string& file) const {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    char text[64];
    // Device 8:1 with inode 1234 becomes 08:01:1234.
    std::snprintf(text, sizeof text, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return text;
  }
  // Opening the stream truncates the file, so each case replaces the locks of the one before.
  void Locks(const std::string& text) const { std::ofstream(Proc() / "locks") << text; }
  void OpenFile(const std::string& pid, const std::string& target) const {
    fs::create_directories(Proc() / pid / "fd");
    // The descriptor is always 3, so a second call for the same pid would throw because the link
    // exists; use a new pid for each open file. The target need not exist.
    fs::create_symlink(target, Proc() / pid / "fd" / "3");
  }
  bool InUse(const std::string& node) const {
    return PortInUseByAnotherProgram(node, Proc().string());
  }

  fs::path root_;
};

TEST_F(PortUsersTest, ALockOfAnotherProcessOnThePortIsUse) {
  const std::string self = std::to_string(::getpid());
  const std::string port = LockedFile(Node());
  // The proc directory is on the same file system as the node, so the two names differ only in the
  // inode and a match on the device alone would show up as a wrong answer.
  const std::string other = LockedFile(Proc().string());
  const struct {
    const char* what;
    std::string locks;
    bool inUse;
  } cases[] = {
      {"no lock", "", false},
      {"a flock of another process", "1: FLOCK  ADVISORY  WRITE 4242 " + port + " 0 EOF\n", true},
      {"a POSIX lock after another file's",
       "1: FLOCK  ADVISORY  WRITE 4242 " + other + " 0 EOF\n2: POSIX  ADVISORY  WRITE 77 " + port +
           " 0 EOF\n",
       true},
      {"only a process waiting for the lock",
       "1: FLOCK  ADVISORY  WRITE " + self + " " + other +
           " 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 4242 " + port + " 0 EOF\n",
       false},
      {"this process's own lock", "1: FLOCK  ADVISORY  WRITE " + self + " " + port + " 0 EOF\n",
       false},
      {"a lock on another file", "1: FLOCK  ADVISORY  WRITE 4242 " + other + " 0 EOF\n", false},
  };
  for (const auto& c : cases) {
    Locks(c.locks);
    EXPECT_EQ(InUse(Node()), c.inUse) << c.what;
  }
}

TEST_F(PortUsersTest, ThePortAmongAnotherProcesssOpenFilesIsUse) {
  // No locks file is written in this test, so the answers come from the descriptor links. This
  // process appears under its number and as self, and neither may count as another program.
  OpenFile(std::to_string(::getpid()), Node());
  OpenFile("self", Node());
  OpenFile("4242", (root_ / "elsewhere").string());
  EXPECT_FALSE(InUse(Node())) << "only this process, and an fd to another file";
  OpenFile("4343", Node());
  EXPECT_TRUE(InUse(Node()));
  // A tty is the same port by its device number, under any of its nodes.
  OpenFile("4444", "/dev/zero");
  // Both are character devices with major number 1 on Linux, so the minor number has to be
  // compared too. The link to the node from 4343 is still there and must not count for this port
  // either.
  EXPECT_FALSE(InUse("/dev/null"));
  OpenFile("4545", "/dev/null");
  EXPECT_TRUE(InUse("/dev/null"));
  EXPECT_FALSE(InUse((root_ / "gone").string())) << "a port without its node";
}

}  // namespace
}  // namespace korvel
