#include "sim/sim_command.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>

#include "command_line/command_line.h"
#include "command_line/help_sections.h"
#include "session/session.h"
#include "sim/session_run.h"
#ifndef _WIN32
#include "sim/gadget_command.h"
#include "sim/pty_server.h"
#endif

namespace korvel::sim {

int SimCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("", "korvel-sim");
  SetUpCommandLine(&app,
#ifdef _WIN32
                   "korvel-sim session [OPTIONS]\n"
#else
                   "korvel-sim session|serve|run|gadget [OPTIONS]\n"
#endif
                   "       korvel-sim COMMAND -h | --help\n"
                   "       korvel-sim -h | --help | --version",
                   "KORVEL's update worker against simulated hardware. Each command has its own\n"
                   "options; COMMAND --help tells them.\n");
  app.set_version_flag("--version", "korvel-sim " KORVEL_VERSION, "the program's version");
  app.require_subcommand(1);
  SessionOptions session;
  CLI::App* sessionCommand =
      app.add_subcommand("session", "a complete update, in simulated time unless --real-time")
          ->group("Commands");
  AddSessionOptions(sessionCommand, &session);
#ifndef _WIN32
  ServeCommandOptions serve;
  ServeCommandOptions run;
  CLI::App* serveCommand =
      app.add_subcommand("serve", "the simulated adapter on a pseudo-terminal")->group("Commands");
  AddServeOptions(serveCommand, &serve);
  AddServeOptions(app.add_subcommand("run", "serve, and korvel started on it")->group("Commands"),
                  &run);
  GadgetCommandOptions gadget;
  CLI::App* gadgetCommand =
      app.add_subcommand("gadget",
                         "the simulated adapter as a USB FT232R, through this machine's "
                         "USB device controller")
          ->group("Commands");
  AddGadgetOptions(gadgetCommand, &gadget);
#endif
  // After the commands, which would take it as their own.
  app.footer(EnvironmentHelp(Reader::Sim) +
             ExitStatusHelp(
                 {
                     {0,
                      {"the command ended: its summary is printed (whether each device's flash "
                       "matches its image is in the summary, not in the status)"}},
#ifndef _WIN32
                     {1,
                      {"serve or run could not open a pseudo-terminal; gadget could not make or "
                       "bind the USB gadget (the line says why: no configfs, libcomposite, "
                       "usb_f_fs or device controller, the controller in use, or not root)"}},
#endif
                     {kBadCommandLine,
                      {"a bad command line, named in one line with a hint to "
                       "--help"}},
                 },
#ifdef _WIN32
                 ""
#else
                 "run ends with the exit status of the korvel it started instead: 127 when it "
                 "could not be started, 128 plus the signal that ended it"
#endif
                 ));
  // A command that is not one is named as such, before any option is read.
  if (args.empty() ||
      (args[0].rfind('-', 0) != 0 &&
       !app.get_subcommands([&](const CLI::App* c) { return c->get_name() == args[0]; }).size())) {
    err << "korvel-sim: "
        << (args.empty() ? "a command is needed" : "unknown command '" + args[0] + "'")
#ifdef _WIN32
        << " (session)\n"
#else
        << " (session, serve, run or gadget)\n"
#endif
        << HelpHint("korvel-sim") << std::endl;
    return kBadCommandLine;
  }
  if (const std::optional<int> status = AnswerCommandLine(&app, args, out, err)) return *status;
#ifndef _WIN32
  if (gadgetCommand->parsed()) return GadgetCommand(gadget, out, err);
  if (!sessionCommand->parsed())
    return ServeCommand(serveCommand->parsed() ? serve : run, out, err);
#endif
  return SessionCommand(session, out);
}

}  // namespace korvel::sim
