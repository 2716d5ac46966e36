// The command line and the failures of a run, seen from outside: the usage
// text, how arguments are taken, and the exact error line of every file that
// cannot be had. After a failure the message is untouched and nothing is
// left, even when the tagline file failed mid-copy.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

TEST(Usage, NoArgumentPrintsUsageAndTouchesNothing) {
  Sandbox box;
  // No ZARPO.INI at all: the usage comes before the configuration is read.
  box.Write("MSG.TXT", "Hello\n--- Ed\n");
  box.Write("ZARPO.$$$", "left over\n");
  const RunResult r = box.Run(std::vector<std::string>{});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(kUsage));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "ZARPO.$$$", "zarpo"}));
  EXPECT_EQ(box.Read("MSG.TXT"), "Hello\n--- Ed\n");
  EXPECT_EQ(box.Read("ZARPO.$$$"), "left over\n");
}

// Usage errors past the first argument: an argument shaped as an option
// that is none of the command's (wherever it stands), a bad "/max=N", or a
// command given the wrong arguments. Each shows what is wrong and that
// command's own usage line; nothing is read or written, though ZARPO.INI
// has a default entry that a mistyped option taken as an areatag would
// have used.
TEST(Usage, RefusedArgumentsSayWhatIsWrong) {
  const std::string run = "Usage: zarpo [options] filename areatag\n";
  const std::string print = "Usage: zarpo --print [options] [areatag]\n";
  const std::string take = "Usage: zarpo --take filename areatag\n";
  const std::string import = "Usage: zarpo --import file areatag\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"MSG.TXT", "/beforsig", "comp"}, "zarpo: unknown option /beforsig\n" + run},
      {{"MSG.TXT", "comp", "/bforesig"}, "zarpo: unknown option /bforesig\n" + run},
      {{"/bforesig", "MSG.TXT", "comp"}, "zarpo: unknown option /bforesig\n" + run},
      {{"MSG.TXT", "comp", "extra", "-v"}, "zarpo: unknown option -v\n" + run},
      {{"MSG.TXT", "comp", "--quiet"}, "zarpo: unknown option --quiet\n" + run},
      {{"MSG.TXT", "/Tear\x1b]0;x\x07"}, "zarpo: unknown option /Tear\\x1b]0;x\\x07\n" + run},
      {{"--max=60", "--print", "comp"}, "zarpo: unknown option --max=60\n" + print},
      {{"--print", "comp", "/bforesig"}, "zarpo: unknown option /bforesig\n" + print},
      {{"MSG.TXT", "--take", "comp"}, "zarpo: --take must be the first argument\n" + run},
      {{"/max=0", "MSG.TXT", "net"}, "zarpo: /max=0: not a number from 1 to 100000\n" + run},
      {{"MSG.TXT", "net", "/max=abc"}, "zarpo: /max=abc: not a number from 1 to 100000\n" + run},
      {{"MSG.TXT", "net", "/max=-1"}, "zarpo: /max=-1: not a number from 1 to 100000\n" + run},
      {{"MSG.TXT", "net", "/MAX=100001"}, "zarpo: /MAX=100001: not a number from 1 to 100000\n" + run},
      {{"MSG.TXT", "/max=", "net"}, "zarpo: /max=: not a number from 1 to 100000\n" + run},
      {{"--print", "/max=12a", "net"}, "zarpo: /max=12a: not a number from 1 to 100000\n" + print},
      {{"--take", "/bforesig", "comp"}, "zarpo: unknown option /bforesig\n" + take},
      {{"--take", "MSG.TXT", "comp", "/p"}, "zarpo: /p is not an option of --take\n" + take},
      {{"--import", "MSG.TXT", "/max=5"}, "zarpo: /max=5 is not an option of --import\n" + import},
      {{"--import", "-f", "comp"}, "zarpo: unknown option -f\n" + import},
      {{"--add", "--comp", "text"}, "zarpo: unknown option --comp\nUsage: zarpo --add areatag text...\n"},
      {{"--add", "net"}, "Usage: zarpo --add areatag text...\n"},
      {{"--take", "MSG.TXT"}, take},
      {{"--import", "MSG.TXT", "net", "extra"}, import},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    Sandbox box;
    box.Write("MSG.TXT", "Hello\n--- Ed\n");
    box.Write("ZARPO.INI", "default TAGS.TXT\n");
    box.Write("TAGS.TXT", "T\n");
    const RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Show(r.err), Show(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
    EXPECT_EQ(box.Read("MSG.TXT"), "Hello\n--- Ed\n");
    EXPECT_EQ(box.Read("TAGS.TXT"), "T\n");
  }
}

// ---------------------------------------------------------------------------
// Failures: each case sets up files, runs, and names the one stderr line.
// "@DIR@" in the expected line stands for the sandbox directory.

