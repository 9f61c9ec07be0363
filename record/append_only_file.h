// The platform's part of appending to the record file: a file opened for appending only, so
// that each write lands whole at the end of the file, after whatever others appended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record/path_string.h"

namespace korvel {

// Makes the folders on the way to `file` that are missing; "" or the reason the deepest
// could not be made.
std::string MakeFoldersFor(const PathString& file);

class AppendOnlyFile {
 public:
  // Creates the file exclusively, or opens it when it exists already.
  explicit AppendOnlyFile(const PathString& file);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  // "" when the file is open, else why it is not.
  const std::string& OpenFailure() const { return openFailure_; }
  // This open made the file.
  bool Created() const { return created_; }
  // The file's size now; "" or the reason it could not be told.
  std::string ReadSize(std::uint64_t* size);
  // `bytes` in one write call; "" or the reason it failed or fell short.
  std::string Write(std::string_view bytes);

 private:
  std::string openFailure_;
  bool created_ = false;
#ifdef _WIN32
  void* handle_;
#else
  int descriptor_;
#endif
};

}  // namespace korvel
