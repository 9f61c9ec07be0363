#include "cli/cli_options.h"

#include <algorithm>
#include <map>
#include <optional>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "adapter/adapter.h"
#include "report/report_rows.h"
#include "session/session.h"
#include "session/session_facts.h"

namespace korvel::cli {
namespace {

struct OptionRule {
  const char* name;
  const char* value;  // the value's name in --help; nullptr for an option without one
  // Takes the value (empty for an option without one); false with `error` set when it is bad.
  bool (*apply)(const std::string& value, CliOptions* options, std::string* error);
  const char* help;  // lines after the first indented by the usage
};

const OptionRule kOptions[] = {
    {"--once", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->once = true; },
     "end after the first session, with its result as the\n"
     "exit status; the question is not asked"},
    {"--another", "yes|no|ask",
     [](const std::string& value, CliOptions* options, std::string* error) {
       if (value == "yes") {
         options->another = AnotherDevice::Yes;
       } else if (value == "no") {
         options->another = AnotherDevice::No;
       } else if (value == "ask") {
         options->another = AnotherDevice::Ask;
       } else {
         *error = "--another takes yes, no or ask, not '" + value + "'";
         return false;
       }
       return true;
     },
     "the answer to \"Update another device?\" after a\n"
     "success: ask (the default) asks on the terminal, where\n"
     "Enter means No; with no terminal to ask on, No"},
    {"--adapter", "SERIAL",
     [](const std::string& value, CliOptions* options, std::string* error) {
       if (value.size() >= kSerialNumberSize) {
         *error = "--adapter: a serial number has at most " +
                  std::to_string(kSerialNumberSize - 1) + " characters";
         return false;
       }
       options->adapterSerial = value;
       return true;
     },
     "use only the FT232R with this serial number"},
    {"--each-adapter", nullptr,
     [](const std::string&, CliOptions* options, std::string*) {
       return options->eachAdapter = true;
     },
     "a station for every FT232R attached and every one\n"
     "plugged in later: a korvel-cli of its own on that\n"
     "adapter alone, updating in parallel, each line\n"
     "prefixed with the adapter's serial number; ends when\n"
     "every station has ended, or at Ctrl-C, with 0 when\n"
     "every station's last update ended done, else 1; ask\n"
     "means no"},
#ifndef _WIN32
    {"--port", "PATH",
     [](const std::string& value, CliOptions* options, std::string*) {
       options->port = value;
       return true;
     },
     "use this serial port as the adapter whatever its\n"
     "description; without it, KORVEL_PORT when set"},
    {"--usb-path", "PATH",
     [](const std::string& value, CliOptions* options, std::string*) {
       options->usbPath = value;
       return true;
     },
     "use only the FT232R at this place on the bus, as\n"
     "the kernel names its USB device (1-1.2): tells apart\n"
     "adapters with one serial number or none"},
#endif
    {"--json", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->json = true; },
     "print the events as JSON Lines on stdout, one object\n"
     "each (the adapter, every status line change, the\n"
     "boxes, the progress, each session's end) and nothing\n"
     "else there; the question is asked on stderr. With\n"
     "--list, one \"adapter_listed\" object per adapter"},
    {"--send-record", nullptr,
     [](const std::string&, CliOptions* options, std::string*) {
       return options->sendRecord = true;
     },
     "send the lines of the update record that its\n"
     "database does not have yet, and end: 0 when it has\n"
     "every line, 1 when some are left"},
    {"--report", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->report = true; },
     "update nothing: sum up the update record, from the\n"
     "file of --record FILE, else from the table of\n"
     "--record-db or KORVEL_RECORD_DB, else the default file:\n"
     "the updates per image and result, the failure rate\n"
     "per adapter (failed: every result but done and up to\n"
     "date), the median duration of a session overall and\n"
     "per image, and the period. A missing default file is\n"
     "an empty record"},
    {"--since", "DATE",
     [](const std::string& value, CliOptions* options, std::string* error) {
       const std::optional<std::string> since = report::SinceTime(value);
       if (!since) {
         *error = "--since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '" + value + "'";
         return false;
       }
       options->since = *since;
       return true;
     },
     "with --report: only the updates from DATE on,\n"
     "YYYY-MM-DD (from midnight UTC) or YYYY-MM-DDTHH:MM:SSZ"},
    {"--csv", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->csv = true; },
     "with --report: one CSV table for a spreadsheet\n"
     "instead, a row for each adapter, image and result:\n"
     "adapter_serial, image, result, result_meaning,\n"
     "updates, failed, median_duration_ms, first_time,\n"
     "last_time. Sums of updates and failed give every\n"
     "count and rate of a pivot table; a median holds for\n"
     "its own row only. A text that a spreadsheet would\n"
     "run as a formula starts with an apostrophe"},
    {"--list", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->list = true; },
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
     "the adapter's driver says it is open in a program"},
