// The command line: the arguments after the program name, turned once into
// the one thing this run of zarpo does. Nothing else looks at them.
// Part of the driver's interface (driver.h includes it); the parse uses
// platform (the fatal path), taglines (the cleaning of --add's text) and
// the file system only to ask whether a name shaped as an option exists.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zarpo::driver {

// The flags of a run, all clear at the start.
struct RunOptions {
  bool timed = false;     // "/timed": a "~~" line ahead of the tagline
  bool sig = false;       // "/sig": recognised, no effect
  bool pick = false;      // "/p": the user picks the tagline
  bool addblank = false;  // "/addblank": an extra empty line ahead of it
  bool tear = false;      // "/tear": the tear line comes from TEARLINE
  bool noask = false;     // "/noask": recognised, no effect
  // "/max=N": only taglines at most N columns wide (as the block holds
  // them) are drawn; 0 when not given: no limit.
  int max_columns = 0;
  bool beforesig = false;  // "/beforesig": a "-- " line takes the block as a tear line does
};

// The bounds of N in "/max=N".
inline constexpr int kMaxColumnsLeast = 1;
inline constexpr int kMaxColumnsMost = 100000;

// What a command line asks for.
struct HelpCommand {};     // "--help": the forms and options, on stdout
struct VersionCommand {};  // "--version": "zarpo <version>\n", on stdout
struct PrintCommand {      // "--print": the tagline on stdout
  RunOptions options;
  std::string areatag;  // first positional argument; empty when none
};
struct AddCommand {  // "--add AREATAG TEXT...": one tagline into the file
  std::string areatag;
  std::string tagline;  // the TEXT words joined with single blanks, cleaned (taglines::CleanTagline)
};
struct TakeCommand {  // "--take FILENAME AREATAG": a message's taglines into the file
  std::string message;  // "-": the standard input
  std::string areatag;
};
struct ImportCommand {  // "--import FILE AREATAG": a fortune file's records into the file
  std::string input;    // "-": the standard input
  std::string areatag;
};
struct DeleteCommand {  // "--delete AREATAG TEXT...": the taglines that are the same as TEXT out of the file
  std::string areatag;
  std::string tagline;  // the TEXT words joined with single blanks, cleaned (taglines::CleanTagline)
};
struct TidyCommand {  // "--tidy AREATAG": blank lines and later duplicates out of the file
  std::string areatag;
};
struct RunCommand {  // "[options] filename areatag": the tagline into a message
  RunOptions options;
  std::string message;  // first positional argument; empty when none
  std::string areatag;  // second positional argument; empty when none
};
using Command = std::variant<HelpCommand, VersionCommand, PrintCommand, AddCommand, TakeCommand, ImportCommand,
                             DeleteCommand, TidyCommand, RunCommand>;

// args are the arguments after the program name. "--add", "--take",
// "--import", "--delete" and "--tidy" count only as the first argument and
// take no options; in
// every other command line "--help" and "--version" anywhere decide, and
// "--print" anywhere makes it a PrintCommand. Options ignore ASCII case. An
// argument shaped as an option that names no existing file and is none of
// zarpo's is refused, with the usage line of its form; so is a wrong number
// of arguments of a collecting command, and no argument at all
// (UsageText). Extra positional arguments of a run are ignored. Every
// argument in an error line goes through platform::Printable; failures are
// thrown as platform::Fatal.
Command ParseCommandLine(std::span<const char* const> args);

// The answer to no argument at all: "Error: invalid number of
// arguments\n" and the run's form with its options and arguments, nine
// lines.
std::string UsageText();

// The answer to "--help": UsageText() without its error line, then every
// other form of the command line, as the manual's synopsis lists them, the
// options the usage leaves out, and the environment variables.
std::string HelpText();

}  // namespace zarpo::driver
