// Text from outside (names, keys, areatags, values, taglines) on its way
// out: every line printed on the standard streams shows its control
// characters escaped, and a tagline goes into a message or to --print with
// them as blanks. No byte that a terminal would act on gets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// ESC with a sequence, BEL, DEL and a C1 CSI in UTF-8, and how they show.
const std::string kCtl = "\x1b[2J\x07\x7f\xc2\x9b";
const std::string kShown = "\\x1b[2J\\x07\\x7f\\xc2\\x9b";

// "@" stands for the sandbox directory, "%" for kCtl in files and
// arguments and for kShown in what is expected.
struct LineCase {
  const char* name;
  std::string ini;
  std::map<std::string, std::string> files;  // beside ZARPO.INI
  std::vector<std::string> args;
  int status;
  std::string err;
  std::map<std::string, std::string> env = {};
  bool terminal = false;  // a pseudo-terminal of its own
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const std::map<std::string, std::string> kTags = {{"tags.txt", "A tagline.\n"}};

const LineCase kLines[] = {
    {"lone_key_warning", "default @/tags.txt\nk%", kTags, {"--print", "net"}, 0,
     "@/ZARPO.INI: line 2: \"k%\" has no tagline file (ignored)\n"},
    {"not_an_entry_warning", "default @/tags.txt\nk% = x\n", kTags, {"--print", "net"}, 0,
     "@/ZARPO.INI: line 2: \"k% = x\" is not a key and a file name (ignored)\n"},
    {"section_warning", "[%]\ndefault @/tags.txt\n", kTags, {"--print", "net"}, 0,
     "@/ZARPO.INI: line 1: \"[%]\" is not a key and a file name (ignored)\n"},
    {"open_quote_warning", "default @/tags.txt\nk \"%\n", kTags, {"--print", "net"}, 0,
     "@/ZARPO.INI: line 2: \"k \"%\" has a quote that is not closed (ignored)\n"},
    {"areatag_without_entry", "comp @/tags.txt\n", kTags, {"--print", "ar%ea"}, 1,
     "@/ZARPO.INI: no tagline file for areatag \"ar%ea\"\n"},
    {"areatag_on_a_message", "comp @/tags.txt\n", {{"MSG.TXT", "Hi\n"}}, {"MSG.TXT", "ar%ea"}, 1,
     "@/ZARPO.INI: no tagline file for areatag \"ar%ea\"\n"},
    {"empty_tagline_file", "default @/e%.txt\n", {{"e%.txt", ""}}, {"--print", "net"}, 1,
     "@/e%.txt: no tagline in the file\n"},
    {"none_short_enough", "default @/l%.txt\n", {{"l%.txt", "Too long\n"}}, {"--print", "/max=3", "net"}, 1,
     "@/l%.txt: no tagline of at most 3 columns\n"},
    {"missing_tagline_file", "default @/m%\n", {}, {"--print", "net"}, 1, "@/m%: no entity\n"},
    {"take_without_tagline", "default @/tags.txt\n", {{"t%.txt", "Hello\n"}}, {"--take", "t%.txt", "net"}, 1,
     "no tagline in t%.txt\n"},
    {"import_without_tagline", "default @/tags.txt\n", {{"i%.txt", ""}}, {"--import", "i%.txt", "net"}, 1,
     "no tagline in i%.txt\n"},
    {"recent_state_warning", "default @/tags.txt\n", {{"tags.txt", "A tagline.\n"}, {"s%", "a file\n"}},
     {"--print", "net"}, 0, "@/s%/zarpo/recent-", {{"XDG_STATE_HOME", "@/s%"}, {"ZARPO_RECENT", "2"}}},
    {"terminal_type", "default @/tags.txt\n", kTags, {"--print", "/p", "net"}, 1,
     "zarpo: /p needs a terminal: cannot drive terminal type \"x%\"\n", {{"TERM", "x%"}}, true},
};

class PrintedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PrintedLine, ShowsControlsEscaped) {
  const LineCase& c = GetParam();
  Sandbox box;
  const auto expand = [&](std::string text, const std::string& ctl) {
    for (std::size_t at = 0; (at = text.find_first_of("@%", at)) != std::string::npos;) {
      const std::string by = text[at] == '@' ? box.Dir() : ctl;
      text.replace(at, 1, by);
      at += by.size();
    }
    return text;
  };
  box.Write("ZARPO.INI", expand(c.ini, kCtl));
  for (const auto& [name, bytes] : c.files) box.Write(expand(name, kCtl), bytes);
  RunSpec run_spec;
  for (const std::string& a : c.args) run_spec.args.push_back(expand(a, kCtl));
  for (const auto& [name, value] : c.env) run_spec.env[name] = expand(value, kCtl);
  run_spec.terminal = c.terminal;
  if (c.terminal) {
    // ncurses does not free what newterm took for a terminal type it cannot
    // drive: not this program's leak.
    const char* asan = std::getenv("ASAN_OPTIONS");
    run_spec.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                                   "detect_leaks=0";
  }

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string err = expand(c.err, kShown);
  if (std::string(c.name) == "recent_state_warning") {
    // The state file's name is a hash of the tagline file's.
    EXPECT_EQ(Show(r.err.substr(0, err.size())), Show(err));
    EXPECT_TRUE(r.err.ends_with(": not a directory (ignored)\n")) << Show(r.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  } else {
    EXPECT_EQ(Show(r.err), Show(err));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintedLine, ::testing::ValuesIn(kLines),
                         [](const auto& i) { return std::string(i.param.name); });

// What a run prints about a ZARPO.INI of random bytes holds no control
// character but the line ends.
TEST(PrintedLine, NoiseIniShowsNoControls) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    Sandbox box;
    std::string noise(4096, '\0');
    for (char& ch : noise) {
      seed = seed * 1103515245u + 12345u;
      ch = static_cast<char>(seed >> 24);
    }
    box.Write("ZARPO.INI", noise);
    const RunResult r = box.Run({"--print", "ar\x1b" "ea"});
    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(r.err.empty());
    for (std::size_t at = 0; at < r.err.size(); ++at) {
      const auto u = static_cast<unsigned char>(r.err[at]);
      const bool control = (u < 0x20 && u != '\n') || u == 0x7f ||
                           (u == 0xc2 && at + 1 < r.err.size() &&
                            static_cast<unsigned char>(r.err[at + 1]) >= 0x80 &&
                            static_cast<unsigned char>(r.err[at + 1]) <= 0x9f);
      ASSERT_FALSE(control) << "at " << at << ": " << Show(r.err);
    }
  }
}