#else
     "a program holds a lock on its tty, as KORVEL does,\n"
     "or has the tty open; of other users' programs only\n"
     "their locks are seen, unless run as root"},
#endif
    {"--help", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->help = true; },
     "this text"},
    {"--version", nullptr,
     [](const std::string&, CliOptions* options, std::string*) { return options->version = true; },
     "the program's version"},
};

constexpr std::size_t kUsageWidth = 80;
constexpr std::size_t kHelpColumn = 25;

// `text` after `first`, in lines of at most kUsageWidth, those after the first indented to
// the width of `first`.
std::string Wrapped(const std::string& first, const std::string& text) {
  std::string lines = first;
  std::size_t lineStart = 0;
  bool lineEmpty = true;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, to - from);
    from = to + 1;
    if (!lineEmpty && lines.size() - lineStart + 1 + word.size() > kUsageWidth) {
      lineStart = lines.size() + 1;
      lines += '\n';
      lines.append(first.size(), ' ');
      lineEmpty = true;
    }
    if (!lineEmpty) lines += ' ';
    lines += word;
    lineEmpty = false;
  }
  return lines + "\n";
}

// Every exit status the program can end with, in one table: each number means one thing,
// whichever way the program runs.
std::string ExitStatusTable() {
  std::map<int, std::vector<std::string>> meanings;
  meanings[kSessionDone] = {"the operator declined another update",
                            "with --once, the device was updated",
                            "--each-adapter: every station's last update ended done",
                            "--list: an FT232R was listed",
                            "--send-record: the database has every line",
                            "--report: the report"};
  for (const int result : kSessionFailures) {
    meanings[result].push_back(std::string("with --once, ") + DescribeSessionResult(result));
  }
  meanings[1].push_back("--each-adapter: some station's last update did not end done");
  meanings[1].push_back("--list: no FT232R attached");
  meanings[1].push_back("--send-record: lines are left");
  meanings[1].push_back("--report: the record cannot be read");
#ifdef _WIN32
  meanings[kNoVendorLibrary] = {
      "ftd2xx.dll, from the adapter's driver package, is missing or incomplete"};
  meanings[kSessionStopped] = {
      "stopped by Ctrl-C, Ctrl-Break or closing the console; the adapter is closed"};
#else
  meanings[kSessionStopped] = {"stopped by Ctrl-C, SIGTERM or SIGHUP; the adapter is closed"};
#endif
  meanings[kBadCommandLine] = {
      "a bad command line, with the usage; also --send-record without a database or a "
      "record file"};
  std::string table;
  for (const auto& [status, clauses] : meanings) {
    std::string text;
    for (const std::string& clause : clauses) {
      if (!text.empty()) text += "; ";
      text += clause;
    }
    std::string first = "  " + std::to_string(status);
    first.resize(7, ' ');
    table += Wrapped(first, text);
  }
  return table;
}

