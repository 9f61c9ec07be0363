// korvel-bench-pty: a SOLVAN and then an ORKEMAL update through the Linux serial driver and
// a pseudo-terminal paced at 38400 baud, in real time.
//
// For each image it prints the programming time (first progress text to the 100 % text)
// against the ideal time for the same bytes: their time on the wire, the pauses the program
// must make (20 ms after every exchange, 200 ms after every failed attempt) and the device's
// own time; how late a reply is read (the time from its last byte to the next request, less
// the 20 ms pause between them: median and 99th percentile); and the worker thread's CPU
// share meanwhile. Then the resident memory of this
// process, which runs the worker, the driver and the simulated devices. Exits with 1 when a
// ratio is above 1.05 or the worker uses 3 % of a core or more.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/d2xx.h"
#include "adapter/linux/linux_serial_driver.h"
#include "catalogue/catalogue.h"
#include "session/session.h"
#include "sim/pty_server.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr double kMaxRatio = 1.05;
constexpr double kMaxWorkerCpu = 0.03;
constexpr char kProgressStart[] = "Programming, please wait (  0%)";
constexpr char kProgressEnd[] = "Programming, please wait (100%)";

struct Mark {
  double wallMs = 0;
  double cpuMs = 0;  // of the calling thread: the worker, which writes the log
  sim::ServeCounters line;
  std::vector<std::uint64_t> turnarounds;
};

struct ImageRun {
  std::string image;
  int exchangedRecords = 0;  // records of the image that need a reply
  bool echo = true;
  Mark start;
  Mark end;
};

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ExchangedRecords(const std::string& versionLine) {
  for (const ImageSlot& slot : ActiveCatalogue().slots) {
    char line[kStatusLineSize];
    if (slot.name == nullptr) continue;
    FormatImageLine(slot, line, sizeof line);
    if (versionLine != line) continue;
    RecordWalk walk(slot.image);
    ImageRecord record;
    int count = 0;
    while (walk.Next(&record)) count += record.type == 1 || record.type == 2 || record.type == 5;
    return count;
  }
  return 0;
}

// Marks the start and end of each programming run as the worker writes them, and answers
// Yes to the first question and No to the second.
class BenchHooks final : public OperatorHooks {
 public:
  BenchHooks(const sim::PtyServer& server, std::vector<bool> echoes)
      : server_(server), echoes_(std::move(echoes)) {}

  void RequestRepaint() override {
    const StatusLines lines = statusLog.CopyLines();
    for (const StatusLine& line : lines) {
      if (std::strcmp(line.data(), kProgressStart) == 0 && !programming_) {
        programming_ = true;
        ImageRun run;
        run.image = VersionLine(lines);
        run.exchangedRecords = ExchangedRecords(run.image);
        run.echo = runs.size() < echoes_.size() ? echoes_[runs.size()] : true;
        run.start = Take();
        runs.push_back(run);
      } else if (std::strcmp(line.data(), kProgressEnd) == 0 && programming_) {
        programming_ = false;
        runs.back().end = Take();
      }
    }
  }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char*, const char*, MessageBoxKind kind) override {
    // The operator takes a moment to read, and the server sees the port closed meanwhile
    // and pulls the device out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (kind == MessageBoxKind::Error) return MessageBoxAnswer::Ok;
    return ++questions_ == 1 ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
  }

  std::vector<ImageRun> runs;

 private:
  static std::string VersionLine(const StatusLines& lines) {
    for (const StatusLine& line : lines) {
      if (std::strstr(line.data(), " ver. ") != nullptr) return line.data();
    }
    return "?";
  }
  Mark Take() const { return {WallMs(), ThreadCpuMs(), server_.Counters(), server_.Turnarounds()}; }

  const sim::PtyServer& server_;
  std::vector<bool> echoes_;
  bool programming_ = false;
  int questions_ = 0;
};

