// The command line as one value: which command each argument list asks
// for, with what, and which lists are usage errors (and whose usage).
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zarpo::driver {
namespace {

std::string Flags(const RunOptions& o) {
  std::string s;
  for (const auto& [on, name] : {std::pair{o.timed, "timed"}, {o.sig, "sig"}, {o.pick, "pick"},
                                 {o.addblank, "addblank"}, {o.handled, "handled"}, {o.tear, "tear"},
                                 {o.noask, "noask"}, {o.beforesig, "beforesig"}}) {
    if (on) s += std::string(" ") + name;
  }
  if (o.max != 0) s += " max=" + std::to_string(o.max);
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

const Case kCases[] = {
    // Options anywhere, any case, whole arguments only; positionals beyond
    // the second are ignored.
    {{"MSG.TXT", "/TIMED", "net", "/p", "extra", "/Tear", "/pick", "-p", "/SIG", "/noask"},
     "run [MSG.TXT] [net] timed sig pick tear noask"},
    {{"/p"}, "run [] [] pick"},
    {{"/pick", "p"}, "run [/pick] [p]"},
    {{"/p", "/P", "/addblank"}, "run [] [] pick addblank"},
    {{"/BeforeSig", "M", "a"}, "run [M] [a] beforesig"},
    {{"/beforesig2", "/max", "/maximum=3"}, "run [/beforesig2] [/max]"},
    // /max=N: 1 to 100000, the last counting; any other value is the usage
    // error, even when a good one follows.
    {{"/max=1", "M"}, "run [M] [] max=1"},
    {{"M", "/MAX=100000"}, "run [M] [] max=100000"},
    {{"/max=40", "M", "/Max=0072"}, "run [M] [] max=72"},
    {{"/max=0", "M"}, kUsageError},
    {{"/max=100001", "M"}, kUsageError},
    {{"/max=99999999999999999999", "M"}, kUsageError},
    {{"/max=", "M"}, kUsageError},
    {{"/max=-5", "M"}, kUsageError},
    {{"/max=+5", "M"}, kUsageError},
    {{"/max=5x", "M"}, kUsageError},
    {{"/max= 5", "M"}, kUsageError},
    {{"/max=x", "/max=5", "M"}, kUsageError},
    // --print anywhere, exactly so; its first positional is the areatag.
    {{"/timed", "--print", "/max=300", "net", "extra"}, "print [net] timed max=300"},
    {{"--print"}, "print []"},
    {{"--print", "/max=0"}, kUsageError},
    {{"--PRINT", "net"}, "run [--PRINT] [net]"},
    // --help and --version anywhere, the first deciding over everything.
    {{"/p", "MSG.TXT", "--help", "--print"}, "help"},
    {{"MSG.TXT", "--version", "--help"}, "version"},
    {{"/max=0", "--help"}, "help"},
    {{"-h", "--HELP", "--help="}, "run [-h] [--HELP]"},
    // The collecting commands: first argument only, exactly so; what
    // follows is theirs.
    {{"--add", "net", " hello,_", "WORLD! "}, "add [net] [hello,_ WORLD!]"},
    {{"--add", "net", "--help", "/p"}, "add [net] [--help /p]"},
    {{"--add", "net"}, "fails: Usage: zarpo --add areatag text...\n"},
    {{"--add"}, "fails: Usage: zarpo --add areatag text...\n"},
    {{"--add", "net", " ", "__"}, "fails: Usage: zarpo --add areatag text...\n"},
    {{"/p", "--add", "net", "x"}, "run [--add] [net] pick"},
    {{"--ADD", "net", "x"}, "run [--ADD] [net]"},
    {{"--take", "-", "net"}, "take [-] [net]"},
    {{"--take", "MSG.TXT"}, "fails: Usage: zarpo --take filename areatag\n"},
    {{"--take", "MSG.TXT", "net", "more"}, "fails: Usage: zarpo --take filename areatag\n"},
    {{"--import", "fortunes", "/max=5"}, "import [fortunes] [/max=5]"},
    {{"--import", "-"}, "fails: Usage: zarpo --import file areatag\n"},
    {{"--import", "a", "b", "c"}, "fails: Usage: zarpo --import file areatag\n"},
    {{"--take", "--help", "--version"}, "take [--help] [--version]"},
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
                           "zarpo --take filename areatag", "zarpo --import file areatag", "zarpo --help",
                           "zarpo --version", "/max=N", "/beforesig"}) {
    EXPECT_NE(help.find(std::string("\n") + form + " "), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace zarpo::driver
