// korvel-cli --each-adapter: one station per FT232R attached, and per one plugged in later;
// each station is a korvel-cli of its own on that adapter alone (--adapter SERIAL), so the
// devices update in parallel, and each line it prints comes out prefixed with the serial; with
// --json each of its events comes out with "adapter" added.
#pragma once

#include <string>
#include <vector>

namespace korvel::cli {

// How korvel-cli --once begins its last line, which names the session's result: the stations
// leave it to --each-adapter, which says it once with the station's end.
inline constexpr char kSessionEndedNote[] = "korvel-cli: the session ended with ";

// Runs the stations until every one has ended, or a stop signal has ended them all, and
// then ends the process: with 0 when every station's last update ended done, else with 1.
// The adapter driver must be installed. `stationArgs` are what every station gets besides
// --adapter; with `json` they include --json.
[[noreturn]] void RunStations(const std::string& program,
                              const std::vector<std::string>& stationArgs, bool json);

}  // namespace korvel::cli