// The reply lateness of the turnarounds counted between two marks.
sim::Lateness ReplyLateness(const Mark& start, const Mark& end) {
  std::vector<std::uint64_t> counts(end.turnarounds.size());
  for (std::size_t step = 0; step < counts.size(); ++step) {
    counts[step] = end.turnarounds[step] - start.turnarounds[step];
  }
  return sim::ReplyLateness(counts);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int Bench() {
  sim::ServeOptions options;
  sim::BootloaderConfig solvan;  // SOLVAN_EN that needs the update
  sim::BootloaderConfig orkemal;
  orkemal.H = 0x0251;
  orkemal.B = 0x0230;
  options.devices = {solvan, orkemal};
  std::ostringstream events;
  sim::PtyServer server(options, events);
  std::string error;
  if (!server.Open(&error)) {
    std::fprintf(stderr, "korvel-bench-pty: %s\n", error.c_str());
    return 2;
  }
  std::atomic<bool> serving{true};
  std::thread line([&] { server.Serve([&] { return serving.load(); }); });

  LinuxSerialDriver driver({}, server.PortPath());
  InstallD2xxDriver(&driver);
  BenchHooks hooks(server, {solvan.echo, orkemal.echo});
  InstallOperatorHooks(&hooks);
  long residentKb = -1;
  std::thread worker([&] {
    WorkerMain(nullptr);
    residentKb = ResidentKb();
  });
  worker.join();
  serving = false;
  line.join();

  bool withinLimits = hooks.runs.size() == 2;
  for (const ImageRun& run : hooks.runs) {
    const sim::ServeCounters& a = run.start.line;
    const sim::ServeCounters& b = run.end.line;
    const std::uint64_t fromPc = b.bytesFromPc - a.bytesFromPc;
    const std::uint64_t toPc = b.bytesToPc - a.bytesToPc;
    // With echo the request comes back while it is sent: the wire carries it once.
    const std::uint64_t wireBytes = run.echo ? toPc : fromPc + toPc;
    const std::uint64_t exchanges = b.requests - a.requests;
    const double wireMs = static_cast<double>(wireBytes * sim::kByteTimeNs) / sim::kNsPerMs;
    const double pausesMs =
        sim::kExchangePauseMs * static_cast<double>(exchanges) +
        sim::kFailedAttemptPauseMs * static_cast<double>(exchanges - run.exchangedRecords);
    const double deviceMs = static_cast<double>(b.deviceBusyNs - a.deviceBusyNs) / sim::kNsPerMs;
    const double idealMs = wireMs + pausesMs + deviceMs;
    const double programmingMs = run.end.wallMs - run.start.wallMs;
    const double ratio = programmingMs / idealMs;
    const double cpu = (run.end.cpuMs - run.start.cpuMs) / programmingMs;
    const sim::Lateness late = ReplyLateness(run.start, run.end);
    std::printf(
        "%s: programming %.0f ms, ideal %.0f ms (wire %.0f, pauses %.0f, device %.0f), "
        "ratio %.3f; %llu exchanges; reply read %.2f ms late (median), %.2f ms (99th "
        "percentile); worker CPU %.2f %% of one core\n",
        run.image.c_str(), programmingMs, idealMs, wireMs, pausesMs, deviceMs, ratio,
        static_cast<unsigned long long>(exchanges), late.medianMs, late.p99Ms, cpu * 100);
    withinLimits = withinLimits && ratio <= kMaxRatio && cpu < kMaxWorkerCpu;
  }
  std::printf("resident memory: %ld kB (worker, driver and simulated devices)\n", residentKb);
  std::printf("%s\n", sim::FormatServeSummary(server.Report()).c_str());
  std::printf("%s\n", withinLimits ? "within the limits (ratio <= 1.05, worker CPU < 3 %)"
                                   : "OUTSIDE the limits (ratio <= 1.05, worker CPU < 3 %)");
  return withinLimits ? 0 : 1;
}

}  // namespace
}  // namespace korvel

int main() {
  return korvel::Bench();
}