struct FailureCase {
  const char* name;
  std::optional<std::string> ini;      // nullopt: no ZARPO.INI
  std::optional<std::string> message;  // nullopt: no MSG.TXT
  std::vector<std::string> args;
  std::string err;
  // What the work file holds afterwards; nullopt: there is none.
  std::optional<std::string> work = std::nullopt;
  std::function<void(const Sandbox&)> setup = nullptr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const char* const kNoConfig =
    "@DIR@/ZARPO.INI: no entity\n"
    "neither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor @DIR@/sysroot/etc/zarpo/ZARPO.INI exists\n";

const std::string kIni = "default TAGS.TXT\n";
const std::string kMsg = "Hello\n--- Ed\n";

const FailureCase kFailures[] = {
    // One argument of any kind passes the usage test; an empty message name
    // is refused without a system call, so no reason is known.
    {"option_alone", kIni, kMsg, {"/p"}, ": no error\n"},
    {"options_only", kIni, kMsg, {"/timed", "/TEAR"}, ": no error\n"},
    {"empty_message_name", kIni, kMsg, {"", "net"}, ": no error\n"},
    // No ZARPO.INI anywhere (the run has no HOME, and the test build's
    // system place is under the program's directory).
    {"missing_config", std::nullopt, kMsg, {"MSG.TXT", "net"}, kNoConfig},
    // The configuration is looked up before the message is opened.
    {"missing_config_and_message", std::nullopt, std::nullopt, {"MSG.TXT", "net"}, kNoConfig},
    {"missing_message", kIni, std::nullopt, {"MSG.TXT", "net"}, "MSG.TXT: no entity\n"},
    {"missing_message_dir", kIni, kMsg, {"nodir/MSG.TXT", "net"}, "nodir/MSG.TXT: no entity\n"},
    {"message_path_through_file", kIni, kMsg, {"MSG.TXT/x", "net"}, "MSG.TXT/x: not a directory\n"},
    {"message_is_directory",
     kIni,
     std::nullopt,
     {"MSG", "net"},
     "MSG: Is a directory\n",
     std::nullopt,
     [](const Sandbox& b) { b.MakeDir("MSG"); }},
    // The tagline file fails in the middle of the copy: the copy goes, the
    // message is untouched.
    {"missing_tagline_file", kIni, kMsg, {"MSG.TXT", "net"}, "TAGS.TXT: no entity\n"},
    {"missing_tagline_file_at_end", kIni, "no tear\nline\n", {"MSG.TXT", "net"}, "TAGS.TXT: no entity\n"},
    // Only a regular file is a tagline file: the others end the run the same
    // way, and none of them is read (an endless one would never end).
    {"tagline_file_is_a_directory", kIni, "A\r\nB\rC\n--- Ed\r\n", {"MSG.TXT", "net"},
     "TAGS.TXT: not a regular file\n", std::nullopt, [](const Sandbox& b) { b.MakeDir("TAGS.TXT"); }},
    {"tagline_file_is_endless", "default /dev/zero\n", "no tear\nline", {"MSG.TXT", "net"},
     "/dev/zero: not a regular file\n"},
    {"tagline_file_is_a_fifo", kIni, kMsg, {"MSG.TXT", "net"}, "TAGS.TXT: not a regular file\n", std::nullopt,
     [](const Sandbox& b) { ::mkfifo(b.Path("TAGS.TXT").c_str(), 0600); }},
    // Names from ZARPO.INI and the command line are printed as they are:
    // never a format, never a shell command.
    {"tagline_name_not_a_format", "default %s%n%x.txt\n", kMsg, {"MSG.TXT", "net"}, "%s%n%x.txt: no entity\n"},
    {"tagline_name_not_a_command", "default $(touch${IFS}pwned)`touch${IFS}pwned`\n", kMsg, {"MSG.TXT", "net"},
     "$(touch${IFS}pwned)`touch${IFS}pwned`: no entity\n"},
    {"areatag_not_a_format", "comp comp.txt\n", kMsg, {"MSG.TXT", "%s%n"},
     "@DIR@/ZARPO.INI: no tagline file for areatag \"%s%n\"\n"},
    {"message_name_not_a_format", kIni, std::nullopt, {"%s%n.TXT", "net"}, "%s%n.TXT: no entity\n"},
    // No entry fits: reported before the message is even opened.
    {"no_matching_entry", "comp comp.txt\n", kMsg, {"MSG.TXT", "net"},
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"no_matching_entry_message_missing", "comp comp.txt\n", std::nullopt, {"MSG.TXT", "net"},
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"no_areatag_no_default", "comp comp.txt\n", kMsg, {"MSG.TXT"},
     "@DIR@/ZARPO.INI: no tagline file for areatag \"\"\n"},
    {"empty_config", "", kMsg, {"MSG.TXT", "net"}, "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"blank_config", " \r\n\t\n\x0b\x0c\n", kMsg, {"/timed", "MSG.TXT", "net"},
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"lone_key_only", "net\n", kMsg, {"MSG.TXT", "net"},
     "@DIR@/ZARPO.INI: line 1: \"net\" has no tagline file (ignored)\n"
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ReportsOneLineAndKeepsMessage) {
  const FailureCase& c = GetParam();
  Sandbox box;
  if (c.ini) box.Write("ZARPO.INI", *c.ini);
  if (c.message) box.Write("MSG.TXT", *c.message);
  if (c.setup) c.setup(box);
  std::vector<std::string> before = ListDir(box.Dir());

  const RunResult r = box.Run(c.args);

  std::string err = c.err;
  for (auto at = err.find("@DIR@"); at != std::string::npos; at = err.find("@DIR@", at)) err.replace(at, 5, box.Dir());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(err));
  EXPECT_EQ(r.out, "");
  if (c.message) {
    EXPECT_EQ(box.Read("MSG.TXT"), c.message);
  }
  EXPECT_EQ(box.Read("ZARPO.$$$"), c.work);
  if (c.work) before.insert(std::lower_bound(before.begin(), before.end(), "ZARPO.$$$"), "ZARPO.$$$");
  EXPECT_EQ(ListDir(box.Dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// How arguments are taken: "MSG.TXT /TIMED net /p extra" is message MSG.TXT,
// areatag net, timed and pick set, the fifth argument ignored.

TEST(Arguments, PositionalsAroundOptions) {
  Sandbox box;
  // Only "net" has an entry, so a wrong areatag fails the lookup.
  box.Write("ZARPO.INI", "net NET.TXT\n");
  box.Write("NET.TXT", "Net tagline\n");
  box.Write("MSG.TXT", "Hello\n--- Ed\n");
  box.Write("extra", "not a message\n");
  // /noask stands where /p would, so the random choice is made: pick would
  // open the picker, which needs a terminal.
  const RunResult r = box.Run({"MSG.TXT", "/TIMED", "net", "/noask", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Show(*box.Read("MSG.TXT")), Show("Hello\n~~\n\n... Net tagline\n--- Ed\n"));
  EXPECT_EQ(box.Read("extra"), "not a message\n");
}

TEST(Arguments, PickWithTaglinePresentNeedsNoPicker) {
  Sandbox box;
  box.Write("ZARPO.INI", "net NET.TXT\n");
  box.Write("NET.TXT", "Net tagline\n");
  const std::string msg = "Hello\r\n... Already here\r\n--- Ed\r\n";
  box.Write("MSG.TXT", msg);
  const RunResult r = box.Run({"MSG.TXT", "/TIMED", "net", "/p", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Show(r.out), Show(kPrompt));
  EXPECT_EQ(box.Read("MSG.TXT"), msg);
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

// Arguments that are not refused: a name shaped as an option that names
// an existing file is that file (here a message, a message to take from,
// and an areatag), words not shaped as options are positional, the words
// after --add's areatag are the text whatever they look like, and /max=
// takes its bounds.
TEST(Arguments, AcceptedAsTheyStand) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::map<std::string, std::string> after;  // files that change
  } cases[] = {
      {"message_named_like_an_option", {"-p", "net"}, "", {{"-p", "Hello\n\n... T\n--- Ed\n"}}},
      {"message_named_like_a_command", {"/timed", "--HELP", "net", "-x"}, "", {{"--HELP", "Hello\n~~\n\n... T\n--- Ed\n"}}},
      {"take_from_a_file_named_like_an_option", {"--take", "-x", "net"}, "added: Taken\n", {{"TAGS.TXT", "T\nTaken\n"}}},
      {"add_text_shaped_as_options", {"--add", "net", "--help", "/p", "-x", "/max=0", "--take"}, "",
       {{"TAGS.TXT", "T\n--help /p -x /max=0 --take\n"}}},
      {"max_least", {"MSG.TXT", "/max=1", "net", "plain", "words"}, "", {{"MSG.TXT", "Hello\n\n... T\n--- Ed\n"}}},
      {"max_most", {"/MAX=100000", "MSG.TXT"}, "", {{"MSG.TXT", "Hello\n\n... T\n--- Ed\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::map<std::string, std::string> before = {{"ZARPO.INI", "default TAGS.TXT\n"},
                                                        {"TAGS.TXT", "T\n"},
                                                        {"MSG.TXT", "Hello\n--- Ed\n"},
                                                        {"-p", "Hello\n--- Ed\n"},
                                                        {"--HELP", "Hello\n--- Ed\n"},
                                                        {"-x", "... Taken\n"}};
    for (const auto& [name, bytes] : before) box.Write(name, bytes);
    const RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Show(r.out), Show(c.out));
    for (const auto& [name, bytes] : before) {
      const auto changed = c.after.find(name);
      EXPECT_EQ(Show(*box.Read(name)), Show(changed == c.after.end() ? bytes : changed->second)) << name;
    }
    EXPECT_FALSE(box.Has("ZARPO.$$$"));
  }
}

// A message that already holds a tagline waits for one key: with input on a
// pipe it takes one byte and leaves the rest.
TEST(Arguments, TaglineDetectedReadsOneKeyFromInput) {
  Sandbox box;
  UseWorkedTagline(box);
  const std::string msg = "Hi\r\n... Mine\r\n";
  box.Write("MSG.TXT", msg);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "x"};
  run_spec.input = "y\n";
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(box.Read("MSG.TXT"), msg);
}

}  // namespace
}  // namespace zarpo::blackbox
