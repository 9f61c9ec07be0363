// The record file on Linux.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "record/append_only_file.h"
#include "record/record_file.h"

namespace korvel {
namespace {

// O_APPEND puts every write at the end of the file, whoever else appends; reading is for
// the last byte. A symbolic link planted in a shared folder is not followed, and a FIFO
// cannot keep the open waiting for a reader.
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// For the owner alone, whatever the umask: the record tells which devices were where.
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kNewFolderMode = 0700;
// A station holds the lock for one line and its sync; another program that keeps it longer
// is not waited for.
constexpr std::chrono::milliseconds kLockPatience{3000};
constexpr std::chrono::milliseconds kLockRetry{10};

std::string Reason(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link, which the record never follows; remove the link or name "
             "the file itself with --record FILE";
    case EISDIR:
      return "it is a folder; remove it or name a file with --record FILE";
    case ENXIO:  // a FIFO without a reader, a socket
      return kNotRegular;
    case ENOSPC:
    case EDQUOT:
      return kNoRoom;
  }
  return std::strerror(error);
}

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new name in `folder` is on the disk once the folder is.
void SyncFolder(const std::string& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

// $HOME, else the home folder of the user's account; nullptr when neither is known.
const char* HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* account = getpwuid(getuid());
  return account != nullptr ? account->pw_dir : nullptr;
}

}  // namespace

PathString DefaultRecordFile(std::string* whyNone) {
  // The XDG base directory rules ignore a relative XDG_STATE_HOME.
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  std::string folder;
  if (stateHome != nullptr && stateHome[0] == '/') {
    folder = stateHome;
  } else if (const char* home = HomeFolder()) {
    folder = std::string(home) + "/.local/state";
  } else {
    *whyNone = "no home folder is known";
    return {};
  }
  return folder + "/korvel/updates.csv";
}

std::string PathText(const PathString& file) {
  return file;
}

std::string ThisStationName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string MakeFoldersFor(const PathString& file) {
  std::string failure;
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    const bool made = mkdir(folder.c_str(), kNewFolderMode) == 0;
    failure = made || errno == EEXIST ? "" : Reason(errno);
    if (made) {
      chmod(folder.c_str(), kNewFolderMode);  // the umask may have taken the owner's bits
      SyncFolder(FolderOf(folder));
    }
  }
  return failure;
}

AppendOnlyFile::AppendOnlyFile(const PathString& file) : folder_(FolderOf(file)) {
  descriptor_ = open(file.c_str(), kAppendFlags | O_CREAT | O_EXCL, kNewFileMode);
  created_ = descriptor_ >= 0;
  if (!created_ && errno == EEXIST) descriptor_ = open(file.c_str(), kAppendFlags);
  struct stat status;
  if (descriptor_ < 0) {
    openFailure_ = Reason(errno);
  } else if (fstat(descriptor_, &status) != 0) {
    openFailure_ = Reason(errno);
  } else if (!S_ISREG(status.st_mode)) {
    openFailure_ = kNotRegular;
  } else if (created_) {
    fchmod(descriptor_, kNewFileMode);  // the umask may have taken the owner's bits
    SyncFolder(folder_);
  }
}

AppendOnlyFile::~AppendOnlyFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::string AppendOnlyFile::Lock() {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Reason(errno);
    if (std::chrono::steady_clock::now() >= deadline) return kLockedByOther;
    std::this_thread::sleep_for(kLockRetry);
  }
  return "";
}

std::string AppendOnlyFile::ReadSize(std::uint64_t* size) {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) return Reason(errno);
  *size = static_cast<std::uint64_t>(status.st_size);
  return "";
}

std::string AppendOnlyFile::ReadLastByte(std::uint64_t size, char* last) {
  const ssize_t read = pread(descriptor_, last, 1, static_cast<off_t>(size - 1));
  if (read < 0) return Reason(errno);
  return read == 1 ? "" : "the file shrank while it was read";
}

std::string AppendOnlyFile::MakeRoom(std::uint64_t size, std::size_t length) {
  // The blocks are the file's, past its end, until the write fills them.
  if (fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size),
                static_cast<off_t>(length)) == 0) {
    return "";
  }
  if (errno != EOPNOTSUPP && errno != ENOSYS) return Reason(errno);
  // The filesystem reserves nothing (NFS before 4.2, some FUSE ones): the free space must
  // hold the line; should the write still fall short, Write takes the piece back.
  struct statvfs disk;
  if (fstatvfs(descriptor_, &disk) != 0) return "";
  return std::uint64_t{disk.f_bavail} * disk.f_frsize < length ? kNoRoom : "";
}

std::string AppendOnlyFile::Write(std::uint64_t size, std::string_view bytes) {
  const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
    const int error = written < 0 ? errno : ENOSPC;
    if (written > 0 && ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
      return "a piece of the line was written and could not be taken back: " +
             std::string(std::strerror(errno));
    }
    return Reason(error);
  }
  if (fdatasync(descriptor_) != 0) return Reason(errno);
  return "";
}

}  // namespace korvel
