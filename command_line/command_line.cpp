#include "command_line/command_line.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <ostream>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "adapter/adapter.h"
#include "session/session.h"

namespace korvel {
namespace {

constexpr std::size_t kHelpColumn = 25;

// The help as help2man reads it: the usage first, then what the program does, every option
// on lines of its own from its "-", and the footer last.
class HelpFormat : public CLI::Formatter {
 public:
  HelpFormat(std::string synopsis, std::string about)
      : synopsis_(std::move(synopsis)), about_(std::move(about)) {
    column_width(kHelpColumn);
  }

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    std::string help = "Usage: " + synopsis_ + "\n";
    if (!about_.empty()) help += "\n" + about_;
    help += make_groups(app, mode) + make_subcommands(app, mode);
    const std::string footer = make_footer(app);
    if (!footer.empty()) help += "\n" + footer;
    return help;
  }

  // "-h, --help": the names of one option apart, as in the usage.
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string names;
    for (const char c : CLI::Formatter::make_option_name(option, positional)) {
      names += c;
      if (c == ',') names += ' ';
    }
    return names;
  }

  // The value's name alone: what goes with what is in the usage and the option's text.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
    return " " + option->get_type_name();
  }

 private:
  std::string synopsis_;
  std::string about_;
};

// The command the parse stopped in: the program, or the subcommand it was reading.
std::string CommandName(const CLI::App* app) {
  std::string name = app->get_name();
  for (const CLI::App* command = app; !command->get_subcommands().empty();) {
    command = command->get_subcommands().back();
    name += " " + command->get_name();
  }
  return name;
}

// Every option of `app` and its subcommands as an operator means it. Each is given once, as
// CLI11 takes an option, also a flag, which it would take the last of: of an option given
// twice, which value was meant is not known; a repeatable one takes all (TakeAll). A flag's
// value, when one is given, is true or false.
void TakeAsMeant(CLI::App* app) {
  const CLI::Validator flagValue(
      [](const std::string& value) {
        return value == "true" || value == "false"
                   ? std::string()
                   : "'" + value + "' is no value of a flag: give it alone, or =true or =false";
      },
      "");
  for (CLI::Option* option : app->get_options()) {
    if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeLast) {
      option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    if (option->get_expected_max() == 0) option->check(flagValue);
  }
  for (CLI::App* command : app->get_subcommands([](const CLI::App*) { return true; })) {
    TakeAsMeant(command);
  }
}

// The option that CLI11 found given more than once, in `app` or the subcommand it was
// reading; nullptr when a count of values was wrong for another reason.
const CLI::Option* RepeatedOption(const CLI::App* app) {
  for (const CLI::App* command = app;; command = command->get_subcommands().back()) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->count() > 1 &&
          option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
        return option;
      }
    }
    if (command->get_subcommands().empty()) return nullptr;
  }
}

// --help and --version end the parse before CLI11 refuses what is left over: it is refused
// here as it is without them.
bool LeftOver(const CLI::App* app, std::string* text) {
  const std::vector<std::string> left = app->remaining(true);
  if (left.empty()) return false;
  *text = CLI::ExtrasError(left).what();
  return true;
}

}  // namespace

void SetUpCommandLine(CLI::App* app, const std::string& synopsis, const std::string& about) {
  app->formatter(std::make_shared<HelpFormat>(synopsis, about));
  app->set_help_flag("-h,--help", "this text");
}

CLI::Validator WholeNumber(std::uint64_t least, std::uint64_t most) {
  return CLI::Validator(
      [least, most](std::string& text) {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error != std::errc{} || stop != end || value < least || value > most) {
          return "'" + text + "' is not a whole number from " + std::to_string(least) + " to " +
                 std::to_string(most);
        }
        text = std::to_string(value);
        return std::string();
      },
      "");
}

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](const std::string& value) {
        return value.empty() ? std::string("an empty value names nothing") : std::string();
      },
      "");
}

void RefuseCommandLine(const std::string& message) {
  throw CLI::ValidationError(message, CLI::ExitCodes::ValidationError);
}

Parsed ParseCommandLine(CLI::App* app, const std::vector<std::string>& args, std::string* text) {
  // CLI11 takes the arguments from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  TakeAsMeant(app);
  try {
    app->parse(reversed);
    return Parsed::Run;
  } catch (const CLI::CallForHelp&) {
    if (LeftOver(app, text)) return Parsed::Bad;
    *text = app->help();
    return Parsed::Help;
  } catch (const CLI::CallForVersion& version) {
    if (LeftOver(app, text)) return Parsed::Bad;
    *text = version.what();
    return Parsed::Version;
  } catch (const CLI::ArgumentMismatch& error) {
    const CLI::Option* repeated = RepeatedOption(app);
    *text = repeated == nullptr
                ? error.what()
                : repeated->get_name() + " is given " +
                      (repeated->count() == 2 ? std::string("twice")
                                              : std::to_string(repeated->count()) + " times") +
                      ": give it once";
    return Parsed::Bad;
  } catch (const CLI::ParseError& error) {
    *text = error.what();
    return Parsed::Bad;
  }
}

std::string HelpHint(const std::string& command) {
  return "Run '" + command + " --help' for its options.";
}

std::optional<int> AnswerCommandLine(CLI::App* app, const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err) {
  std::string text;
  switch (ParseCommandLine(app, args, &text)) {
    case Parsed::Run:
      return std::nullopt;
    case Parsed::Help:
      out << text << std::flush;
      return 0;
    case Parsed::Version:
      out << text << std::endl;
      return 0;
    case Parsed::Bad:
      break;
  }
  err << app->get_name() << ": " << text << "\n" << HelpHint(CommandName(app)) << std::endl;
  return kBadCommandLine;
}

#ifdef _WIN32
std::string NarrowArgument(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

PathString ArgumentPath(const std::string& argument) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}
#else
std::string NarrowArgument(const std::string& argument) {
  return argument;
}

PathString ArgumentPath(const std::string& argument) {
  return argument;
}
#endif

void AddWindowAdapterOption(CLI::App* app) {
  app->add_option_function<std::string>(
         "--adapter",
         [](const std::string& serial) {
           if (serial.empty() || serial.size() >= kSerialNumberSize) {
             RefuseCommandLine("--adapter needs a serial number of at most " +
                               std::to_string(kSerialNumberSize - 1) + " characters");
           }
           ChooseAdapter(serial.c_str());
         },
         "use only the FT232R with this serial number (a backslash\n"
         "as \\\\, another byte as \\xHH), and show it\n"
         "in the window's title")
      ->type_name("SERIAL");
}

}  // namespace korvel
