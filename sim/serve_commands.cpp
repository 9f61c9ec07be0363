// korvel-sim serve and korvel-sim run: the pseudo-terminal server as commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "adapter/linux/stop_signals.h"
#include "command_line/command_line.h"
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

}  // namespace

sigset_t CatchStopSignalsInWaits() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  return BlockStopSignals();
}

bool StopRequested() {
  return stopRequested != 0;
}

int ServeCommand(const ServeCommandOptions& options, std::ostream& out, std::ostream& err) {
  // First: a stop while the adapter is being laid out waits for the serving, which ends with
  // the adapter taken out and the summary.
  const sigset_t waitMask = CatchStopSignalsInWaits();
  const bool forRun = options.run;
  std::string error;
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
  // Once only: the tty's number may be another server's by the second time.
  const auto takeAdapterOut = [&] {
    if (tree && !tty.empty()) tree->RemoveUsbPort(std::exchange(tty, {}));
  };
  if (!options.deviceTree.empty()) {
    tree = std::make_unique<DeviceTree>(options.deviceTree);
    tty = tree->AddFt232r(options.serial, server.PortPath());
    out << "[0] adapter " << options.serial << " as " << (tree->Dev() / tty).string() << std::endl;
    // A pulled adapter leaves the tree at once, as it leaves sysfs: a station must not find
    // it at a terminal whose number another server may be given next.
    server.OnAdapterPulled(takeAdapterOut);
  }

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
        return !StopRequested() && !korvelEnded;
      },
      &waitMask);
  // Stopped or out of time while korvel still runs: the device side is going away.
  if (korvel > 0 && !korvelEnded) {
    ::kill(korvel, SIGTERM);
    ::waitpid(korvel, &korvelStatus, 0);
  }
  takeAdapterOut();
  out << FormatServeSummary(server.Report()) << std::endl;
  if (korvel < 0) return 0;
  if (WIFEXITED(korvelStatus)) return WEXITSTATUS(korvelStatus);
  return 128 + (WIFSIGNALED(korvelStatus) ? WTERMSIG(korvelStatus) : 0);
}

void AddServeOptions(CLI::App* command, ServeCommandOptions* options) {
  options->korvel = kDefaultKorvel;
  options->serial = "KV" + std::to_string(::getpid() % 1000000);
  options->run = command->get_name() == "run";
  SetUpCommandLine(
      command,
      options->run ? "korvel-sim run [--device DEVICE]... [--unplug-adapter-at-request N]\n"
                     "                      [--max-ms N] [--korvel PATH]\n"
                     "                      [--device-tree DIR [--serial SERIAL]]"
                   : "korvel-sim serve [--device DEVICE]... [--unplug-adapter-at-request N]\n"
                     "                        [--max-ms N] [--device-tree DIR [--serial SERIAL]]",
      "The simulated adapter's far side on a pseudo-terminal, in real time at 38400 baud.\n"
      "serve prints the terminal's path (give it to korvel as KORVEL_PORT) and serves until\n"
      "Ctrl-C, SIGTERM, SIGHUP or --max-ms; run also starts korvel on it and ends when\n"
      "korvel does. Both end with a summary: the flash check per device.\n");
  AddDeviceOptions(command, &options->serve.devices);
  command
      ->add_option("--unplug-adapter-at-request", options->serve.unplugAdapterAtRequest,
                   "pull the adapter out (close the terminal for good)\n"
                   "once the device in use has heard N requests")
      ->type_name("N")
      ->transform(WholeNumber(0, UINT32_MAX));
  command->add_option("--max-ms", options->serve.maxMs, "stop after N ms")
      ->type_name("N")
      ->transform(WholeNumber(1, UINT32_MAX));
  if (options->run) {
    command->add_option("--korvel", options->korvel, "the korvel program to start")
        ->type_name("PATH")
        ->check(NotEmpty());
  }
  CLI::Option* tree = command
                          ->add_option("--device-tree", options->deviceTree,
                                       "also show the adapter as an FT232R with serial number\n"
                                       "SERIAL in the machine laid out in DIR (DIR/sys,\n"
                                       "DIR/dev), where the programs find it by listing when\n"
                                       "KORVEL_DEVICE_TREE=DIR; several servers may share one\n"
                                       "DIR, and the adapter of one that was killed is taken\n"
                                       "out by the next")
                          ->type_name("DIR")
                          ->check(NotEmpty());
  command
      ->add_option("--serial", options->serial,
                   "(with --device-tree) the adapter's serial number (KV<pid>)")
      ->type_name("SERIAL")
      ->needs(tree);
  command->footer(
      "A break does not cross a pseudo-terminal: devices behind a bridge are not simulated\n"
      "faithfully, and the line settings KORVEL makes have no effect on the line.");
}

void AddDeviceOptions(CLI::App* command, std::vector<BootloaderConfig>* devices) {
  command
      ->add_option_function<std::vector<std::string>>(
          "--device",
          [devices](const std::vector<std::string>& descriptions) {
            for (const std::string& description : descriptions) {
              BootloaderConfig config;
              std::string problem;
              if (!ParseDeviceDescription(description, &config, &problem)) {
                RefuseCommandLine("--device " + description + ": " + problem);
              }
              devices->push_back(std::move(config));
            }
          },
          "a device, as for korvel-sim session; repeat for more,\n"
          "plugged in in order. Without one: a SOLVAN_EN device\n"
          "that needs the update. A device KORVEL has talked to is\n"
          "pulled out when KORVEL closes the port or probes after\n"
          "2 s of silence; the next goes in 1 s later")
      ->type_name("DEVICE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->final_callback([devices] {
    if (devices->empty()) devices->emplace_back();
  });
}

}  // namespace korvel::sim
