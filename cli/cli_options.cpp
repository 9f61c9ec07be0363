#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "adapter/adapter.h"
#include "command_line/command_line.h"
#include "command_line/help_sections.h"
#include "command_line/record_options.h"
#include "report/report_rows.h"
#include "session/session.h"
#include "session/session_facts.h"

namespace korvel::cli {
namespace {

// korvel-cli's options on `app`, which fills `options` as it reads them.
void AddCliOptions(CLI::App* app, CliOptions* options) {
  app->add_flag("--once", options->once,
                "end after the first session, with its result as the\n"
                "exit status; the question is not asked");
  app->add_option_function<std::string>(
         "--another",
         [options](const std::string& value) {
           if (value == "yes") {
             options->another = AnotherDevice::Yes;
           } else if (value == "no") {
             options->another = AnotherDevice::No;
           } else if (value == "ask") {
             options->another = AnotherDevice::Ask;
           } else {
             RefuseCommandLine("--another takes yes, no or ask, not '" + value + "'");
           }
         },
         "the answer to \"Update another device?\" after a\n"
         "success: ask (the default) asks on the terminal, where\n"
         "Enter means No; with no terminal to ask on, No")
      ->type_name("yes|no|ask");
  app->add_option_function<std::string>(
         "--adapter",
         [options](const std::string& value) {
           if (value.empty()) RefuseCommandLine("--adapter needs a value: SERIAL");
           if (value.size() >= kSerialNumberSize) {
             RefuseCommandLine("--adapter: a serial number has at most " +
                               std::to_string(kSerialNumberSize - 1) + " characters");
           }
           options->adapterSerial = value;
         },
         "use only the FT232R with this serial number, as --list\n"
         "shows it (a backslash as \\\\, another byte as \\xHH)")
      ->type_name("SERIAL");
  app->add_flag("--each-adapter", options->eachAdapter,
                "a station for every FT232R attached and every one\n"
                "plugged in later: a korvel-cli of its own on that\n"
                "adapter alone, updating in parallel, each line\n"
                "prefixed with the adapter's serial number; ends when\n"
                "every station has ended, or at Ctrl-C, with 0 when\n"
                "every station's last update ended done or up to\n"
                "date, else 1; ask means no");
#ifndef _WIN32
  const auto path = [](const char* option, std::string* to) {
    return [option, to](const std::string& value) {
      // "--port --once" is a forgotten path, not a port named --once.
      if (value.empty() || value.rfind("--", 0) == 0) {
        RefuseCommandLine(std::string(option) + " needs a value: PATH");
      }
      *to = value;
    };
  };
  app->add_option_function<std::string>("--port", path("--port", &options->port),
                                        "use this serial port as the adapter whatever its\n"
                                        "description; without it, KORVEL_PORT when set")
      ->type_name("PATH");
  app->add_option_function<std::string>("--usb-path", path("--usb-path", &options->usbPath),
                                        "use only the FT232R at this place on the bus, as\n"
                                        "the kernel names its USB device (1-1.2): tells apart\n"
                                        "adapters with one serial number or none")
      ->type_name("PATH");
#endif
  app->add_flag("--json", options->json,
                "print the events as JSON Lines on stdout, one object\n"
                "each (the adapter, every status line change, the\n"
                "boxes, the progress, each session's end) and nothing\n"
                "else there; the question is asked on stderr. With\n"
                "--list, one \"adapter_listed\" object per adapter");
  app->add_flag("--send-record", options->sendRecord,
                "send the lines of the update record that its\n"
                "database (--record-db or KORVEL_RECORD_DB) does not\n"
                "have yet, the refused ones again, and end: 0 when it\n"
                "has every line, 1 when some are left or refused, or\n"
                "the database cannot be had (what to check is said)");
  app->add_flag("--report", options->report,
                "update nothing: sum up the update record, from the\n"
                "file of --record FILE, else from the table of\n"
                "--record-db or KORVEL_RECORD_DB, else the default file:\n"
                "the updates per image and result, the failure rate\n"
                "per adapter (failed: every result but done and up to\n"
                "date), the median duration of a session overall and\n"
                "per image (of an even count the lower of the two in\n"
                "the middle), and the period. A missing default file\n"
                "is an empty record");
  app->add_option_function<std::string>(
         "--since",
         [options](const std::string& value) {
           const std::optional<std::string> since = report::SinceTime(value);
           if (!since) {
             RefuseCommandLine("--since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '" +
                               value + "'");
           }
           options->since = *since;
         },
         "with --report: only the updates from DATE on,\n"
         "YYYY-MM-DD (from midnight UTC) or YYYY-MM-DDTHH:MM:SSZ")
      ->type_name("DATE");
  app->add_flag("--csv", options->csv,
                "with --report: one CSV table for a spreadsheet\n"
                "instead, a row for each adapter, image and result:\n"
                "adapter_serial, image, result, result_meaning,\n"
                "updates, failed, median_duration_ms (whole ms; of an\n"
                "even count the lower of the two in the middle),\n"
                "first_time, last_time, category. Sums of updates and\n"
                "failed give every count and rate of a pivot table; a\n"
                "median holds for its own row only. A text that a\n"
                "spreadsheet would run as a formula starts with an\n"
                "apostrophe");
  app->add_flag("--list", options->list,
                "list the FT232Rs attached, whatever their description,\n"
                "and end: serial number, "
#ifdef _WIN32
                "location on the bus,\n"
#else
                "tty, place on the bus,\n"
#endif
                "whether another program has it open (in use), and\n"
                "description; 0 when one is listed, else 1. In use:\n"
#ifdef _WIN32
                "the adapter's driver says it is open in a program");
#else
                "a program holds a lock on its tty, as KORVEL does,\n"
                "or has the tty open; of other users' programs only\n"
                "their locks are seen, unless run as root");
#endif
  AddRecordOptions(app, &options->record);
  app->set_version_flag("--version", "", "the program's version");
}

// Every exit status the program can end with, in one table: each number means one thing,
// whichever way the program runs.
std::string ExitStatuses() {
  std::map<int, std::vector<std::string>> meanings;
  meanings[kSessionDone] = {"the operator declined another update",
                            "with --once, the device was updated",
                            "--each-adapter: every station's last update ended done or up to date",
                            "--list: an FT232R was listed",
                            "--send-record: the database has every line",
                            "--report: the report"};
  for (const int result : kSessionFailures) {
    meanings[result].push_back(std::string("with --once, ") + DescribeSessionResult(result));
  }
  meanings[1].push_back(
      "--each-adapter: some station's last update ended neither done nor up to date");
  meanings[1].push_back("--list: no FT232R attached");
  meanings[1].push_back("--send-record: lines are left or refused");
  meanings[1].push_back("--report: the record cannot be read");
#ifdef _WIN32
  meanings[kNoVendorLibrary] = {kNoVendorLibraryText};
  meanings[kSessionStopped] = {
      "stopped by Ctrl-C, Ctrl-Break or closing the console; the adapter is closed"};
#else
  meanings[kSessionStopped] = {"stopped by Ctrl-C, SIGTERM or SIGHUP; the adapter is closed"};
#endif
  meanings[kBadCommandLine] = {
      "a bad command line, named in one line with a hint to --help, also two of --each-adapter, "
      "--list, --report and --send-record or an option that does not go with the one given",
      "--send-record without a database or a record file"};
#ifndef _WIN32
  meanings[kBadCommandLine].push_back("with --once, a --port or KORVEL_PORT that is no tty");
#endif
  return ExitStatusHelp(meanings);
}

constexpr char kAbout[] =
    "Updates the firmware of the devices plugged one after the other into the FT232R\n"
    "adapter, as the KORVEL window does, and prints every change of the status lines.\n"
    "On a terminal the progress and the reconnect notice are redrawn in place.\n"
    "Otherwise each change is one line, \"[ms] add TEXT\", \"[ms] live TEXT\" or\n"
    "\"[ms] clear\", and each message box \"[ms] box CAPTION | TEXT | KIND -> ANSWER\".\n"
    "With --json it prints events instead, one JSON object per line, as the schema\n"
    "korvel-events.schema.json describes them.\n"
    "Without an adapter it waits for one.\n";

// What korvel-cli does, chosen by one option or by none (an update), and the options it goes
// with; the other options go with other modes alone.
struct Mode {
  const char* option;  // "" for an update
  const char* toDo;    // "to list the FT232Rs attached"
  std::vector<std::string> accepts;
};

const std::vector<Mode>& Modes() {
  static const std::vector<Mode> modes = {
      {"",
       "to update the devices plugged in",
       {"--once", "--another", "--adapter", "--port", "--usb-path", "--json", "--record",
        "--no-record", "--record-db", "--record-table"}},
      {"--each-adapter",
       "to run a station on every FT232R attached",
       {"--once", "--another", "--json", "--record", "--no-record", "--record-db",
        "--record-table"}},
      {"--list", "to list the FT232Rs attached", {"--json"}},
      {"--report",
       "to sum up the update record",
       {"--since", "--csv", "--record", "--record-db", "--record-table"}},
      {"--send-record",
       "to send the update record to its database",
       {"--record", "--record-db", "--record-table"}},
  };
  return modes;
}

bool Accepts(const Mode& mode, const std::string& option) {
  return std::find(mode.accepts.begin(), mode.accepts.end(), option) != mode.accepts.end();
}

// "" when the options given go with one mode; else the line that names the two that do not
// go together, and which to drop.
std::string ModeConflict(const CLI::App& app) {
  const Mode* chosen = &Modes().front();
  for (const Mode& mode : Modes()) {
    if (*mode.option == '\0' || app.count(mode.option) == 0) continue;
    if (*chosen->option != '\0') {
      return std::string(chosen->option) + " and " + mode.option +
             " are two commands at once: drop " + mode.option + " " + chosen->toDo + ", or " +
             chosen->option + " " + mode.toDo;
    }
    chosen = &mode;
  }
  for (const CLI::Option* option : app.get_options()) {
    const std::string name = option->get_name();
    if (option->count() == 0 || Accepts(*chosen, name) || name == chosen->option) continue;
    if (*chosen->option != '\0') {
      return name + " does not go with " + chosen->option + ": drop " + name + " " + chosen->toDo;
    }
    for (const Mode& mode : Modes()) {
      if (Accepts(mode, name)) {
        return name + " goes with " + mode.option + " only: drop it, or add " + mode.option + " " +
               mode.toDo;
      }
    }
  }
  return "";
}

constexpr std::size_t kSynopsisWidth = 80;
constexpr char kProgram[] = "korvel-cli";

// One form of the usage: `mode`'s option, then each option it goes with, as `app` names its
// value; two that exclude each other as one choice.
std::vector<std::string> SynopsisWords(const CLI::App& app, const Mode& mode) {
  std::vector<std::string> words = {kProgram};
  if (*mode.option != '\0') words.emplace_back(mode.option);
  const auto named = [&app](const std::string& name) {
    const CLI::Option* option = app.get_option_no_throw(name);
    const std::string type = option->get_expected_max() == 0 ? "" : " " + option->get_type_name();
    return name + type;
  };
  std::vector<std::string> taken;
  for (const std::string& name : mode.accepts) {
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    std::string word = "[" + named(name);
    for (const CLI::Option* other : option->get_excludes()) {
      if (!Accepts(mode, other->get_name())) continue;
      word += " | " + named(other->get_name());
      taken.push_back(other->get_name());
    }
    words.push_back(word + "]");
  }
  return words;
}

// The usage: a form for each mode from Modes(), so that the options shown together go
// together. A form's later lines follow the program's name; "Usage: " or its width of spaces
// comes before each form.
std::string Synopsis(const CLI::App& app) {
  constexpr std::size_t kLead = sizeof "Usage: " - 1;
  const std::string indent(kLead + sizeof kProgram, ' ');
  std::string synopsis;
  for (const Mode& mode : Modes()) {
    std::string line;
    std::size_t lead = kLead;  // what is before the line, the width of "Usage: "
    for (const std::string& word : SynopsisWords(app, mode)) {
      if (!line.empty() && lead + line.size() + 1 + word.size() > kSynopsisWidth) {
        synopsis += line + "\n";
        line = indent.substr(1);
        lead = 0;
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    synopsis += line + "\n" + std::string(kLead, ' ');
  }
  return synopsis + kProgram + " -h | --help | --version";
}

// The command line korvel-cli reads into `options`.
std::unique_ptr<CLI::App> CliApp(CliOptions* options) {
  // The usage is written from the options themselves, which a first app holds.
  CliOptions unread;
  CLI::App model("", kProgram);
  AddCliOptions(&model, &unread);
  auto app = std::make_unique<CLI::App>("", kProgram);
  SetUpCommandLine(app.get(), Synopsis(model), kAbout);
  AddCliOptions(app.get(), options);
  app->footer(EnvironmentHelp(Reader::Cli) + FilesHelp(Reader::Cli) + ExitStatuses());
  return app;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions* options,
                     std::string* error) {
  const std::unique_ptr<CLI::App> app = CliApp(options);
  switch (ParseCommandLine(app.get(), args, error)) {
    case Parsed::Run:
      break;
    case Parsed::Help:
      options->help = true;
      return true;
    case Parsed::Version:
      options->version = true;
      return true;
    case Parsed::Bad:
      return false;
  }
  *error = ModeConflict(*app);
  if (!error->empty()) return false;
  const bool adapterChosen = !options->adapterSerial.empty() || !options->usbPath.empty();
  if (adapterChosen && !options->port.empty()) {
    *error =
        "--port names the adapter's port itself: it goes with neither --adapter nor "
        "--usb-path";
    return false;
  }
  if (adapterChosen && !options->environmentPort.empty()) {
    *error = "KORVEL_PORT (" + options->environmentPort +
             ") names the adapter's port itself: unset it to choose the adapter with --adapter "
             "or --usb-path";
    return false;
  }
  return true;
}

std::vector<std::string> StationArgs(const CliOptions& options) {
  // The stations tell what happens as events, which --each-adapter reads.
  std::vector<std::string> args = {"--json"};
  if (options.once) args.emplace_back("--once");
  args.emplace_back("--another");
  args.emplace_back(options.another == AnotherDevice::Yes ? "yes" : "no");
  if (options.record.off) {
    args.emplace_back("--no-record");
  } else if (!options.record.file.empty()) {
    args.emplace_back("--record");
    args.push_back(NarrowArgument(options.record.file));
  }
  // The connection itself goes in the environment, where no other user of the PC reads it.
  if (options.record.table != kDefaultRecordTable) {
    args.emplace_back("--record-table");
    args.push_back(options.record.table);
  }
  return args;
}

std::string CliUsage() {
  CliOptions options;
  return CliApp(&options)->help();
}

}  // namespace korvel::cli
