#include "cli/stations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter/adapter.h"
#include "adapter/d2xx.h"
#include "adapter/descriptor_text.h"
#include "cli/child_process.h"
#include "cli/console.h"
#include "cli/station_board.h"
#include "cli/terminal_text.h"
#include "events/event_stream.h"
#include "link/presence.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "status/status_log_changes.h"

#ifndef _WIN32
#include "adapter/linux/port_monitor.h"
#include "adapter/linux/sysfs_ports.h"
#endif

namespace korvel::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The adapters are listed again at least this often, also where news of them comes as they
// are plugged in: where udevd does not run, or its events do not reach this process (a
// container), the listing is all there is.
constexpr auto kListingPause = std::chrono::seconds(1);
constexpr int kEndPollMs = 50;
// After a stop a station closes its adapter at once; one that has not ended by then is stuck.
constexpr auto kEndPatience = std::chrono::seconds(5);
// A station ended from outside starts again after 1 s, then 2, 4 ... up to a minute; one that
// ran a minute before it ended starts from 1 s again.
constexpr auto kFirstRestartPause = std::chrono::seconds(1);
constexpr auto kLongestRestartPause = std::chrono::seconds(60);

// An FT232R attached now. Its serial number is as the list shows it (ShownSerialNumber), and
// may be "" or that of another adapter.
struct Attached {
  std::string serial;
  std::string usbPath;  // Linux: its place on the bus; "" on Windows
};

#ifdef _WIN32
std::vector<Attached> AttachedAdapters() {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) return {};
  std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
  if (FT_GetDeviceInfoList(list.data(), &count) != FT_OK) return {};
  std::vector<Attached> attached;
  for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
    const FT_DEVICE_LIST_INFO_NODE& node = list[i];
    if (std::strncmp(node.Description, kAdapterDescription, sizeof node.Description) == 0) {
      attached.push_back(
          {std::string(node.SerialNumber, strnlen(node.SerialNumber, sizeof node.SerialNumber)),
           ""});
    }
  }
  return attached;
}
#else
// Listed from sysfs, as the stations' driver lists them, for the USB paths. A port that udev
// has not finished with is left to its event: a station opening it now could find it still
// root's alone.
std::vector<Attached> AttachedAdapters() {
  std::vector<Attached> attached;
  const SysfsRoots roots = MachineRoots();
  for (const SysfsSerialPort& port :
       ListFtdiPorts(roots).value_or(std::vector<SysfsSerialPort>{})) {
    if (port.product != kAdapterDescription || !UdevRulesApplied(roots, port.name)) continue;
    attached.push_back({ShownSerialNumber(port.serialNumber), port.usbPath});
  }
  return attached;
}
#endif

// How one station is told its adapter, and what its lines are prefixed with.
struct Assignment {
  std::string key;   // one per adapter
  std::string name;  // the prefix of its lines
  std::vector<std::string> args;
};

// One station per adapter. The serial number goes as --adapter=SERIAL, so that one which
// starts with "--" is not read as an option. On Linux the USB path goes too: adapters whose
// serial numbers repeat, or who have none, are told apart by it. On Windows those cannot be
// told apart: an adapter without a serial number is not served, and of those with one
// serial number only one. `note` says so, "" when all serial numbers are there and differ.
std::vector<Assignment> Assign(const std::vector<Attached>& attached, std::string* note) {
  std::map<std::string, int> uses;
  for (const Attached& adapter : attached) ++uses[adapter.serial];
  std::vector<Assignment> assignments;
  std::string repeated;
  int missing = 0;
  for (const Attached& adapter : attached) {
    const bool unique = !adapter.serial.empty() && uses[adapter.serial] == 1;
    if (adapter.serial.empty()) ++missing;
    if (!adapter.serial.empty() && !unique &&
        repeated.find(" " + adapter.serial + ",") == std::string::npos) {
      repeated += " " + adapter.serial + ",";
    }
    Assignment assignment;
    if (!adapter.serial.empty()) assignment.args.push_back("--adapter=" + adapter.serial);
#ifdef _WIN32
    if (adapter.serial.empty()) continue;
    assignment.key = adapter.serial;
    assignment.name = adapter.serial;
    if (std::any_of(assignments.begin(), assignments.end(),
                    [&](const Assignment& a) { return a.key == assignment.key; })) {
      continue;
    }
#else
    assignment.args.push_back("--usb-path=" + adapter.usbPath);
    assignment.key = adapter.usbPath + " " + adapter.serial;
    assignment.name = unique ? adapter.serial
                             : (adapter.serial.empty() ? "(no serial number)" : adapter.serial) +
                                   "@" + adapter.usbPath;
#endif
    assignments.push_back(std::move(assignment));
  }
  note->clear();
  if (missing == 0 && repeated.empty()) return assignments;
  if (missing > 0) *note += std::to_string(missing) + " without a serial number";
  if (!repeated.empty()) {
    repeated.pop_back();
    *note +=
        std::string(missing > 0 ? ", " : "") + "more than one with the serial number" + repeated;
  }
#ifdef _WIN32
  *note +=
      "; only one adapter of each serial number is served: give each FT232R a serial "
      "number of its own";
#else
  *note += "; told apart by their place on the bus";
#endif
  return assignments;
}

