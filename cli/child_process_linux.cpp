#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/child_process.h"

extern char** environ;

namespace korvel::cli {
namespace {

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, int out, std::function<void(const std::string&)> onLine,
             std::function<void()> onEnd)
      : ChildProcess(std::move(onEnd)), pid_(pid) {
    reader_ = std::thread([this, out, onLine = std::move(onLine)] {
      std::FILE* stream = ::fdopen(out, "r");
      std::string line;
      for (int c; (c = std::fgetc(stream)) != EOF;) {
        if (c != '\n') {
          line += static_cast<char>(c);
          continue;
        }
        onLine(line);
        line.clear();
      }
      if (!line.empty()) onLine(line);
      std::fclose(stream);
      // Known to have ended, the station is reaped under the lock that a signal is sent
      // under: a signal never goes to another process given its number since.
      siginfo_t ended;
      while (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      int status = 0;
      {
        const std::lock_guard<std::mutex> lock(signalling_);
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
      }
      Finish(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    });
  }
  ~LinuxChild() override { reader_.join(); }
  void Stop() override { Signal(SIGTERM); }
  void Kill() override { Signal(SIGKILL); }

 private:
  void Signal(int signal) {
    const std::lock_guard<std::mutex> lock(signalling_);
    if (!reaped_) ::kill(pid_, signal);
  }

  pid_t pid_;
  std::mutex signalling_;
  bool reaped_ = false;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::function<void(const std::string&)> onLine,
                                                  std::function<void()> onEnd) {
  // Close-on-exec: no station holds another's pipe, so each pipe ends with its station.
  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC) != 0) return nullptr;
  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "KORVEL_PORT=", std::strlen("KORVEL_PORT=")) != 0) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDERR_FILENO);
  // The stop signals are blocked in this program's threads; a station must take them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipes[1]);
  if (error != 0) {
    ::close(pipes[0]);
    return nullptr;
  }
  return std::make_unique<LinuxChild>(pid, pipes[0], std::move(onLine), std::move(onEnd));
}

std::string ThisProgram() {
  char path[4096];
  // readlink writes no ending zero, so the string is built from the length it returns.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace korvel::cli
