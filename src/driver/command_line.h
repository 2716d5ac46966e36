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
struct RunCommand {  // "[options] filename areatag": the tagline into a message
  RunOptions options;
  std::string message;  // first positional argument; empty when none
  std::string areatag;  // second positional argument; empty when none
};
using Command =
    std::variant<HelpCommand, VersionCommand, PrintCommand, AddCommand, TakeCommand, ImportCommand, RunCommand>;

// args are the arguments after the program name.
//  - None at all: fails with UsageText().
//  - "--add", "--take" or "--import" as the first argument, written exactly
//    so: that command. The wrong number of arguments (or a TEXT of only
//    blanks) fails with that command's usage line, "Usage: zarpo --add
//    areatag text...\n"; so does an argument of its own shaped as an option
//    ("/" and a letter with no further "/", "-" and a letter, "--" and
//    anything) that names no existing file, after a line that says which it
//    is: "zarpo: unknown option X\n", or "zarpo: X is not an option of
//    --take\n" for one of zarpo's. The TEXT words of --add are its own,
//    whatever they look like.
//  - Otherwise every argument is looked at once, left to right. "--help"
//    and "--version", exactly so, anywhere: the first of them decides,
//    whatever else stands there. "--print", exactly so, anywhere: a
//    PrintCommand. An option text of RunOptions (ASCII case ignored, whole
//    argument) sets its flag, twice as once; "/max=N" (case ignored) sets
//    max_columns, the last one counting. Every other argument shaped as an option
//    and naming no existing file is refused, as is a "/max=" whose N is not
//    a decimal number from kMaxColumnsLeast to kMaxColumnsMost: the run
//    fails with the first refused one's line ("zarpo: unknown option X\n",
//    "zarpo: X: not a number from 1 to 100000\n", "zarpo: --add must be the
//    first argument\n") and the usage line of the run or of --print. The
//    rest are positional: the message file name, then the areatag (for
//    --print only the areatag); further ones are ignored.
// Every argument shown in an error line goes through platform::Printable.
// Failures are thrown as platform::Fatal.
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