// A tagline's control characters go into the message and to --print as
// blanks, one for each character (a C1 control in UTF-8 too), whether it is
// drawn or picked; a tab stays, and an 8-bit line keeps its bytes.
struct TaglineCase {
  const char* name;
  std::string tagline;  // the one line of TAGS.TXT
  std::string shown;    // its text in the block
};

void PrintTo(const TaglineCase& c, std::ostream* os) { *os << c.name; }

const TaglineCase kTaglines[] = {
    {"esc_sequences", "a\x1b[31mred\x1b[0m!\n", "a [31mred [0m!"},
    {"osc_with_bel", "\x1b]0;title\x07text\n", " ]0;title text"},
    {"osc_with_st", "x\x1b]2;t\x1b\\y\n", "x ]2;t \\y"},
    {"c0_and_del", "a\x01\x08\x0b\x0c\x7f" "b\n", "a     b"},
    {"c1_in_utf8", "\xc2\x9b" "1m\xc3\xa9\xc2\x9d" "0;t\xc2\x9c" "end\n", " 1m\xc3\xa9 0;t end"},
    {"tab_stays", "a\tb\x1b" "c\n", "a\tb c"},
    {"c1_bytes_in_8_bit_line", "\xc2\x9b \xff\n", "\xc2\x9b \xff"},
};

class TaglineControls : public ::testing::TestWithParam<TaglineCase> {};

TEST_P(TaglineControls, BlanksInMessageAndPrint) {
  const TaglineCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", c.tagline);
  box.Write("MSG.TXT", "Hi\n--- Ed\n");

  const RunResult run = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), "Hi\n\n... " + c.shown + "\n--- Ed\n"));

  const RunResult print = box.Run({"--print", "net"});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_TRUE(SameBytes(print.out, "... " + c.shown + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TaglineControls, ::testing::ValuesIn(kTaglines),
                         [](const auto& i) { return std::string(i.param.name); });

// ISO-8859-1's C1 controls are characters of an 8-bit line that become C1
// controls in UTF-8: into a UTF-8 message or locale they are blanks too.
TEST(TaglineControls, EightBitC1IntoUtf8Blank) {
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "a\x9b" "b caf\xe9\n");
  box.Write("MSG.TXT", "Hi \xc3\xa9\n--- Ed\n");
  RunSpec run_spec;
  run_spec.env = {{"ZARPO_CHARSET", "ISO-8859-1"}, {"LANG", "C.UTF-8"}};
  run_spec.args = {"MSG.TXT", "net"};
  const RunResult run = box.Run(run_spec);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), "Hi \xc3\xa9\n\n... a b caf\xc3\xa9\n--- Ed\n"));
  run_spec.args = {"--print", "net"};
  const RunResult print = box.Run(run_spec);
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_TRUE(SameBytes(print.out, "... a b caf\xc3\xa9\n"));
}

}  // namespace
}  // namespace zarpo::blackbox
