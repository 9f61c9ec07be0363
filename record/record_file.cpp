#include "record/record_file.h"

#include <chrono>
#include <thread>

#include "record/append_only_file.h"

namespace korvel {
namespace {

// The station that creates the file writes its header and first line in one write right
// after the create; another station that finds the file empty gives it this long to do so
// before it writes a header itself.
constexpr std::chrono::milliseconds kCreatorGrace{100};

}  // namespace

std::string AppendRecordLine(const PathString& file, std::string_view header,
                             std::string_view line) {
  const std::string folderFailure = MakeFoldersFor(file);
  AppendOnlyFile out(file);
  if (!out.OpenFailure().empty()) return folderFailure.empty() ? out.OpenFailure() : folderFailure;
  std::uint64_t size = 0;
  std::string failure = out.ReadSize(&size);
  if (failure.empty() && size == 0 && !out.Created()) {
    std::this_thread::sleep_for(kCreatorGrace);
    failure = out.ReadSize(&size);
  }
  if (!failure.empty()) return failure;
  return out.Write(size == 0 ? std::string(header).append(line) : std::string(line));
}

}  // namespace korvel
