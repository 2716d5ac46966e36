// The tagline manager seen from outside: "--add AREATAG TEXT..." and
// "--take FILENAME AREATAG". Each case sets up ZARPO.INI, the tagline files
// and a message, runs once, and compares the streams, the exit status and
// every file byte for byte. "@DIR@" stands for the sandbox directory.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using Files = std::map<std::string, std::string>;

struct ManageCase {
  const char* name;
  Files before;  // relative name -> bytes; ZARPO.INI among them
  std::vector<std::string> args;
  std::optional<std::string> input;
  int status;
  std::string out;
  std::string err;
  Files after;  // what differs from before; "" never stands for a removed file
};

void PrintTo(const ManageCase& c, std::ostream* os) { *os << c.name; }

std::string WithDir(std::string s, const std::string& dir) {
  for (std::size_t at; (at = s.find("@DIR@")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

const std::string kIni = "default @DIR@/TAGS.TXT\ncomp @DIR@/COMP.TXT\n";
const std::string kTags = "First tagline\r\nHello, world!\r\n";
const std::string kQuoted =
    "Hi Ann,\r\n\r\n AB> ... A quoted tagline that was wrapped because it is longer than the\r\n"
    " AB> ... line.\r\n AB> --- Ed\r\n\r\nGood one.\r\n\r\n... Hello,   WORLD!\r\n--- Me\r\n";

// A usage error of a command shows that command's own form.
const std::string kAddUsage = "Usage: zarpo --add areatag text...\n";
const std::string kTakeUsage = "Usage: zarpo --take filename areatag\n";

const ManageCase kCases[] = {
    // --add
    {"add_crlf_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", "New", "one"}, {}, 0, "", "",
     {{"TAGS.TXT", kTags + "New one\r\n"}}},
    {"add_lf_file_without_final_end", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "one\ntwo"}}, {"--add", "net", "three"},
     {}, 0, "", "", {{"TAGS.TXT", "one\ntwo\nthree\n"}}},
    {"add_by_areatag_lookup", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"COMP.TXT", "x\n"}},
     {"--add", "COMP.LANG.C", "y"}, {}, 0, "", "", {{"COMP.TXT", "x\ny\n"}}},
    {"add_creates_missing_file", {{"ZARPO.INI", kIni}}, {"--add", "comp", "first"}, {}, 0, "", "",
     {{"COMP.TXT", "first\n"}}},
    {"add_duplicate", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", " hello,_", "WORLD! "}, {}, 0,
     "", "already in @DIR@/TAGS.TXT: hello,_ WORLD!\n", {}},
    // Text after the areatag is the tagline's, whatever it looks like.
    {"add_text_like_options", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", "--help", "/p"}, {}, 0,
     "", "", {{"TAGS.TXT", kTags + "--help /p\r\n"}}},
    {"add_without_text", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net"}, {}, 1, "",
     kAddUsage, {}},
    {"add_blank_text", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", " ", "__"}, {}, 1, "",
     kAddUsage, {}},
    {"add_alone", {{"ZARPO.INI", kIni}}, {"--add"}, {}, 1, "", kAddUsage, {}},
    {"add_missing_config", {{"TAGS.TXT", kTags}}, {"--add", "net", "x"}, {}, 1, "",
     "@DIR@/ZARPO.INI: no entity\n"
     "neither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor @DIR@/sysroot/etc/zarpo/ZARPO.INI exists\n",
     {}},
    {"add_no_entry", {{"ZARPO.INI", "comp COMP.TXT\n"}}, {"--add", "net", "x"}, {}, 1, "",
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n", {}},
    // Only the first argument, written exactly so, asks for the manager.
    {"add_upper_case_is_a_file_name", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--ADD", "net", "x"}, {}, 1,
     "", "--ADD: no entity\n", {}},
    {"add_not_first_is_a_file_name", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"/p", "--add", "net", "x"}, {},
     1, "", "--add: no entity\n", {}},

    // --take
    {"take_quoted_and_own",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"MSG.TXT", kQuoted}},
     {"--take", "MSG.TXT", "net"}, {}, 0,
     "added: A quoted tagline that was wrapped because it is longer than the line.\n"
     "already in @DIR@/TAGS.TXT: Hello,   WORLD!\n",
     "", {{"TAGS.TXT", kTags + "A quoted tagline that was wrapped because it is longer than the line.\r\n"}}},
    {"take_from_standard_input", {{"ZARPO.INI", kIni}, {"COMP.TXT", "old\n"}}, {"--take", "-", "comp"},
     "> ... From a pipe\n", 0, "added: From a pipe\n", "", {{"COMP.TXT", "old\nFrom a pipe\n"}}},
    {"take_same_twice", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... Twice\n\n... twice\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0, "added: Twice\nalready in @DIR@/TAGS.TXT: twice\n", "",
     {{"TAGS.TXT", "Twice\n"}}},
    {"take_no_tagline", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"MSG.TXT", "Hi\r\n...no\r\n--- Ed\r\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 1, "", "no tagline in MSG.TXT\n", {}},
    {"take_empty_input", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "-", "net"}, "", 1, "",
     "no tagline in -\n", {}},
    {"take_missing_message", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "MSG.TXT", "net"}, {}, 1, "",
     "MSG.TXT: no entity\n", {}},
    {"take_without_areatag", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... x\n"}}, {"--take", "MSG.TXT"}, {}, 1, "",
     kTakeUsage, {}},
    {"take_extra_argument", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... x\n"}}, {"--take", "MSG.TXT", "net", "more"},
     {}, 1, "", kTakeUsage, {}},
};