std::string Indented(const char* text, std::size_t column) {
  std::string lines;
  for (const char* c = text; *c != '\0'; ++c) {
    lines += *c;
    if (*c == '\n') lines.append(column, ' ');
  }
  return lines;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions* options,
                     std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : kOptions) {
      if (name == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) {
      *error = (arg.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
      return false;
    }
    std::string value;
    if (rule->value == nullptr) {
      if (equals != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      value = args[++i];
    }
    if (rule->value != nullptr && value.empty()) {
      *error = name + " needs a value: " + rule->value;
      return false;
    }
    if (!rule->apply(value, options, error)) return false;
  }
  const bool adapterChosen = !options->adapterSerial.empty() || !options->usbPath.empty();
  if ((!options->since.empty() || options->csv) && !options->report) {
    *error = "--since and --csv go with --report";
    return false;
  }
  if (options->report && (options->once || options->another != AnotherDevice::Ask ||
                          options->eachAdapter || adapterChosen || !options->port.empty())) {
    *error =
        "--report reads the record and updates nothing: it goes with none of the options of an "
        "update";
    return false;
  }
  if (options->report && options->record.off) {
    *error = "--report reads the record, which --no-record turns off";
    return false;
  }
  if (options->eachAdapter && (adapterChosen || !options->port.empty())) {
    *error =
        "--each-adapter chooses the adapters itself: it goes with neither --adapter, --usb-path "
        "nor --port";
    return false;
  }
  if (options->sendRecord && options->eachAdapter) {
    *error = "--send-record sends and ends: it goes without --each-adapter";
    return false;
  }
  if (options->list && (options->eachAdapter || options->sendRecord || options->once ||
                        adapterChosen || !options->port.empty())) {
    *error =
        "--list lists every FT232R attached and ends: it goes with none of --each-adapter, "
        "--send-record, --once, --adapter, --usb-path and --port";
    return false;
  }
  if (adapterChosen && !options->port.empty()) {
    *error =
        "--port names the adapter's port itself: it goes with neither --adapter nor "
        "--usb-path";
    return false;
  }
  if (adapterChosen && !options->eachAdapter && !options->environmentPort.empty()) {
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

#ifdef _WIN32
// UTF-8: every character survives, also one outside the ANSI code page, and a station gets
// it back whole (ChildProcess widens it again).
std::string NarrowArgument(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}
#else
std::string NarrowArgument(const std::string& argument) {
  return argument;
}
#endif

std::string CliUsage() {
  const std::string command = "usage: korvel-cli";
  std::string usage = command;
  std::size_t lineStart = 0;
  const auto add = [&](const std::string& item) {
    if (usage.size() - lineStart + item.size() > kUsageWidth) {
      lineStart = usage.size() + 1;
      usage.append("\n").append(command.size(), ' ');
    }
    usage += item;
  };
  for (const OptionRule& rule : kOptions) {
    const std::string name = rule.name;
    // They have a line of their own.
    if (name == "--help" || name == "--version" || name == "--report" || name == "--since" ||
        name == "--csv") {
      continue;
    }
    std::string item = " [";
    item.append(name);
    if (rule.value) item.append(" ").append(rule.value);
    add(item.append("]"));
  }
  // The record's options, each in its brackets.
  const std::string record = kRecordOptionsUsage;
  for (std::size_t start = 0; start < record.size();) {
    const std::size_t end = record.find("] [", start);
    const std::size_t stop = end == std::string::npos ? record.size() : end + 1;
    std::string item(" ");
    item.append(record, start, stop - start);
    add(item);
    start = stop + 1;
  }
  usage +=
      "\n"
      "       korvel-cli --report [--since DATE] [--csv]\n"
      "                  [--record FILE | --record-db CONNECTION] [--record-table NAME]\n"
      "       korvel-cli --help | --version\n"
      "\n"
      "Updates the firmware of the devices plugged one after the other into the FT232R\n"
      "adapter, as the KORVEL window does, and prints every change of the status lines.\n"
      "On a terminal the progress and the reconnect notice are redrawn in place.\n"
      "Otherwise each change is one line, \"[ms] add TEXT\", \"[ms] live TEXT\" or\n"
      "\"[ms] clear\", and each message box \"[ms] box CAPTION | TEXT | KIND -> ANSWER\".\n"
      "With --json it prints events instead, one JSON object per line, as the schema\n"
      "korvel-events.schema.json describes them.\n"
      "Without an adapter it waits for one.\n"
      "\n"
      "Options:\n";
  for (const OptionRule& rule : kOptions) {
    std::string option = std::string("  ") + rule.name;
    if (rule.value) option += std::string(" ") + rule.value;
    option.resize(std::max(option.size() + 1, kHelpColumn), ' ');
    if (option.size() > kHelpColumn) option += "\n" + std::string(kHelpColumn, ' ');
    usage += option + Indented(rule.help, kHelpColumn) + "\n";
  }
  usage +=
      "  --record FILE          write the update record to FILE instead of the default,\n"
#ifdef _WIN32
      "                         %LOCALAPPDATA%\\KORVEL\\updates.csv\n"
#else
      "                         $XDG_STATE_HOME/korvel/updates.csv\n"
      "                         (~/.local/state/korvel/updates.csv)\n"
#endif
      "  --no-record            write no update record\n"
      "  --record-db CONNECTION also send every line of the update record to a\n"
      "                         database, through ODBC: a connection string such as\n"
      "                         \"Driver=PostgreSQL Unicode;Server=db;Database=line;\n"
      "                         Uid=station\" or \"DSN=line\"; the record file keeps\n"
      "                         the lines until the database has them. A password is\n"
      "                         never shown; give it in the DSN or in KORVEL_RECORD_DB\n"
      "                         to keep it off the command line\n"
      "  --record-table NAME    the table to send to, by default korvel_updates\n"
      "\n"
      "Environment:\n"
      "  KORVEL_RECORD_DB       the database connection when --record-db is not given\n"
#ifndef _WIN32
      "  KORVEL_PORT            a serial port to use as the adapter, as --port\n"
#endif
      "\n"
      "Exit status:\n";
  usage += ExitStatusTable();
  return usage;
}

}  // namespace korvel::cli
