// The record file on Linux.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "record/append_only_file.h"
#include "record/record_file.h"

namespace korvel {
namespace {

// O_APPEND puts every write at the end of the file, whoever else appends.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
// As the umask allows: a record shared by several users stays shared.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;

std::string Reason(int error) {
  return std::strerror(error);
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

std::string MakeFoldersFor(const PathString& file) {
  std::string failure;
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    failure = mkdir(folder.c_str(), kNewFolderMode) == 0 || errno == EEXIST ? "" : Reason(errno);
  }
  return failure;
}

AppendOnlyFile::AppendOnlyFile(const PathString& file) {
  descriptor_ = open(file.c_str(), kAppendFlags | O_CREAT | O_EXCL, kNewFileMode);
  created_ = descriptor_ >= 0;
  if (!created_ && errno == EEXIST) descriptor_ = open(file.c_str(), kAppendFlags);
  if (descriptor_ < 0) openFailure_ = Reason(errno);
}

AppendOnlyFile::~AppendOnlyFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::string AppendOnlyFile::ReadSize(std::uint64_t* size) {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) return Reason(errno);
  *size = static_cast<std::uint64_t>(status.st_size);
  return "";
}

std::string AppendOnlyFile::Write(std::string_view bytes) {
  const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
  if (written < 0) return Reason(errno);
  if (static_cast<std::size_t>(written) != bytes.size()) return "the write fell short";
  return "";
}

}  // namespace korvel
