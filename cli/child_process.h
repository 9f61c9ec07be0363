// A korvel-cli station: another process of this program whose output comes back line by
// line, the one thing --each-adapter needs of the platform's processes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvel::cli {

class ChildProcess {
 public:
  // Starts `program` with `args`, and without KORVEL_PORT in its environment: a station
  // opens the adapter its arguments name. Every line it writes to stdout or stderr goes to
  // `onLine`, on a thread of the child's own, and after the last one `onEnd`, once Ended
  // holds. Null when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& args,
                                             std::function<void(const std::string&)> onLine,
                                             std::function<void()> onEnd);
  virtual ~ChildProcess() = default;
  // Asks the station to end as at a Ctrl-C (it closes its adapter).
  virtual void Stop() = 0;
  // Ends the station for good, wherever it is.
  virtual void Kill() = 0;
  // True once it has ended and its last line has been passed on; `status` its exit status,
  // on Linux 128 + the signal that ended it.
  bool Ended(int* status) const {
    if (!ended_) return false;
    *status = status_;
    return true;
  }

 protected:
  explicit ChildProcess(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
  // Called by the thread that passes the lines on, after the last one.
  void Finish(int status) {
    status_ = status;
    ended_ = true;
    onEnd_();
  }
  bool Finished() const { return ended_; }

 private:
  const std::function<void()> onEnd_;
  std::atomic<bool> ended_{false};
  int status_ = 0;
};

// The path of the running program, for starting it again.
std::string ThisProgram();

}  // namespace korvel::cli
