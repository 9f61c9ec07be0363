// The platform's part of appending to the record file: a regular file opened for appending
// only, so that each write lands whole at the end of the file, after whatever others appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/path_string.h"

namespace korvel {

// Makes the folders on the way to `file` that are missing, for their owner alone; "" or the
// reason the deepest could not be made.
std::string MakeFoldersFor(const PathString& file);

class AppendOnlyFile {
 public:
  // Creates the file exclusively, for its owner alone, or opens it when it exists already.
  // Never through a symbolic link, and never anything but a regular file, which also cannot
  // keep the program waiting (a FIFO would).
  explicit AppendOnlyFile(const PathString& file);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  // "" when the file is open, else why it is not.
  const std::string& OpenFailure() const { return openFailure_; }
  // This open made the file.
  bool Created() const { return created_; }
  // Keeps every other program's Lock waiting until this file is closed: "" or why not.
  std::string Lock();
  // The file's size now; "" or the reason it could not be told.
  std::string ReadSize(std::uint64_t* size);
  // The last of the file's `size` bytes, `size` > 0; "" or the reason it could not be read.
  std::string ReadLastByte(std::uint64_t size, char* last);
  // Room on the disk for `length` bytes after the file's `size`; "" or kNoRoom or the reason
  // it could not be made.
  std::string MakeRoom(std::uint64_t size, std::size_t length);
  // `bytes` in one write call after the file's `size` bytes, then on the disk itself; "" or
  // the reason it failed or fell short, after taking back what of it was written.
  std::string Write(std::uint64_t size, std::string_view bytes);

 private:
  std::string openFailure_;
  bool created_ = false;
#ifdef _WIN32
  void* handle_;
#else
  int descriptor_;
#endif
  PathString folder_;
};

// Why nothing was written, with the remedy, as the program tells it: the disk is full; the
// name is a FIFO, a device or a socket; another program keeps the file locked.
extern const char kNoRoom[];
extern const char kNotRegular[];
extern const char kLockedByOther[];

}  // namespace korvel
