#include "sim/session_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <memory>
#include <sstream>

#include "command_line/command_line.h"

namespace korvel::sim {
namespace {

bool ParseNumber(const std::string& text, int base, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value, base);
  return error == std::errc{} && stop == end && *value <= max;
}

bool ParseWord(const std::string& text, int base, std::uint16_t* word) {
  std::uint64_t value = 0;
  if (!ParseNumber(text, base, 0xFFFF, &value)) return false;
  *word = static_cast<std::uint16_t>(value);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// H:B:S:X:Y of the device behind a bridge.
bool ParseBridge(const std::string& text, BootloaderConfig* inner) {
  const std::vector<std::string> fields = Split(text, ':');
  return fields.size() == 5 && ParseWord(fields[0], 16, &inner->H) &&
         ParseWord(fields[1], 16, &inner->B) && ParseWord(fields[2], 16, &inner->S) &&
         ParseWord(fields[3], 10, &inner->X) && ParseWord(fields[4], 10, &inner->Y);
}

}  // namespace

bool ParseDeviceDescription(const std::string& description, BootloaderConfig* config,
                            std::string* error) {
  for (const std::string& item : Split(description, ',')) {
    const std::size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    std::uint64_t number = 0;
    bool good = hasValue;
    if (item.empty()) {
      continue;
    } else if (key == "silent" || key == "short-r1") {
      good = !hasValue;
      (key == "silent" ? config->silent : config->shortIdentity) = true;
    } else if (key == "H" || key == "B" || key == "S") {
      std::uint16_t& word = key == "H" ? config->H : key == "B" ? config->B : config->S;
      good = good && ParseWord(value, 16, &word);
    } else if (key == "X" || key == "Y") {
      good = good && ParseWord(value, 10, key == "X" ? &config->X : &config->Y);
    } else if (key == "echo") {
      good = value == "on" || value == "off";
      config->echo = value == "on";
    } else if (key == "bridge") {
      auto inner = std::make_shared<BootloaderConfig>();
      good = good && ParseBridge(value, inner.get());
      config->bridge = inner;
    } else if (key == "fail-record" || key == "unplug-at-record" || key == "wrong-code-record" ||
               key == "corrupt-record" || key == "corrupt-bridge-replies") {
      good = good && ParseNumber(value, 10, 0xFFFF, &number);
      int& count = key == "fail-record"         ? config->failRecord
                   : key == "unplug-at-record"  ? config->unplugAtRecord
                   : key == "wrong-code-record" ? config->wrongCodeRecord
                   : key == "corrupt-record"    ? config->corruptRecord
                                                : config->corruptBridgeReplies;
      count = static_cast<int>(number);
    } else if (key == "late-bridge-reply") {
      good = good && ParseNumber(value, 10, 600000, &number);
      config->firstBridgeReplyLateNs = number * kNsPerMs;
    } else if (key == "seed") {
      good = good && ParseNumber(value, 10, 0xFFFFFFFF, &number);
      config->seed = static_cast<std::uint32_t>(number);
    } else if (key == "corrupt") {
      double probability = -1;
      const char* end = value.data() + value.size();
      const auto [stop, failure] = std::from_chars(value.data(), end, probability);
      good = good && failure == std::errc{} && stop == end && probability >= 0 && probability <= 1;
      config->corruptProbability = probability;
    } else {
      *error = "unknown device key '" + key + "'";
      return false;
    }
    if (!good) {
      *error = "bad device item '" + item + "'";
      return false;
    }
  }
  return true;
}

void AddSessionOptions(CLI::App* command, SessionOptions* options) {
  SetUpCommandLine(command,
                   "korvel-sim session [--device DEVICE]... [--answers yes,no,...] [--no-adapter]\n"
                   "                          [--real-time] [--max-ms N]",
                   "Runs the update worker against a simulated FT232R adapter and the devices\n"
                   "the operator plugs in, one --device per device, in order (one default\n"
                   "device when none is given). The operator answers the question boxes\n"
                   "from --answers (No once they run out), pulls the device out when a box or\n"
                   "the update error line appears, and plugs the next one in a second after\n"
                   "the worker starts searching again.\n");
  command
      ->add_option_function<std::vector<std::string>>(
          "--device",
          [options](const std::vector<std::string>& devices) {
            for (const std::string& description : devices) {
              if (description == "none") {
                options->devices.emplace_back();
                continue;
              }
              BootloaderConfig config;
              std::string problem;
              if (!ParseDeviceDescription(description, &config, &problem)) {
                RefuseCommandLine("--device " + description + ": " + problem);
              }
              options->devices.push_back(config);
            }
          },
          "a device the operator plugs in; repeat for more.\n"
          "DEVICE none: the operator plugs nothing this time;\n"
          "the worker's search fails")
      ->type_name("DEVICE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option_function<std::string>(
          "--answers",
          [options](const std::string& answers) {
            for (const std::string& answer : Split(answers, ',')) {
              if (answer == "yes") {
                options->answers.push_back(MessageBoxAnswer::Yes);
              } else if (answer == "no") {
                options->answers.push_back(MessageBoxAnswer::No);
              } else {
                RefuseCommandLine("--answers: '" + answer + "' is neither yes nor no");
              }
            }
          },
          "the answers to the question boxes, in order")
      ->type_name("yes,no,...");
  command->add_flag_callback(
      "--no-adapter", [options] { options->adapter = false; }, "no adapter is plugged in");
  command->add_flag("--real-time", options->realTime,
                    "true speed; also prints each image's programming time\n"
                    "against the ideal time for the same bytes");
  command
      ->add_option("--max-ms", options->maxMs,
                   "ends the run after N ms of simulated or true time\n"
                   "(600000)")
      ->type_name("N")
      ->transform(WholeNumber(1, UINT32_MAX));
  command->footer(
      "DEVICE: comma-separated items on top of a SOLVAN_EN device that needs the update:\n"
      "  H=0231 B=0204 S=0100   identity words, hexadecimal\n"
      "  X=1 Y=1                identity numbers, decimal\n"
      "  echo=on|off            whether the line returns what is sent (on)\n"
      "  bridge=H:B:S:X:Y       a device behind a bridge\n"
      "  fail-record=N          record N (from 0) is rejected at every attempt\n"
      "  wrong-code-record=N    record N is answered with a code it does not expect\n"
      "  corrupt-record=N       the first reply to record N is corrupted on the wire\n"
      "  unplug-at-record=N     the device is pulled out when record N arrives\n"
      "  silent                 answers presence probes but no request\n"
      "  short-r1               the identity reply is too short\n"
      "  corrupt=P              each reply is corrupted with probability P\n"
      "  seed=N                 the seed of those corruptions (1)\n"
      "  corrupt-bridge-replies=N  the first N bridge replies are corrupted on the wire\n"
      "  late-bridge-reply=MS   the first bridge reply comes MS later\n"
      "\n"
      "The run ends with a summary line: the sessions' results and, per device, its flash\n"
      "(match, mismatch, or none when never written; outer/inner for a bridge), held (yes\n"
      "when it holds its image, also when it had the image's firmware level already),\n"
      "outcomes (the result of the last session it met, -1 while it is still in) and\n"
      "bridge-replies (its replies to the bridge request: intact/all). After it, one line\n"
      "per device and kind of request (identity, bridge, record, deferred_record, probe)\n"
      "gives the link health the sessions that met the device counted (exchanges,\n"
      "retries, bad and missing replies, echo mismatches, breaks, bytes each way, the\n"
      "longest wait) and, after \"| injected\", what the device and any device behind its\n"
      "bridge did to those replies: corrupted, refused (not the answer wanted),\n"
      "unanswered and delayed; \"-\" for a turn without a device.");
  command->final_callback([options] {
    if (options->devices.empty()) options->devices.emplace_back(BootloaderConfig{});
  });
}

}  // namespace korvel::sim
