// The sent mark on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "record_db/sent_mark.h"

namespace korvel {

SentMark::SentMark(const PathString& recordFile, std::chrono::milliseconds patience) {
  // Like the record: never through a symbolic link, never anything that could keep it waiting.
  const PathString file = SentMarkFile(recordFile);
  descriptor_ =
      open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (descriptor_ < 0) {
    failure_ = "cannot open " + file + ": " + std::strerror(errno);
    return;
  }
  // flock has no deadline of its own: asked again and again until the patience is spent.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      failure_ = "cannot lock " + file + ": " + std::strerror(errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      busy_ = true;
      failure_ = "another program sending the lines of the same record file holds " + file;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SentMark::~SentMark() {
  if (descriptor_ >= 0) close(descriptor_);
}

bool SentMark::Read(SentPlace* place) {
  char text[512];
  const ssize_t length = pread(descriptor_, text, sizeof text, 0);
  return length > 0 && ParseSentPlace(std::string(text, static_cast<std::size_t>(length)), place);
}

std::string SentMark::Write(const SentPlace& place) {
  const std::string text = SentPlaceText(place);
  // Cut short by a crash, the text no longer parses, and the lines are sent again from the
  // start: the database keeps each once.
  if (pwrite(descriptor_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ftruncate(descriptor_, static_cast<off_t>(text.size())) != 0 || fdatasync(descriptor_) != 0) {
    return std::strerror(errno);
  }
  return "";
}

}  // namespace korvel
