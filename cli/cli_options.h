// The command line of korvel-cli, read in one place through CLI11: each option with what it
// sets and its text in --help, then the checks of what goes with what.
#pragma once

#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "record/record_options.h"

#ifdef _WIN32
#include "adapter/windows/ftd2xx_library.h"
#endif

namespace korvel::cli {

#ifdef _WIN32
// What korvel-cli says on stderr as it ends with kNoVendorLibrary.
inline std::string NoVendorLibraryNote() {
  return std::string("korvel-cli: ") + kNoVendorLibraryText + "\n";
}
#endif

// The answer to "Update another device?" after a success.
enum class AnotherDevice { Ask, Yes, No };

struct CliOptions {
  AnotherDevice another = AnotherDevice::Ask;
  bool once = false;            // end after the first session, with its result
  std::string port;             // Linux: --port, the tty used as the adapter; "" when not given
  std::string environmentPort;  // Linux: KORVEL_PORT, given before the command line is read
  std::string usbPath;          // Linux: the adapter's place on the bus; "" anywhere
  std::string adapterSerial;    // the one FT232R to use; "" the first found by its description
  bool eachAdapter = false;     // a station of its own for every FT232R
  bool sendRecord = false;      // send the record's lines to its database, and end
  bool list = false;            // list the FT232Rs attached, and end
  bool json = false;            // the events as JSON Lines on stdout, nothing else there
  RecordOptions record;
  bool report = false;  // sum up the record instead of updating
  std::string since;    // --since, as report::SinceTime gives it; "" the whole record
  bool csv = false;     // the report as a CSV table
  bool help = false;
  bool version = false;
};

// False with `error` set to one line when the command line is bad. -h or --help sets `help`,
// --version `version`, and nothing else is checked then.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions* options, std::string* error);

// What each station of --each-adapter is started with, besides its --adapter: --json, the
// options that say how a session ends, and the record's. Stations cannot ask, so ask becomes no.
// The record's database goes to them in KORVEL_RECORD_DB.
std::vector<std::string> StationArgs(const CliOptions& options);

// The --help text: the usage, the options, the environment and the exit statuses.
std::string CliUsage();

}  // namespace korvel::cli