class Manage : public ::testing::TestWithParam<ManageCase> {};

TEST_P(Manage, StreamsStatusAndFiles) {
  const ManageCase& c = GetParam();
  Sandbox box;
  for (const auto& [name, bytes] : c.before) box.Write(name, WithDir(bytes, box.Dir()));
  RunSpec run_spec;
  run_spec.args = c.args;
  run_spec.input = c.input;

  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Show(r.out), Show(WithDir(c.out, box.Dir())));
  EXPECT_EQ(Show(r.err), Show(WithDir(c.err, box.Dir())));
  Files expected;
  for (const auto& [name, bytes] : c.before) expected[name] = WithDir(bytes, box.Dir());
  for (const auto& [name, bytes] : c.after) expected[name] = bytes;
  expected["zarpo"] = "";
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) names.push_back(name);
  EXPECT_EQ(ListDir(box.Dir()), names);
  for (const auto& [name, bytes] : expected) {
    if (name == "zarpo") continue;
    EXPECT_TRUE(SameBytes(box.Read(name).value_or("<missing>"), bytes)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Manage, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A tagline that zarpo wrote into a message and that is taken back from it
// is the line it was, also when a reader quoted the message.
TEST(Manage, RoundTripThroughAMessage) {
  const std::string lines[] = {
      "Ideas are cheap; the trouble is that nobody ever agrees on which one of them to build first.",
      "Short and sweet.",
      std::string(120, 'x') + " and a word longer than a line",
      "Two  blanks, a tab\tand all: " + std::string(60, '=') + " the wrap still gives it back whole, " +
          std::string(40, '-') + " end.",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    for (const bool quoted : {false, true}) {
      Sandbox box;
      box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\ntaken " + box.Path("TAKEN.TXT") + "\n");
      box.Write("TAGS.TXT", line + "\r\n");
      box.Write("MSG.TXT", "Hello\r\n--- Ed\r\n");
      const RunResult written = box.Run({"MSG.TXT", "net"});
      ASSERT_EQ(written.status, 0) << written.err;
      std::string message = *box.Read("MSG.TXT");
      if (quoted) {
        std::string q;
        for (std::size_t at = 0; at < message.size();) {
          const std::size_t lf = message.find('\n', at);
          q += " AB> " + message.substr(at, lf + 1 - at);
          at = lf + 1;
        }
        message = q;
      }
      RunSpec take;
      take.args = {"--take", "-", "taken"};
      take.input = message;
      const RunResult r = box.Run(take);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "added: " + line + "\n");
      EXPECT_TRUE(SameBytes(box.Read("TAKEN.TXT").value_or("<missing>"), line + "\n"));
    }
  }
}

// The tagline just added is the one a normal run then draws.
TEST(Manage, AddedTaglineIsDrawn) {
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("MSG.TXT", "Hello\r\n--- Ed\r\n");
  const RunResult added = box.Run({"--add", "net", "The", "only", "one"});
  ASSERT_EQ(added.status, 0) << added.err;
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), "Hello\r\n\r\n... The only one\r\n--- Ed\r\n"));
}

}  // namespace
}  // namespace zarpo::blackbox
