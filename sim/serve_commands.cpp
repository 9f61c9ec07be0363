// korvel-sim serve and korvel-sim run: the pseudo-terminal server as commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "session/session.h"
#include "sim/device_tree.h"
#include "sim/pty_server.h"
#include "sim/session_run.h"

namespace korvel::sim {
namespace {

#ifdef KORVEL_PROGRAM_PATH
constexpr const char* kDefaultKorvel = KORVEL_PROGRAM_PATH;
#else
constexpr const char* kDefaultKorvel = "korvel";
#endif

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) {
  stopRequested = 1;
}

struct CommandOptions {
  ServeOptions serve;
  std::string korvel = kDefaultKorvel;
  std::string deviceTree;  // where the adapter also shows as an FT232R; "" nowhere
  std::string serial = "KV" + std::to_string(::getpid() % 1000000);
  bool help = false;
};

bool ParseCount(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool ParseOptions(const std::vector<std::string>& args, bool forRun, CommandOptions* options,
                  std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      options->help = true;
      return true;
    }
    const bool takesValue = option == "--device" || option == "--max-ms" ||
                            option == "--unplug-adapter-at-request" || option == "--device-tree" ||
                            option == "--serial" || (forRun && option == "--korvel");
    if (!takesValue) {
      *error = "unknown option " + option;
      return false;
    }
    if (i + 1 == args.size()) {
      *error = option + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    std::uint64_t number = 0;
    if (option == "--device") {
      BootloaderConfig config;
      if (!ParseDeviceDescription(value, &config, error)) return false;
      options->serve.devices.push_back(std::move(config));
    } else if (option == "--korvel") {
      options->korvel = value;
    } else if (option == "--device-tree") {
      options->deviceTree = value;
    } else if (option == "--serial") {
      options->serial = value;
    } else if (!ParseCount(value, &number)) {
      *error = option + " needs a number, not " + value;
      return false;
    } else if (option == "--max-ms") {
      options->serve.maxMs = number;
    } else {
      options->serve.unplugAdapterAtRequest = static_cast<std::int64_t>(number);
    }
  }
  if (options->serve.devices.empty()) options->serve.devices.emplace_back();
  return true;
}

// Ctrl-C and SIGTERM end the serving, and only while it waits: they stay blocked otherwise,
// so the summary is always written whole.
sigset_t BlockStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  return waitMask;
}

int Command(const std::vector<std::string>& args, bool forRun, std::ostream& out,
            std::ostream& err) {
  CommandOptions options;
  std::string error;
  if (!ParseOptions(args, forRun, &options, &error)) {
    err << "korvel-sim: " << error << "\n" << ServeUsage();
    return kBadCommandLine;
  }
  if (options.help) {
    out << ServeUsage();
    return 0;
  }
  for (const BootloaderConfig& device : options.serve.devices) {
    if (device.bridge) {
      err << "korvel-sim: warning: a break does not cross a pseudo-terminal, so the device "
             "behind a bridge stays reached until the device is pulled out\n";
    }
  }
  PtyServer server(options.serve, out);
  if (!server.Open(&error)) {
    err << "korvel-sim: " << error << "\n";
    return 1;
  }
  out << server.PortPath() << std::endl;
  std::unique_ptr<DeviceTree> tree;
  std::string tty;
  if (!options.deviceTree.empty()) {
    tree = std::make_unique<DeviceTree>(options.deviceTree);
    tty = tree->AddFt232r(options.serial, server.PortPath());
    out << "[0] adapter " << options.serial << " as " << (tree->Dev() / tty).string() << std::endl;
  }

  const sigset_t waitMask = BlockStopSignals();
  pid_t korvel = -1;
  int korvelStatus = 0;
  if (forRun) {
    korvel = ::fork();
    if (korvel == 0) {
      ::sigprocmask(SIG_SETMASK, &waitMask, nullptr);
      ::setenv("KORVEL_PORT", server.PortPath().c_str(), 1);
      ::execlp(options.korvel.c_str(), options.korvel.c_str(), static_cast<char*>(nullptr));
      std::fprintf(stderr, "korvel-sim: cannot start %s: %s\n", options.korvel.c_str(),
                   std::strerror(errno));
      std::_Exit(127);
    }
    if (korvel < 0) {
      err << "korvel-sim: cannot start korvel: " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  bool korvelEnded = false;
  server.Serve(
      [&] {
        if (korvel > 0) korvelEnded = ::waitpid(korvel, &korvelStatus, WNOHANG) == korvel;
        return !stopRequested && !korvelEnded;
      },
      &waitMask);
  // Stopped or out of time while korvel still runs: the device side is going away.
  if (korvel > 0 && !korvelEnded) {
    ::kill(korvel, SIGTERM);
    ::waitpid(korvel, &korvelStatus, 0);
  }
  if (tree) tree->RemoveUsbPort(tty);
  out << FormatServeSummary(server.Report()) << std::endl;
  if (korvel < 0) return 0;
  if (WIFEXITED(korvelStatus)) return WEXITSTATUS(korvelStatus);
  return 128 + (WIFSIGNALED(korvelStatus) ? WTERMSIG(korvelStatus) : 0);
}

}  // namespace

int ServeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Command(args, false, out, err);
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Command(args, true, out, err);
}

const char* ServeUsage() {
  return "usage: korvel-sim serve [--device DEVICE]... [--unplug-adapter-at-request N] "
         "[--max-ms N]\n"
         "                        [--device-tree DIR [--serial SERIAL]]\n"
         "       korvel-sim run [--device DEVICE]... [--unplug-adapter-at-request N] "
         "[--max-ms N] [--korvel PATH]\n"
         "\n"
         "The simulated adapter's far side on a pseudo-terminal, in real time at 38400 baud.\n"
         "serve prints the terminal's path (give it to korvel as KORVEL_PORT) and serves until\n"
         "Ctrl-C, SIGTERM or --max-ms; run also starts korvel on it and ends when korvel does.\n"
         "Both end with a summary: the flash check per device.\n"
         "\n"
         "  --device DEVICE   a device, as for korvel-sim session; repeat for more, plugged in\n"
         "                  in order. Without one: a SOLVAN_EN device that needs the update.\n"
         "                  A device KORVEL has talked to is pulled out when KORVEL closes the\n"
         "                  port or probes after 2 s of silence; the next goes in 1 s later.\n"
         "  --unplug-adapter-at-request N\n"
         "                  pull the adapter out (close the terminal for good) once the device\n"
         "                  in use has heard N requests\n"
         "  --max-ms N      stop after N ms\n"
         "  --korvel PATH   (run) the korvel program to start\n"
         "  --device-tree DIR\n"
         "                  also show the adapter as an FT232R with serial number SERIAL in the\n"
         "                  machine laid out in DIR (DIR/sys, DIR/dev), where the programs\n"
         "                  find it by listing when KORVEL_DEVICE_TREE=DIR; several servers\n"
         "                  may share one DIR, and the adapter of one that was killed is\n"
         "                  taken out by the next\n"
         "  --serial SERIAL (with --device-tree) the adapter's serial number (KV<pid>)\n"
         "\n"
         "A break does not cross a pseudo-terminal: devices behind a bridge are not simulated\n"
         "faithfully, and the line settings KORVEL makes have no effect on the line.\n";
}

}  // namespace korvel::sim