// A line or box event as korvel-cli prints it without --json, after its time; "" for the
// other events, which it does not print.
std::string PlainText(const Json& event) {
  const std::string kind = event.value("event", "");
  if (kind == "line") {
    const std::string change = event.value("change", "");
    return FormatStatusLogChange({change == "add"    ? StatusLogChangeKind::Add
                                  : change == "live" ? StatusLogChangeKind::Live
                                                     : StatusLogChangeKind::Clear,
                                  event.value("text", "")});
  }
  if (kind != "box") return "";
  const std::string answer = event.value("answer", "");
  return FormatMessageBox(
      event.value("text", "").c_str(), event.value("caption", "").c_str(),
      event.value("kind", "") == "question" ? MessageBoxKind::Question : MessageBoxKind::Error,
      answer == "yes"  ? MessageBoxAnswer::Yes
      : answer == "no" ? MessageBoxAnswer::No
                       : MessageBoxAnswer::Ok);
}

// The event with "adapter" after the fields every event has.
Json WithAdapter(const Json& event, const std::string& adapter) {
  Json told = Json::object();
  for (const char* key : {"schema", "event", "time"}) {
    if (event.contains(key)) told[key] = event[key];
  }
  told["adapter"] = adapter;
  for (const auto& [key, value] : event.items()) {
    if (!told.contains(key)) told[key] = value;
  }
  return told;
}

constexpr int kStopped = 130;  // a station's status after a stop signal

// A station that ends with one of its own statuses has ended by itself (--once, the answer
// no, or a command line it refused, which would be refused again); any other end (a signal, a
// stop from elsewhere) is from outside.
bool EndedByItself(int status) {
  return status == kSessionDone || status == kBadCommandLine ||
         std::find(std::begin(kSessionFailures), std::end(kSessionFailures), status) !=
             std::end(kSessionFailures);
}

std::string DescribeEnd(int status) {
#ifdef _WIN32
  return "with status " + std::to_string(status);
#else
  if (status > 128 && status != kStopped) return "by signal " + std::to_string(status - 128);
  return "with status " + std::to_string(status);
#endif
}

struct Station {
  Assignment assignment;
  std::unique_ptr<ChildProcess> process;  // null while it waits to start again
  SteadyClock::time_point startedAt;
  SteadyClock::duration restartPause = kFirstRestartPause;
  SteadyClock::time_point restartAt;
  bool finished = false;  // ended by itself: never started again
  std::size_t row = 0;    // on the board
  // Guarded by Stations::output_. The last session met a device and ended done or up to date:
  bool lastDeviceHoldsImage = false;
  // The last session's result and its words, which say more than the exit status alone (an
  // adapter pulled out):
  int lastResult = -1;
  std::string lastMeaning;
  // The last session lost its adapter before it met a device:
  bool adapterPulledBeforeDevice = false;
};

class Stations {
 public:
  Stations(std::string program, std::vector<std::string> args, bool json)
      : program_(std::move(program)),
        args_(std::move(args)),
        json_(json),
        drawBoard_(!json && EnableCursorMovement(stdout)),
        boardOnStderr_(drawBoard_ && IsTerminal(stderr)),
        board_(drawBoard_ ? TerminalWidth(stdout) : 0) {}

