// The fault matrix: over a thousand seeded `korvel-sim session` runs in virtual time, across
// every fault the simulated devices can show. Fails on any false "Update done o.k." (a device
// reported done while some part of it does not hold its image), any crash, any hang and any
// run that ends without a result, and prints a table per category.
//
// usage: korvel-fault-matrix KORVEL-SIM [--jobs N] [--timeout-s N]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "sim/frame_format.h"

// POSIX leaves this declaration to the program. Start passes it on, so the simulator runs in the
// same environment as the matrix.
extern char** environ;

namespace korvel::faults {
namespace {

// One simulator run. The category names the table row it is tallied under, so cases that share the
// string share a row.
struct Case {
  std::string category;
  std::vector<std::string> devices;  // one --device each
};

// What a run did, per device plugged.
struct Tally {
  // Counts processes, while successes, falseSuccesses and failuresWithImage count devices. One
  // chain of four devices can add 1 here and 4 to successes.
  int runs = 0;
  int successes = 0;
  int falseSuccesses = 0;
  int failuresWithImage = 0;  // reported failed, yet the flash holds the image
  int crashes = 0;
  int hangs = 0;
  // Goes up once for a run whose summary is missing or incomplete, or once per device that ended
  // without a result.
  int noResult = 0;
  void Add(const Tally& other) {
    runs += other.runs;
    successes += other.successes;
    falseSuccesses += other.falseSuccesses;
    failuresWithImage += other.failuresWithImage;
    crashes += other.crashes;
    hangs += other.hangs;
    noResult += other.noResult;
  }
  // failuresWithImage is left out on purpose: a unit that holds its image but was reported failed
  // shows in the table without failing the matrix.
  bool Fails() const { return falseSuccesses + crashes + hangs + noResult > 0; }
};

// Where the faults that name a record matter in one image.
struct ImageFacts {
  std::string name;
  std::string H, B;
  // A count, one more than the last index, while the three fields below are zero-based indexes
  // that stay -1 when the image has no such record.
  int records = 0;
  int erase = -1;
  int lastWrite = -1;
  int deferred = -1;
  std::string Device() const { return "H=" + H + ",B=" + B; }
  std::string Behind() const { return H + ":" + B + ":0100:3:4"; }
};

// Pads to at least four digits, so 0x241 becomes "0241", the form used in the device descriptions.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Takes the first catalogue slot whose name starts with the prefix and walks its records once.
// Later matches overwrite earlier ones, so erase, lastWrite and deferred end up at the last record
// of their kind. A missing image ends the program with status 2, because the cases cannot be built
// without it.
ImageFacts FactsOf(const char* prefix) {
  for (const ImageSlot& slot : BuiltInCatalogue().slots) {
    // Slots may have no name; the null test has to come before strncmp, which must not be given a
    // null pointer.
    if (slot.name == nullptr || std::strncmp(slot.name, prefix, std::strlen(prefix)) != 0) continue;
    const ImageHeader header = ReadImageHeader(slot.image);
    ImageFacts facts{slot.name, Hex4(header.H), Hex4(header.B)};
    RecordWalk walk(slot.image);
    ImageRecord record;
    while (walk.Next(&record)) {
      // Set before the frame is decoded, so a record that does not decode still counts towards the
      // total, although it is not classified.
      facts.records = walk.Index() + 1;
      sim::RequestFrame frame;
      if (sim::DecodeFrame(record.frame, record.length, &frame) != sim::FrameError::None) continue;
      if (frame.tag == sim::TagOf(sim::Command::Erase)) facts.erase = walk.Index();
      if (frame.tag == sim::TagOf(sim::Command::Write)) facts.lastWrite = walk.Index();
      if (record.type == 3) facts.deferred = walk.Index();
    }
    return facts;
  }
  std::fprintf(stderr, "korvel-fault-matrix: no %s image in the catalogue\n", prefix);
  std::exit(2);
}

// Builds the list in a fixed order with fixed seeds, so the same catalogue gives the same runs.
// The chains at the end draw on the cases before them; adding or moving a case changes which
// devices the chains pick.
std::vector<Case> BuildCases() {
  const ImageFacts solvan = FactsOf("SOLVAN");
  const ImageFacts orkemal = FactsOf("ORKEMAL");
  // The kinds of unit every fault is tried on.
  const std::vector<std::string> units = {
      solvan.Device(),
      orkemal.Device(),
      solvan.Device() + ",echo=off",
      orkemal.Device() + ",echo=off",
      solvan.Device() + ",bridge=" + orkemal.Behind(),
      orkemal.Device() + ",echo=off,bridge=" + solvan.Behind(),
  };
  std::vector<Case> cases;

  // 9 rates, 14 seeds and 6 units make 756 runs. The rate is part of the category, so each rate
  // gets its own row in the table.
  for (const char* p :
       {"0.0005", "0.001", "0.002", "0.005", "0.01", "0.02", "0.05", "0.1", "0.2"}) {
    for (int seed = 1; seed <= 14; ++seed) {
      for (const std::string& unit : units) {
        cases.push_back({std::string("corrupt=") + p,
                         {unit + ",corrupt=" + p + ",seed=" + std::to_string(seed)}});
      }
    }
  }

  for (const char* fault :
       {"fail-record", "wrong-code-record", "corrupt-record", "unplug-at-record"}) {
    for (const ImageFacts* image : {&solvan, &orkemal}) {
      // The places where a fault is most telling: the first records, the last erase, write and
      // deferred record, the final record, and a number past the end that matches no record.
      std::vector<int> records = {0,
                                  1,
                                  2,
                                  image->erase,
                                  image->lastWrite,
                                  image->deferred,
                                  image->records - 1,
                                  image->records + 5};
      // Nine more points at tenths of the image: 50 records give 5, 10 and so on up to 45. The
      // division rounds down, so in a small image some numbers repeat and the same case simply
      // runs again.
      for (int spread = 1; spread < 10; ++spread) records.push_back(image->records * spread / 10);
      for (int record : records) {
        const std::string item = std::string(",") + fault + "=" + std::to_string(record);
        cases.push_back({fault, {image->Device() + item}});
        cases.push_back({fault, {image->Device() + ",echo=off" + item}});
        // The unit behind the bridge takes the other image, so one run involves two different
        // images.
        const ImageFacts* behind = image == &solvan ? &orkemal : &solvan;
        cases.push_back({fault, {image->Device() + ",bridge=" + behind->Behind() + item}});
      }
    }
  }

  for (const std::string& unit : units) {
    cases.push_back({"short-r1", {unit + ",short-r1"}});
    cases.push_back({"silent", {unit + ",silent"}});
    // After the clean run, the same fault is repeated with 2 % corruption on top, under three
    // seeds.
    for (int seed = 1; seed <= 3; ++seed) {
      const std::string noise = ",corrupt=0.02,seed=" + std::to_string(seed);
      cases.push_back({"short-r1", {unit + ",short-r1" + noise}});
      cases.push_back({"silent", {unit + ",silent" + noise}});
    }
  }

  // Every image of the catalogue, on both kinds of line.
  for (const ImageSlot& slot : BuiltInCatalogue().slots) {
    if (slot.name == nullptr) continue;
    const ImageHeader header = ReadImageHeader(slot.image);
    const std::string device = "H=" + Hex4(header.H) + ",B=" + Hex4(header.B);
    cases.push_back({"images", {device}});
    cases.push_back({"images", {device + ",echo=off"}});
  }

  // Up to date, no image that fits, firmware level above the image's.
  for (const ImageFacts* image : {&solvan, &orkemal}) {
    // These are appended to a description that already has H and B, so ",H=0241" and ",B=0999"
    // make a key occur twice; the case depends on the later value taking effect.
    for (const char* identity : {",S=01BF", ",S=013F", ",S=0200", ",H=0241", ",B=0999"}) {
      cases.push_back({"identity", {image->Device() + identity}});
      cases.push_back({"identity", {image->Device() + ",echo=off" + identity}});
    }
  }

  // Bridge units: what lies behind, and how the bridge answers.
  const std::vector<std::string> behinds = {
      orkemal.Behind(), solvan.Behind(), orkemal.H + ":" + orkemal.B + ":013F:3:4",
      solvan.H + ":" + solvan.B + ":01BF:3:4", "0241:0204:0100:3:4"};
  // 5 units behind 3 outer ones, with 16 runs for each pair, make 240 runs.
  for (const std::string& behind : behinds) {
    for (const std::string& outer :
         {solvan.Device(), solvan.Device() + ",S=01BF", orkemal.Device() + ",echo=off"}) {
      const std::string unit = outer + ",bridge=" + behind;
      cases.push_back({"bridge", {unit}});
      for (int lost = 1; lost <= 3; ++lost) {
        cases.push_back({"bridge", {unit + ",corrupt-bridge-replies=" + std::to_string(lost)}});
      }
      for (int lateMs : {1400, 1600, 3000}) {
        cases.push_back({"bridge", {unit + ",late-bridge-reply=" + std::to_string(lateMs)}});
      }
      for (int seed = 1; seed <= 6; ++seed) {
        cases.push_back({"bridge", {unit + ",corrupt=0.05,seed=" + std::to_string(seed)}});
      }
      // Seeds under which, with one unit or another, all three bridge replies come back damaged.
      for (int seed : {6, 135, 183}) {
        cases.push_back({"bridge", {unit + ",corrupt=0.2,seed=" + std::to_string(seed)}});
      }
    }
  }

  cases.push_back({"no device", {"none"}});
  cases.push_back({"no device", {"none", solvan.Device()}});
  cases.push_back({"no device", {"none", "none", orkemal.Device() + ",echo=off"}});

  // Chains: several devices, one after the other, drawn from everything above.
  std::vector<std::string> pool = {"none"};
  // Takes the last device of a case, because in the "no device" cases the real unit stands behind
  // the empty places. Chains are added after this loop and so do not feed the pool.
  for (const Case& c : cases) pool.push_back(c.devices.back());
  // The standard fixes the output of mt19937 but not that of its distributions. Taking remainders
  // directly keeps the chains the same with every library; random() % 4 gives lengths of 2 to 5.
  std::mt19937 random(2026);
  for (int chain = 0; chain < 60; ++chain) {
    Case c{"chain", {}};
    const int length = 2 + static_cast<int>(random() % 4);
    for (int i = 0; i < length; ++i) c.devices.push_back(pool[random() % pool.size()]);
    cases.push_back(c);
  }
  return cases;
}

// Empty text gives no parts, not one empty part. Judge relies on this: a missing list has size 0
// and cannot match the number of devices.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// The summary's fields, "key=value" separated by blanks.
std::map<std::string, std::string> SummaryOf(const std::string& output) {
  std::map<std::string, std::string> fields;
  // Searches from the end, so an earlier "summary: " in the output does not matter.
  const std::size_t at = output.rfind("summary: ");
  if (at == std::string::npos) return fields;
  // 9 is the length of "summary: ". If the line has no newline, the computed length is far too
  // large and substr stops at the end of the text.
  const std::string line = output.substr(at + 9, output.find('\n', at) - at - 9);
  for (const std::string& field : Split(line, ' ')) {
    const std::size_t equals = field.find('=');
    if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return fields;
}

// Judges one finished run; `problem` says what was wrong with it for the report.
Tally Judge(const Case& c, const std::string& output, int status, bool hung, std::string* problem) {
  Tally tally;
  tally.runs = 1;
  // Has to come before the status check: a hung run was killed with SIGKILL and would otherwise be
  // counted as a crash.
  if (hung) {
    ++tally.hangs;
    *problem = "hang";
    return tally;
  }
  // A nonzero exit status counts as a crash too, so a failed update has to be reported through the
  // summary of a run that exits with 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++tally.crashes;
    *problem = WIFSIGNALED(status) ? "crash: signal " + std::to_string(WTERMSIG(status))
                                   : "crash: exit status " + std::to_string(WEXITSTATUS(status));
    return tally;
  }
  // Not const, because operator[] inserts an empty string for a missing key. Such a field then
  // splits into no parts and fails the size checks below.
  std::map<std::string, std::string> summary = SummaryOf(output);
  const std::vector<std::string> outcomes = Split(summary["outcomes"], ',');
  const std::vector<std::string> held = Split(summary["held"], ',');
  const std::vector<std::string> flash = Split(summary["flash"], ',');
  const std::vector<std::string> bridgeReplies = Split(summary["bridge-replies"], ',');
  if (summary["results"].empty() || outcomes.size() != c.devices.size() ||
      held.size() != outcomes.size() || flash.size() != outcomes.size() ||
      bridgeReplies.size() != outcomes.size()) {
    ++tally.noResult;
    *problem = "no result";
    return tally;
  }
  // Outcomes "0,5" with held "yes,no" give one success for the first device; the second is an
  // ordinary failure and adds to no column unless its flash matches and it holds everything.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // An empty place still takes up an entry in the lists, which keeps the indexes in step, but
    // there is nothing to judge.
    if (c.devices[i] == "none") continue;
    if (outcomes[i] == "-1") {
      ++tally.noResult;
      *problem = "no result for device " + std::to_string(i + 1);
      continue;
    }
    // One "no" anywhere in the entry is enough, so a unit counts as whole when none of its parts
    // lacks its image.
    const bool holdsAll = held[i].find("no") == std::string::npos;
    if (outcomes[i] == "0") {
      ++tally.successes;
      if (holdsAll) continue;
      ++tally.falseSuccesses;
      *problem = "false success for device " + std::to_string(i + 1) + ": held=" + held[i] +
                 " bridge-replies=" + bridgeReplies[i];
    } else if (holdsAll && flash[i].find("match") != std::string::npos) {
      ++tally.failuresWithImage;
    }
  }
  return tally;
}

// A started simulator. Main owns both the process and the read end of its pipe, and has to wait
// for the one and close the other.
struct Running {
  std::size_t index;
  pid_t pid;
  int out;
  std::string output;
  // Real time, unlike the virtual time inside the run, so a simulator stuck in a loop still
  // reaches it.
  std::chrono::steady_clock::time_point deadline;
  bool hung = false;
};

// Starts the simulator with its output going to a pipe and returns at once; Main reads the pipe
// and enforces the deadline. A failure here ends the whole matrix with status 2, since it says
// nothing about the case.
Running Start(const std::string& sim, const Case& c, std::size_t index, int timeoutS) {
  int pipes[2];
  if (pipe(pipes) != 0) {
    std::perror("korvel-fault-matrix: pipe");
    std::exit(2);
  }
  std::vector<std::string> args = {sim, "session"};
  for (const std::string& device : c.devices) {
    args.push_back("--device");
    args.push_back(device);
  }
  // Yes to every question, so each device of a chain gets its turn.
  args.push_back("--answers");
  std::string answers = "yes";
  for (std::size_t i = 1; i < c.devices.size(); ++i) answers += ",yes";
  args.push_back(answers);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change or go away until
  // posix_spawn has returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
  // Standard error shares the pipe, so there is a single stream to drain and the child cannot
  // block on a second one that nobody reads.
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipes[0]);
  pid_t pid = 0;
  // Takes the path as given, without searching PATH, and returns the error number instead of
  // setting errno, which is why strerror gets error.
  const int error = posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end. Otherwise read would not report the end of the
  // output when the child exits, and the run would last until its deadline.
  close(pipes[1]);
  if (error != 0) {
    std::fprintf(stderr, "korvel-fault-matrix: cannot start %s: %s\n", sim.c_str(),
                 std::strerror(error));
    std::exit(2);
  }
  return {
      index, pid, pipes[0], {}, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS)};
}

