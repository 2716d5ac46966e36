// The command line: one parse into a Command, and the usage and --help
// texts from one table of forms and options.
#include "driver/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "driver/driver.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::driver {
namespace {

using platform::Fail;

// A form of the command line, as the manual's synopsis writes it.
struct Form {
  std::string_view command;    // the first argument; empty for a run on a message
  std::string_view arguments;  // the rest, as the synopsis names them
  std::string_view meaning;    // for --help
};

constexpr Form kRunForm = {"", "[options] filename areatag", ""};
constexpr Form kPrintForm = {"--print", "[options] [areatag]", "the tagline on standard output, not in a message"};
constexpr Form kAddForm = {"--add", "areatag text...", "add the text as a tagline"};
constexpr Form kTakeForm = {"--take", "filename areatag", "add a message's taglines (-: stdin)"};
constexpr Form kImportForm = {"--import", "file areatag", "add fortune records or lines (-: stdin)"};
constexpr Form kDeleteForm = {"--delete", "areatag text...", "delete the taglines that are the same as the text"};
constexpr Form kTidyForm = {"--tidy", "areatag", "drop blank lines and later duplicates"};
constexpr Form kHelpForm = {"--help", "", "this text"};
constexpr Form kVersionForm = {"--version", "", "the version"};
// In the order of the synopsis, after the run's own form.
constexpr const Form* kOtherForms[] = {&kPrintForm,  &kAddForm,  &kTakeForm, &kImportForm,
                                       &kDeleteForm, &kTidyForm, &kHelpForm, &kVersionForm};

// An option text of RunOptions and the flag it sets.
struct Option {
  std::string_view text;
  std::string_view meaning;
  bool RunOptions::*flag;
};

// The options the usage text lists, in its order.
constexpr Option kUsageOptions[] = {
    {"/p", "pick (default is random)", &RunOptions::pick},
    {"/tear", "add text from env. var. TEARLINE to tearline (timEd only)", &RunOptions::tear},
    {"/timed", "put ~~ (timEd preserve format) before tagline", &RunOptions::timed},
    {"/addblank", "add extra blank line before tagline", &RunOptions::addblank},
};
// And those only --help lists, after "/max=N".
constexpr Option kMoreOptions[] = {
    {"/beforesig", "a signature line \"-- \" takes the tagline as a tear line does", &RunOptions::beforesig},
    {"/sig", "accepted, no effect", &RunOptions::sig},
    {"/noask", "accepted, no effect", &RunOptions::noask},
};
constexpr std::string_view kMaxPrefix = "/max=";
constexpr std::string_view kMaxLine = "/max=N - draw only taglines of at most N columns (N from 1 to 100000)\n";

// The variables --help names; TEARLINE is named by /tear.
constexpr std::string_view kEnvironmentLines =
    "ZARPO_CHARSET - the 8-bit charset of lines that are not UTF-8 where no CHRS line names one (default CP437)\n"
    "ZARPO_RECENT=N - a random draw leaves out the last N draws of the file (0 to 1000; unset or 0: off)\n"
    "XDG_STATE_HOME - where those draws are kept (default ~/.local/state)\n"
    "XDG_CONFIG_HOME - where the user's ZARPO.INI is (default ~/.config)\n";

constexpr std::string_view kArgumentLines =
    "filename - messagge filename\n"
    "areatag - conference areatag (uses \"default\" if none given)\n";

std::string Synopsis(const Form& form) {
  std::string line = "zarpo ";
  if (!form.command.empty()) {
    line += form.command;
    if (!form.arguments.empty()) line += ' ';
  }
  line += form.arguments;
  return line;
}

std::string UsageLine(const Form& form) { return "Usage: " + Synopsis(form) + "\n"; }

std::string OptionLine(const Option& option) {
  return std::string(option.text) + " - " + std::string(option.meaning) + "\n";
}

// The usage text after its error line.
std::string RunUsage() {
  std::string text = UsageLine(kRunForm) + "\nOptions:\n\n";
  for (const Option& option : kUsageOptions) text += OptionLine(option);
  text += kArgumentLines;
  return text;
}

// Whether arg names one of the commands that change the tagline file,
// which only the first argument may.
bool IsCollecting(std::string_view arg) {
  for (const Form* form : {&kAddForm, &kTakeForm, &kImportForm, &kDeleteForm, &kTidyForm}) {
    if (arg == form->command) return true;
  }
  return false;
}

// Whether arg is a "/max=N" option, whatever its N (case ignored).
bool IsMaxOption(std::string_view arg) {
  return arg.size() >= kMaxPrefix.size() && platform::EqualIgnoringAsciiCase(arg.substr(0, kMaxPrefix.size()), kMaxPrefix);
}

// N of "/max=N", or nothing when it is not a number in bounds.
std::optional<int> MaxColumns(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > kMaxColumnsMost) return std::nullopt;
  }
  if (n < kMaxColumnsLeast) return std::nullopt;
  return n;
}

// Sets the flag arg names; false when it is no option.
bool TakeOption(std::string_view arg, RunOptions& options) {
  for (const std::span<const Option> table : {std::span<const Option>(kUsageOptions), std::span<const Option>(kMoreOptions)}) {
    for (const Option& option : table) {
      if (platform::EqualIgnoringAsciiCase(arg, option.text)) {
        options.*option.flag = true;
        return true;
      }
    }
  }
  return false;
}