  // Starts a station for every adapter that has none yet, and says once when serial numbers
  // repeat or are missing. False when no adapter is attached.
  bool StartNew() {
    std::string note;
    const std::vector<Attached> attached = AttachedAdapters();
    const std::vector<Assignment> assignments = Assign(attached, &note);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return !attached.empty();
    if (note != note_ && !note.empty()) Say("korvel-cli: adapters: " + note + "\n");
    note_ = note;
    for (const Assignment& assignment : assignments) {
      const bool known = std::any_of(stations_.begin(), stations_.end(), [&](const auto& station) {
        return station->assignment.key == assignment.key;
      });
      if (known) continue;
      auto station = std::make_unique<Station>();
      station->assignment = assignment;
      {
        std::lock_guard<std::mutex> outputLock(output_);
        station->row = board_.Add(assignment.name);
      }
      if (Start(*station)) stations_.push_back(std::move(station));
    }
    return !attached.empty();
  }

  // Says which stations have ended; those ended from outside start again after a pause.
  // Returns when the next of them is due to start again.
  SteadyClock::time_point Tend() {
    SteadyClock::time_point nextRestart = SteadyClock::time_point::max();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return nextRestart;
    const SteadyClock::time_point now = SteadyClock::now();
    for (const auto& station : stations_) {
      int status = 0;
      if (station->finished) continue;
      if (station->process == nullptr) {
        if (now >= station->restartAt && !Start(*station))
          station->restartAt = now + kLongestRestartPause;
        if (station->process == nullptr) nextRestart = std::min(nextRestart, station->restartAt);
        continue;
      }
      if (!station->process->Ended(&status)) continue;
      {
        std::lock_guard<std::mutex> outputLock(output_);
        const std::string drawn = board_.End(station->row);
        if (drawBoard_) Write(drawn);
      }
      const std::string& name = station->assignment.name;
      // An adapter pulled out again at once, before a device was found, had no update: its
      // station starts again and waits for it, as one does that has no adapter yet.
      bool adapterPulled = false;
      std::string meaning;
      if (EndedByItself(status)) {
        std::lock_guard<std::mutex> outputLock(output_);
        adapterPulled = station->adapterPulledBeforeDevice;
        meaning = status == kBadCommandLine ? "it refused its command line"
                  : status == station->lastResult && !station->lastMeaning.empty()
                      ? station->lastMeaning
                      : DescribeSessionResult(status);
      }
      if (EndedByItself(status) && !adapterPulled) {
        station->finished = true;
        Say("korvel-cli: station for adapter " + name + " ended with " + std::to_string(status) +
            ": " + meaning + "\n");
        continue;
      }
      if (now - station->startedAt >= kLongestRestartPause) {
        station->restartPause = kFirstRestartPause;
      }
      station->restartAt = now + station->restartPause;
      Say("korvel-cli: station for adapter " + name +
          (adapterPulled ? " lost its adapter before it found a device"
                         : " ended " + DescribeEnd(status)) +
          "; it starts again in " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(station->restartPause).count()) +
          " s\n");
      station->restartPause =
          std::min<SteadyClock::duration>(2 * station->restartPause, kLongestRestartPause);
      station->process.reset();
      nextRestart = std::min(nextRestart, station->restartAt);
    }
    return nextRestart;
  }

  // Wakes the stations' loop before its pause is over: a station has ended, or an adapter
  // came or went. From any thread.
  void Tell() {
    {
      std::lock_guard<std::mutex> lock(news_);
      told_ = true;
    }
    newsTold_.notify_one();
  }

  // Waits until `until`, or until told something.
  void AwaitNews(SteadyClock::time_point until) {
    std::unique_lock<std::mutex> lock(news_);
    newsTold_.wait_until(lock, until, [this] { return told_; });
    told_ = false;
  }

  // A stop signal came: the stations' loop ends them all, and the process, while the caller
  // waits here for good (a closed Windows console would end the process once it returned).
  [[noreturn]] void AskToStop() {
    stopAsked_ = true;
    Tell();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  bool StopAsked() const { return stopAsked_; }

  // True when there are stations and every one has ended by itself.
  bool AllFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stations_.empty() && std::all_of(stations_.begin(), stations_.end(),
                                             [](const auto& station) { return station->finished; });
  }

  // Stops every station, waits a few seconds for them, ends those still running for good and
  // ends the process. On the stations' loop alone.
  [[noreturn]] void End() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& station : stations_) {
      if (station->process) station->process->Stop();
    }
    const SteadyClock::time_point patience = SteadyClock::now() + kEndPatience;
    while (!AllEnded() && SteadyClock::now() < patience) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
      lock.lock();
    }
    int status = 0;
    for (const auto& station : stations_) {
      if (station->process == nullptr || station->process->Ended(&status)) continue;
      station->process->Kill();
      Say("korvel-cli: station for adapter " + station->assignment.name + " had not ended " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kEndPatience).count()) +
          " s after the stop; ended it for good\n");
    }
    while (!AllEnded()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
      lock.lock();
    }
    std::lock_guard<std::mutex> outputLock(output_);
    std::size_t done = 0;
    for (const auto& station : stations_) {
      const std::string drawn = board_.End(station->row);
      if (drawBoard_) Write(drawn);
    }
    for (const auto& station : stations_) {
      // The last session's outcome holds when the station ended as it should: by itself with
      // that outcome, or at the stop.
      const bool endedWell =
          station->process != nullptr && station->process->Ended(&status) &&
          (status == kSessionDone || status == kSessionUpToDate || status == kStopped);
      done += station->lastDeviceHoldsImage && endedWell;
    }
    // Below the board, which stays as it was last drawn. Elsewhere they go with the
    // diagnostics, so that every line on stdout stays one of a station (with --json an event).
    std::FILE* totals = drawBoard_ ? stdout : stderr;
    for (const auto& station : stations_) {
      const std::string line = "korvel-cli: station " + board_.Name(station->row) + ": " +
                               FormatCounts(board_.Counts(station->row)) + "\n";
      std::fputs((drawBoard_ ? WrapWords(line, TerminalWidth(stdout), "") : line).c_str(), totals);
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "korvel-cli: %zu of %zu stations ended their last update done or up to date\n",
                 done, stations_.size());
    std::fflush(stderr);
    std::_Exit(!stations_.empty() && done == stations_.size() ? 0 : 1);
  }

  // A line of the program's own on stderr; where that is a terminal as stdout is, which shows
  // the board, above the board as a station's lines are. The caller does not hold output_.
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_);
    if (boardOnStderr_) {
      Follow();
      Write(board_.Scroll(line));
      return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  // The board follows a resize of the terminal also while no station has news.
  void FollowTerminal() {
    std::lock_guard<std::mutex> lock(output_);
    if (drawBoard_) Follow();
  }

  // The terminal's size has changed: the board is drawn again, also at the width it had, which
  // it may have had again since it changed.
  void TerminalResized() {
    std::lock_guard<std::mutex> lock(output_);
    if (drawBoard_) Write(board_.Resize(TerminalWidth(stdout), TerminalHeight(stdout)));
  }

 private:
  // The caller holds mutex_.
  bool AllEnded() const {
    int status = 0;
    return std::all_of(stations_.begin(), stations_.end(), [&](const auto& station) {
      return station->process == nullptr || station->process->Ended(&status);
    });
  }

  // One line of a station, from its stdout and stderr alike: an event, or a diagnostic. With
  // --json the events are told on with the station's adapter and the diagnostics go to
  // stderr; without, both are printed as korvel-cli prints them, prefixed with the adapter.
  // The session ends tell how the station's last update ended; a session that met no device
  // leaves it as it was. The caller holds output_.
  void PassOn(Station& station, const std::string& line) {
    const char* name = station.assignment.name.c_str();
    try {
      Json event = Json::parse(line, nullptr, false);
      if (event.is_object()) {
        PassOnEvent(station, event);
        return;
      }
    } catch (const Json::exception&) {
      // A field of another type than an event's: no event of this program.
    }
    // Said with the station's end, after its name.
    if (line.rfind(kSessionEndedNote, 0) == 0) return;
    if (drawBoard_) {
      Follow();
      Write(board_.Note(station.row, line));
      return;
    }
    std::FILE* out = json_ ? stderr : stdout;
    std::fprintf(out, "%s: %s\n", name, line.c_str());
    std::fflush(out);
  }

  // The caller holds output_.
  void PassOnEvent(Station& station, const Json& event) {
    const std::string kind = event.value("event", "");
    if (kind == "adapter") {
      const std::string state = event.value("state", "");
      if (state == "lost") station.adapterPulledBeforeDevice = true;
      if (state == "opened") station.adapterPulledBeforeDevice = false;
    }
    if (kind == "session_end") {
      const bool deviceFound = event.value("device_found", false);
      station.lastResult = event.value("result", -1);
      station.lastMeaning = event.value("meaning", "");
      if (deviceFound) {
        station.lastDeviceHoldsImage =
            station.lastResult == kSessionDone || station.lastResult == kSessionUpToDate;
      }
      station.adapterPulledBeforeDevice = station.adapterPulledBeforeDevice && !deviceFound;
    }
    // The board counts the updates for the totals at the end, also where it is not drawn.
    if (drawBoard_) Follow();
    const std::string drawn = board_.Show(station.row, event);
    if (drawBoard_) {
      Write(drawn);
    } else if (json_) {
      std::fputs(EventLine(WithAdapter(event, station.assignment.name)).c_str(), stdout);
    } else if (const std::string plain = PlainText(event); !plain.empty()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() -
                                                                            station.startedAt)
                          .count();
      std::printf("%s: [%lld] %s\n", station.assignment.name.c_str(), static_cast<long long>(ms),
                  plain.c_str());
    }
    std::fflush(stdout);
  }

  // The caller holds output_.
  void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  // The board redrawn when the terminal's width has changed; the caller holds output_.
  void Follow() {
    const std::size_t width = TerminalWidth(stdout);
    if (width != board_.Width()) Write(board_.Resize(width, TerminalHeight(stdout)));
  }

  // The caller holds mutex_. False when the station cannot be started.
  bool Start(Station& station) {
    {
      std::lock_guard<std::mutex> lock(output_);
      station.lastDeviceHoldsImage = false;
      station.adapterPulledBeforeDevice = false;
    }
    std::vector<std::string> args = args_;
    args.insert(args.end(), station.assignment.args.begin(), station.assignment.args.end());
    Station* raw = &station;
    station.process = ChildProcess::Start(
        program_, args,
        [this, raw](const std::string& line) {
          std::lock_guard<std::mutex> lock(output_);
          PassOn(*raw, line);
        },
        // At once, not at the next listing: with --once the program ends with its last station.
        [this] { Tell(); });
    station.startedAt = SteadyClock::now();
    const std::string& name = station.assignment.name;
    if (!station.process) {
      Say("korvel-cli: cannot start a station for adapter " + name + "\n");
      return false;
    }
    Say("korvel-cli: station for adapter " + name + " started\n");
    return true;
  }

  const std::string program_;
  const std::vector<std::string> args_;
  const bool json_;           // the stations print events
  const bool drawBoard_;      // stdout is a terminal that shows the board
  const bool boardOnStderr_;  // stderr writes to it too
  std::atomic<bool> stopAsked_{false};
  std::mutex mutex_;   // the stations, note_ and stopping_
  std::mutex output_;  // one line at a time, and the outcome of each station
  std::vector<std::unique_ptr<Station>> stations_;
  StationBoard board_;  // guarded by output_
  std::string note_;
  bool stopping_ = false;
  std::mutex news_;  // told_
  std::condition_variable newsTold_;
  bool told_ = false;
};