// Text for the report, not a command to paste as it stands: the answers are shortened to "yes...".
std::string CommandLine(const Case& c) {
  std::string line = "korvel-sim session";
  for (const std::string& device : c.devices) line += " --device " + device;
  return line + " --answers yes...";
}

// The column widths match those of the heading printed in Main; change them together.
void PrintRow(const std::string& name, const Tally& t) {
  std::printf("%-18s %6d %9d %7d %13d %7d %5d %9d\n", name.c_str(), t.runs, t.successes,
              t.falseSuccesses, t.failuresWithImage, t.crashes, t.hangs, t.noResult);
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvel-fault-matrix KORVEL-SIM [--jobs N] [--timeout-s N]\n");
    return 2;
  }
  const std::string sim = argv[1];
  // hardware_concurrency may return 0 when the number is not known, hence the lower bound of 1.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  int timeoutS = 120;
  // Options come in pairs of name and value. An unknown name is passed over together with its
  // value, and so is a last name without a value.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--jobs") == 0) jobs = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--timeout-s") == 0) timeoutS = std::atoi(argv[i + 1]);
  }

  const std::vector<Case> cases = BuildCases();
  // Categories in the order their first run finished; the map alone would print them sorted by
  // name.
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  std::vector<std::string> problems;
  std::vector<Running> running;
  std::size_t next = 0;
  const auto begun = std::chrono::steady_clock::now();

  // Keeps up to jobs simulators going until the last case has been started and judged.
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < jobs) {
      running.push_back(Start(sim, cases[next], next, timeoutS));
      ++next;
    }
    std::vector<pollfd> fds;
    for (const Running& run : running) fds.push_back({run.out, POLLIN, 0});
    // Returns after 100 ms at the latest, so deadlines are checked even when no simulator writes
    // anything.
    poll(fds.data(), fds.size(), 100);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < running.size();) {
      Running& run = running[i];
      bool ended = false;
      if (fds[i].revents != 0) {
        char buffer[65536];
        const ssize_t got = read(run.out, buffer, sizeof buffer);
        if (got > 0) {
          run.output.append(buffer, static_cast<std::size_t>(got));
        } else {
          ended = true;
        }
      }
      if (!ended && now > run.deadline) {
        kill(run.pid, SIGKILL);
        run.hung = true;
        ended = true;
      }
      if (!ended) {
        ++i;
        continue;
      }
      int status = 0;
      // Collects the exit status for Judge and frees the process entry. After a SIGKILL the wait
      // is short, because that signal cannot be caught or ignored.
      waitpid(run.pid, &status, 0);
      close(run.out);
      const Case& c = cases[run.index];
      std::string problem;
      const Tally tally = Judge(c, run.output, status, run.hung, &problem);
      // Has to come before the next line, whose operator[] creates the entry and would make the
      // category look known.
      if (tallies.find(c.category) == tallies.end()) order.push_back(c.category);
      tallies[c.category].Add(tally);
      if (!problem.empty()) problems.push_back(problem + ": " + CommandLine(c));
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::printf("%-18s %6s %9s %7s %13s %7s %5s %9s\n", "category", "runs", "successes", "false",
              "failed-whole", "crashes", "hangs", "no-result");
  Tally total;
  for (const std::string& category : order) {
    PrintRow(category, tallies[category]);
    total.Add(tallies[category]);
  }
  PrintRow("all", total);
  std::printf(
      "\nsuccesses and failures count devices; false: reported done while some part of the\n"
      "unit does not hold its image; failed-whole: reported failed while the flash holds the\n"
      "image. %zu runs in %.1f s with %u at a time.\n",
      cases.size(), seconds, jobs);
  for (const std::string& problem : problems) std::printf("FAULT %s\n", problem.c_str());
  // 1 means that the matrix found a fault, as opposed to 2 for wrong usage or a run that could not
  // be set up.
  return total.Fails() ? 1 : 0;
}

}  // namespace
}  // namespace korvel::faults

int main(int argc, char** argv) {
  return korvel::faults::Main(argc, argv);
}
