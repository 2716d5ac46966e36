// The command line and the failures of a run, seen from outside: the usage
// text, how arguments are taken, and the exact error line of every file that
// cannot be had. After a failure the message is untouched and nothing is
// left, even when the tagline file failed mid-copy.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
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

// Usage errors past the first argument: a bad "/max=N" is the run's usage
// text, a command given the wrong arguments shows its own form. Nothing is
// read or written either way.
TEST(Usage, ErrorsNameTheirForm) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"/max=0", "MSG.TXT", "net"}, std::string(kUsage)},
      {{"MSG.TXT", "net", "/MAX=100001"}, std::string(kUsage)},
      {{"--print", "/max=12a", "net"}, std::string(kUsage)},
      {{"--add", "net"}, "Usage: zarpo --add areatag text...\n"},
      {{"--take", "MSG.TXT"}, "Usage: zarpo --take filename areatag\n"},
      {{"--import", "MSG.TXT", "net", "extra"}, "Usage: zarpo --import file areatag\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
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

// Texts that are not options are positional: -p, p, /pick, //p.
TEST(Arguments, NearOptionsArePositional) {
  for (const char* arg : {"-p", "p", "/pick", "//p", "/timed2"}) {
    SCOPED_TRACE(arg);
    Sandbox box;
    box.Write("ZARPO.INI", "default TAGS.TXT\n");
    box.Write("TAGS.TXT", "T\n");
    // The near-option is taken as the message file name, which is missing.
    const RunResult r = box.Run({arg, "MSG.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(arg) + ": no entity\n");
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