Stations* running = nullptr;

}  // namespace

void RunStations(const std::string& program, const std::vector<std::string>& stationArgs,
                 bool json) {
  static Stations stations(program, stationArgs, json);
  running = &stations;
  CatchStopSignals([] { running->AskToStop(); });
#ifndef _WIN32
  CatchTerminalResizes([] { running->TerminalResized(); });
  // Opened before the first listing, so that an adapter plugged in between is not left to the
  // next one. Its thread, like the stop signals', lives as long as the program.
  if (std::unique_ptr<PortMonitor> monitor = PortMonitor::Open(MachineRoots())) {
    std::thread([monitor = std::move(monitor)] {
      for (;;) {
        if (monitor->WaitForChange(-1)) running->Tell();
      }
    }).detach();
  }
#endif
  bool announced = false;
  for (;;) {
    if (stations.StopAsked()) stations.End();
    const bool attached = stations.StartNew();
    const SteadyClock::time_point nextRestart = stations.Tend();
    if (stations.AllFinished()) stations.End();
    if (!announced && !attached) {
      stations.Say("korvel-cli: waiting for an FT232R adapter\n");
      announced = true;
    }
    stations.FollowTerminal();
    stations.AwaitNews(std::min(SteadyClock::now() + kListingPause, nextRestart));
  }
}

}  // namespace korvel::cli