// Whether arg reads as an option: written as one would be ("/" and a letter
// with no further "/", "-" and a letter, or "--" and anything) and naming
// no existing file. A path with a directory, "-" for the standard input,
// "--" and "-1" are not written so; a message called "-p" is that file, so
// that no file an editor hands over is ever refused.
bool ReadsAsOption(const char* arg) {
  const std::string_view a(arg);
  bool shaped = false;
  if (a.starts_with("--")) {
    shaped = a.size() > 2;
  } else if (a.starts_with('-')) {
    shaped = a.size() > 1 && platform::IsAsciiLetter(a[1]);
  } else if (a.starts_with('/')) {
    shaped = a.size() > 1 && platform::IsAsciiLetter(a[1]) && a.find('/', 1) == std::string_view::npos;
  }
  struct stat st;
  return shaped && ::lstat(arg, &st) != 0;
}

// Whether arg is one of zarpo's own options or commands, valid or not
// where it stands.
bool IsKnownOption(std::string_view arg) {
  RunOptions scratch;
  if (TakeOption(arg, scratch) || IsMaxOption(arg)) return true;
  for (const Form* form : kOtherForms) {
    if (arg == form->command) return true;
  }
  return false;
}

std::string UnknownOptionLine(std::string_view arg) { return "zarpo: unknown option " + platform::Printable(arg) + "\n"; }

// Fails, with the command's usage line, at the first of words that reads
// as an option: the collecting commands take none.
void RefuseOptions(const Form& form, std::span<const char* const> words) {
  for (const char* word : words) {
    if (!ReadsAsOption(word)) continue;
    const std::string_view w(word);
    Fail((IsKnownOption(w) ? "zarpo: " + platform::Printable(w) + " is not an option of " + std::string(form.command) + "\n"
                           : UnknownOptionLine(w)) +
         UsageLine(form));
  }
}

// The text of "FORM AREATAG TEXT...": the words after the areatag, whatever
// they look like, joined with single blanks and cleaned; none is refused.
std::string TextAfterAreatag(const Form& form, std::span<const char* const> rest) {
  RefuseOptions(form, rest.first(std::min<std::size_t>(rest.size(), 1)));
  if (rest.size() < 2) Fail(UsageLine(form));
  std::string joined;
  for (const char* word : rest.subspan(1)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string tagline = taglines::CleanTagline(joined);
  if (tagline.empty()) Fail(UsageLine(form));
  return tagline;
}

Command ParseCollect(std::string_view command, std::span<const char* const> rest) {
  if (command == kAddForm.command || command == kDeleteForm.command) {
    const bool add = command == kAddForm.command;
    std::string text = TextAfterAreatag(add ? kAddForm : kDeleteForm, rest);
    if (add) return AddCommand{rest[0], std::move(text)};
    return DeleteCommand{rest[0], std::move(text)};
  }
  if (command == kTidyForm.command) {
    RefuseOptions(kTidyForm, rest);
    if (rest.size() != 1) Fail(UsageLine(kTidyForm));
    return TidyCommand{rest[0]};
  }
  const Form& form = command == kTakeForm.command ? kTakeForm : kImportForm;
  RefuseOptions(form, rest);
  if (rest.size() != 2) Fail(UsageLine(form));
  if (&form == &kTakeForm) return TakeCommand{rest[0], rest[1]};
  return ImportCommand{rest[0], rest[1]};
}

}  // namespace

std::string UsageText() { return "Error: invalid number of arguments\n" + RunUsage(); }

std::string HelpText() {
  std::string text = RunUsage() + "\nOther forms:\n\n";
  for (const Form* form : kOtherForms) text += Synopsis(*form) + " - " + std::string(form->meaning) + "\n";
  text += "\nMore options:\n\n";
  text += kMaxLine;
  for (const Option& option : kMoreOptions) text += OptionLine(option);
  text += "\nEnvironment:\n\n";
  text += kEnvironmentLines;
  return text;
}

Command ParseCommandLine(std::span<const char* const> args) {
  if (args.empty()) Fail(UsageText());
  const std::string_view first(args[0]);
  if (IsCollecting(first)) {
    return ParseCollect(first, args.subspan(1));
  }
  std::optional<Command> information;
  bool print = false;
  std::string refusal;  // the error line of the first argument refused
  const auto refuse = [&](std::string line) {
    if (refusal.empty()) refusal = std::move(line);
  };
  RunOptions options;
  std::string positional[2];
  std::size_t positionals = 0;
  for (const char* arg : args) {
    const std::string_view a(arg);
    if (a == kHelpForm.command || a == kVersionForm.command) {
      if (!information) information = a == kHelpForm.command ? Command(HelpCommand{}) : Command(VersionCommand{});
      continue;
    }
    if (a == kPrintForm.command) {
      print = true;
      continue;
    }
    if (TakeOption(a, options)) continue;
    if (IsMaxOption(a)) {
      const std::optional<int> n = MaxColumns(a.substr(kMaxPrefix.size()));
      if (n) {
        options.max_columns = *n;
      } else {
        refuse("zarpo: " + platform::Printable(a) + ": not a number from " + std::to_string(kMaxColumnsLeast) + " to " +
               std::to_string(kMaxColumnsMost) + "\n");
      }
      continue;
    }
    if (ReadsAsOption(arg)) {
      refuse(IsCollecting(a) ? "zarpo: " + std::string(a) + " must be the first argument\n" : UnknownOptionLine(a));
      continue;
    }
    if (positionals < 2) positional[positionals] = a;
    ++positionals;
  }
  if (information) return *information;
  if (!refusal.empty()) Fail(refusal + UsageLine(print ? kPrintForm : kRunForm));
  if (print) return PrintCommand{options, std::move(positional[0])};
  return RunCommand{options, std::move(positional[0]), std::move(positional[1])};
}

}  // namespace zarpo::driver
