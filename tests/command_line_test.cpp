// The command line as one value: which command each argument list asks
// for, with what, and which lists are usage errors (and whose usage).
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace zarpo::driver {
namespace {

std::string Flags(const RunOptions& o) {
  std::string s;
  for (const auto& [on, name] : {std::pair{o.timed, "timed"}, {o.sig, "sig"}, {o.pick, "pick"},
                                 {o.addblank, "addblank"}, {o.tear, "tear"},
                                 {o.noask, "noask"}, {o.beforesig, "beforesig"}}) {
    if (on) s += std::string(" ") + name;
  }
  if (o.max_columns != 0) s += " max=" + std::to_string(o.max_columns);
  return s;
}

// The command in one line, or "fails: <text>".
std::string Describe(const std::vector<const char*>& args) {
  try {
    const Command c = ParseCommandLine(args);
    if (std::holds_alternative<HelpCommand>(c)) return "help";
    if (std::holds_alternative<VersionCommand>(c)) return "version";
    if (const auto* p = std::get_if<PrintCommand>(&c)) return "print [" + p->areatag + "]" + Flags(p->options);
    if (const auto* a = std::get_if<AddCommand>(&c)) return "add [" + a->areatag + "] [" + a->tagline + "]";
    if (const auto* t = std::get_if<TakeCommand>(&c)) return "take [" + t->message + "] [" + t->areatag + "]";
    if (const auto* i = std::get_if<ImportCommand>(&c)) return "import [" + i->input + "] [" + i->areatag + "]";
    if (const auto* d = std::get_if<DeleteCommand>(&c)) return "delete [" + d->areatag + "] [" + d->tagline + "]";
    if (const auto* t = std::get_if<TidyCommand>(&c)) return "tidy [" + t->areatag + "]";
    const auto& r = std::get<RunCommand>(c);
    return "run [" + r.message + "] [" + r.areatag + "]" + Flags(r.options);
  } catch (const platform::Fatal& f) {
    return "fails: " + f.text;
  }
}

struct Case {
  std::vector<const char*> args;
  std::string command;
};

const std::string kUsageError = "fails: " + UsageText();
const std::string kRunUsage = "Usage: zarpo [options] filename areatag\n";
const std::string kPrintUsage = "Usage: zarpo --print [options] [areatag]\n";
const std::string kAddUsage = "Usage: zarpo --add areatag text...\n";
const std::string kTakeUsage = "Usage: zarpo --take filename areatag\n";
const std::string kImportUsage = "Usage: zarpo --import file areatag\n";
const std::string kDeleteUsage = "Usage: zarpo --delete areatag text...\n";
const std::string kTidyUsage = "Usage: zarpo --tidy areatag\n";

// The failure of an argument refused with its line, then a usage line.
std::string Refused(const std::string& line, const std::string& usage) { return "fails: zarpo: " + line + "\n" + usage; }
std::string Unknown(const std::string& arg, const std::string& usage) { return Refused("unknown option " + arg, usage); }
std::string BadMax(const std::string& arg, const std::string& usage) {
  return Refused(arg + ": not a number from 1 to 100000", usage);
}

// None of these names exists where the tests run, so each argument shaped
// as an option is taken as one (the names that exist are the black-box
// tests' matter).
const Case kCases[] = {
    // Options anywhere, any case, whole arguments only; positionals beyond
    // the second are ignored.
    {{"MSG.TXT", "/TIMED", "net", "/p", "extra", "/Tear", "/SIG", "/noask"},
     "run [MSG.TXT] [net] timed sig pick tear noask"},
    {{"/p"}, "run [] [] pick"},
    {{"/p", "/P", "/addblank"}, "run [] [] pick addblank"},
    {{"/BeforeSig", "M", "a"}, "run [M] [a] beforesig"},
    // Not shaped as options: a path with a directory, "-" and "--", no
    // letter after the mark, a word without a mark.
    {{"//p", "/1x", "more", "-", "--", "-1", "/", "p", "/p/q"}, "run [//p] [/1x]"},
    {{"-", "/a/b", "/é"}, "run [-] [/a/b]"},
    // Shaped as options but none of zarpo's: refused in every position,
    // the first one named, whatever follows; the usage line is the run's.
    {{"/beforsig", "MSG.TXT", "net"}, Unknown("/beforsig", kRunUsage)},
    {{"MSG.TXT", "/bforesig", "net"}, Unknown("/bforesig", kRunUsage)},
    {{"MSG.TXT", "net", "/bforesig"}, Unknown("/bforesig", kRunUsage)},
    {{"MSG.TXT", "net", "extra", "-x", "/pick"}, Unknown("-x", kRunUsage)},
    {{"/pick", "p"}, Unknown("/pick", kRunUsage)},
    {{"-p", "MSG.TXT"}, Unknown("-p", kRunUsage)},
    {{"/max", "M"}, Unknown("/max", kRunUsage)},
    {{"/maximum=3", "M"}, Unknown("/maximum=3", kRunUsage)},
    {{"/timed2", "M"}, Unknown("/timed2", kRunUsage)},
    {{"--x", "M"}, Unknown("--x", kRunUsage)},
    {{"---", "M"}, Unknown("---", kRunUsage)},
    {{"--PRINT", "net"}, Unknown("--PRINT", kRunUsage)},
    {{"-h", "--HELP", "--help="}, Unknown("-h", kRunUsage)},
    {{"M", "/tear\x1b[2J"}, Unknown("/tear\\x1b[2J", kRunUsage)},
    // The commands that add taglines stand only first.
    {{"/p", "--add", "net", "x"}, Refused("--add must be the first argument", kRunUsage)},
    {{"M", "net", "--import"}, Refused("--import must be the first argument", kRunUsage)},
    {{"--ADD", "net", "x"}, Unknown("--ADD", kRunUsage)},
    // /max=N: 1 to 100000, the last counting; any other value is refused,
    // named as written, even when a good one follows.
    {{"/max=1", "M"}, "run [M] [] max=1"},
    {{"M", "/MAX=100000"}, "run [M] [] max=100000"},
    {{"/max=40", "M", "/Max=0072"}, "run [M] [] max=72"},
    {{"/max=0", "M"}, BadMax("/max=0", kRunUsage)},
    {{"/max=100001", "M"}, BadMax("/max=100001", kRunUsage)},
    {{"/max=99999999999999999999", "M"}, BadMax("/max=99999999999999999999", kRunUsage)},
    {{"/max=", "M"}, BadMax("/max=", kRunUsage)},
    {{"/max=-1", "M"}, BadMax("/max=-1", kRunUsage)},
    {{"/max=+5", "M"}, BadMax("/max=+5", kRunUsage)},
    {{"/MAX=abc", "M"}, BadMax("/MAX=abc", kRunUsage)},
    {{"/max= 5", "M"}, BadMax("/max= 5", kRunUsage)},
    {{"/max=5/3", "M"}, BadMax("/max=5/3", kRunUsage)},
    {{"/max=x", "/max=5", "M"}, BadMax("/max=x", kRunUsage)},
    {{"/max=x", "/bogus", "M"}, BadMax("/max=x", kRunUsage)},
    {{"/bogus", "/max=x", "M"}, Unknown("/bogus", kRunUsage)},
    // --print anywhere, exactly so; its first positional is the areatag;
    // what it refuses shows its own usage line, wherever it stands.
    {{"/timed", "--print", "/max=300", "net", "extra"}, "print [net] timed max=300"},
    {{"--print"}, "print []"},
    {{"--print", "/max=0"}, BadMax("/max=0", kPrintUsage)},
    {{"--max=60", "--print", "comp"}, Unknown("--max=60", kPrintUsage)},
    {{"comp", "/bforesig", "--print"}, Unknown("/bforesig", kPrintUsage)},
    {{"--print", "--take", "comp"}, Refused("--take must be the first argument", kPrintUsage)},
    // --help and --version anywhere, the first deciding over everything.
    {{"/p", "MSG.TXT", "--help", "--print"}, "help"},
    {{"MSG.TXT", "--version", "--help"}, "version"},
    {{"/max=0", "--help"}, "help"},
    {{"/bogus", "--version"}, "version"},
    // The collecting commands: first argument only, exactly so. Their own
    // arguments shaped as options are refused with their usage line, except
    // the text of --add, which is taken whatever it looks like.
    {{"--add", "net", " hello,_", "WORLD! "}, "add [net] [hello,_ WORLD!]"},
    {{"--add", "net", "--help", "/p", "-x", "/max=0", "--take"}, "add [net] [--help /p -x /max=0 --take]"},
    {{"--add", "/bogus", "x"}, Unknown("/bogus", kAddUsage)},
    {{"--add", "/p", "x"}, Refused("/p is not an option of --add", kAddUsage)},
    {{"--add", "-x"}, Unknown("-x", kAddUsage)},
    {{"--add", "net"}, "fails: " + kAddUsage},
    {{"--add"}, "fails: " + kAddUsage},
    {{"--add", "net", " ", "__"}, "fails: " + kAddUsage},
    {{"--take", "-", "net"}, "take [-] [net]"},
    {{"--take", "/a/MSG.TXT", "net"}, "take [/a/MSG.TXT] [net]"},
    {{"--take", "/bforesig", "net"}, Unknown("/bforesig", kTakeUsage)},
    {{"--take", "MSG.TXT", "net", "--x"}, Unknown("--x", kTakeUsage)},
    {{"--take", "--help", "--version"}, Refused("--help is not an option of --take", kTakeUsage)},
    {{"--take", "MSG.TXT"}, "fails: " + kTakeUsage},
    {{"--take", "MSG.TXT", "net", "more"}, "fails: " + kTakeUsage},
    {{"--import", "fortunes", "net"}, "import [fortunes] [net]"},
    {{"--import", "fortunes", "/max=5"}, Refused("/max=5 is not an option of --import", kImportUsage)},
    {{"--import", "fortunes", "/TIMED"}, Refused("/TIMED is not an option of --import", kImportUsage)},
    {{"--import", "-fortunes", "net"}, Unknown("-fortunes", kImportUsage)},
    {{"--import", "-"}, "fails: " + kImportUsage},
    {{"--import", "a", "b", "c"}, "fails: " + kImportUsage},
    {{"--delete", "net", " Some_", "--help", "TEXT "}, "delete [net] [Some_ --help TEXT]"},
    {{"--delete", "/p", "x"}, Refused("/p is not an option of --delete", kDeleteUsage)},
    {{"--delete", "net"}, "fails: " + kDeleteUsage},
    {{"--delete"}, "fails: " + kDeleteUsage},
    {{"--delete", "net", "\t", "_"}, "fails: " + kDeleteUsage},
    {{"--tidy", "net"}, "tidy [net]"},
    {{"--tidy", "-x"}, Unknown("-x", kTidyUsage)},
    {{"--tidy"}, "fails: " + kTidyUsage},
    {{"--tidy", "net", "more"}, "fails: " + kTidyUsage},
    {{"M", "net", "--tidy"}, Refused("--tidy must be the first argument", kRunUsage)},
    {{"--print", "--delete"}, Refused("--delete must be the first argument", kPrintUsage)},
    {{}, kUsageError},
};

TEST(ParseCommandLine, EachArgumentListGivesOneCommand) {
  for (const Case& c : kCases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string("'") + a + "' ";
    EXPECT_EQ(Describe(c.args), c.command) << joined;
  }
}

// Every form --help names is one the parse takes, and the usage of a run
// is the first part of --help.
TEST(HelpText, NamesEveryFormAndStartsWithTheUsage) {
  const std::string usage = UsageText();
  const std::string help = HelpText();
  const std::string error_line = "Error: invalid number of arguments\n";
  ASSERT_TRUE(usage.starts_with(error_line));
  EXPECT_TRUE(help.starts_with(usage.substr(error_line.size())));
  for (const char* form : {"zarpo --print [options] [areatag]", "zarpo --add areatag text...",
                           "zarpo --take filename areatag", "zarpo --import file areatag",
                           "zarpo --delete areatag text...", "zarpo --tidy areatag", "zarpo --help",
                           "zarpo --version", "/max=N", "/beforesig"}) {
    EXPECT_NE(help.find(std::string("\n") + form + " "), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace zarpo::driver
