// ZARPO_RECENT seen from outside: the last N draws of a tagline file are
// not drawn again while others are left, through runs on a message and
// --print alike, also when runs overlap; trouble with the kept state is one
// warning line and never a failed run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct Box {
  Sandbox box;
  explicit Box(const std::string& tags) {
    box.Write("ZARPO.INI", "default TAGS.TXT\n");
    box.Write("TAGS.TXT", tags);
  }
  RunSpec Setup(const std::string& recent, std::vector<std::string> args = {"--print", "net"}) const {
    RunSpec setup;
    setup.args = std::move(args);
    setup.env["ZARPO_RECENT"] = recent;
    setup.env["XDG_STATE_HOME"] = box.Path("state");
    return setup;
  }
  RunResult Print(const std::string& recent) const { return box.Run(Setup(recent)); }
  // The one state file there is.
  std::string StateFile() const {
    const std::vector<std::string> names = ListDir(box.Path("state/zarpo"));
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : box.Path("state/zarpo/" + names[0]);
  }
};

// After the first draws, each run takes the one drawn longest ago: a fixed
// round through the file, with no repeat within it.
struct RotationCase {
  const char* name;
  std::string tags;
  const char* recent;
  std::size_t lines;  // the distinct taglines of the file
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

const RotationCase kRotations[] = {
    {"three_lines_keep_two", "Alpha\nBravo\nCharlie\n", "2", 3},
    {"three_lines_keep_three", "Alpha\nBravo\nCharlie\n", "3", 3},
    {"keep_more_than_the_file", "Alpha\r\nBravo\r\n\r\nCharlie", "50", 3},
    {"two_lines_keep_one", "Alpha\nBravo\n", "1", 2},
    {"fortune_records_keep_three", Fixture("fortunes_draw.txt"), "3", 4},
};

class Rotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(Rotation, NoRepeatWithinARound) {
  const RotationCase& c = GetParam();
  const Box b(c.tags);
  std::vector<std::string> drawn;
  for (std::size_t run = 0; run < 3 * c.lines; ++run) {
    const RunResult r = b.Print(c.recent);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    drawn.push_back(r.out);
  }
  EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(c.lines)).size(),
            c.lines);
  for (std::size_t k = c.lines; k < drawn.size(); ++k) EXPECT_EQ(drawn[k], drawn[k - c.lines]) << "run " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, Rotation, ::testing::ValuesIn(kRotations),
                         [](const auto& i) { return std::string(i.param.name); });

// A run on a message takes part as --print does.
TEST(Recent, MessageRunsAndPrintShareTheState) {
  const Box b("Alpha\nBravo\n");
  b.box.Write("MSG.TXT", "Hi\n");
  const RunResult r = b.box.Run(b.Setup("2", {"MSG.TXT", "net"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string message = b.box.Read("MSG.TXT").value_or("");
  ASSERT_TRUE(message == "Hi\n\n... Alpha\n" || message == "Hi\n\n... Bravo\n") << Show(message);
  const RunResult p = b.Print("2");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE("Hi\n\n" + p.out, message);  // the other one
}

// Runs at the same time take their turns: with as many kept as there are
// lines, no two of them draw the same.
TEST(Recent, ConcurrentRunsDrawDifferentLines) {
  constexpr int kRuns = 6;
  std::string tags;
  for (int i = 1; i <= kRuns; ++i) tags += "Line " + std::to_string(i) + "\n";
  const Box b(tags);
  std::vector<Process> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(b.box.Start(b.Setup("6")));
  std::set<std::string> drawn;
  for (Process& p : runs) {
    const RunResult r = p.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    drawn.insert(r.out);
  }
  EXPECT_EQ(drawn.size(), static_cast<std::size_t>(kRuns));
  // The state is whole: the seventh run finds all six and takes the oldest.
  const RunResult r = b.Print("6");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(drawn.count(r.out), 1u);
  EXPECT_EQ(ListDir(b.box.Path("state/zarpo")).size(), 1u);  // no copy left behind
}

// Trouble with the state: one warning line, the run completes, and a
// damaged state is replaced by a sound one (the next run says nothing).
struct TroubleCase {
  const char* name;
  const char* recent;
  std::string state;  // written over the state file after a first run; "" leaves it
  std::string warning;  // @STATE@ stands for the state file
  bool warns_again;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

const TroubleCase kTrouble[] = {
    {"junk", "2", "junk\n", "@STATE@: damaged (ignored)\n", false},
    {"cut_entry", "2", "zarpo recent draws 1\n0123456789abcdef 5\n01234567", "@STATE@: damaged (ignored)\n", false},
    {"binary", "2", std::string("\0\xff\x1a\r\n", 5), "@STATE@: damaged (ignored)\n", false},
    {"huge", "2", std::string(100 * 1024, 'x'), "@STATE@: damaged (ignored)\n", false},
    {"not_a_number", "many", "", "ZARPO_RECENT=many: not a number from 0 to 1000 (ignored)\n", true},
    {"negative", "-1", "", "ZARPO_RECENT=-1: not a number from 0 to 1000 (ignored)\n", true},
    {"above_the_most", "1001", "", "ZARPO_RECENT=1001: not a number from 0 to 1000 (ignored)\n", true},
    {"trailing_junk", "3x", "", "ZARPO_RECENT=3x: not a number from 0 to 1000 (ignored)\n", true},
    {"control_bytes", "5\n\x1b[31m", "", "ZARPO_RECENT=5\\x0a\\x1b[31m: not a number from 0 to 1000 (ignored)\n", true},
};

class Trouble : public ::testing::TestWithParam<TroubleCase> {};

TEST_P(Trouble, OneWarningAndTheRunGoesOn) {
  const TroubleCase& c = GetParam();
  const Box b("Alpha\nBravo\n");
  ASSERT_EQ(b.Print("2").status, 0);
  const std::string state = b.StateFile();
  if (!c.state.empty()) WriteFile(state, c.state);
  std::string warning = c.warning;
  if (const auto at = warning.find("@STATE@"); at != std::string::npos) warning.replace(at, 7, state);
  for (const bool again : {false, true}) {
    const RunResult r = b.Print(c.recent);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "... Alpha\n" || r.out == "... Bravo\n") << Show(r.out);
    EXPECT_EQ(Show(r.err), Show(!again || c.warns_again ? warning : "")) << (again ? "second run" : "first run");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Trouble, ::testing::ValuesIn(kTrouble),
                         [](const auto& i) { return std::string(i.param.name); });

// The state is written over in place, so what a crash can leave is judged
// by the hash at its end: a changed entry is damage; the tail of an older,
// longer state after a sound end is not, and the next write cuts it.
TEST(Recent, StateWrittenInPlace) {
  const Box b("Alpha\nBravo\nCharlie\n");
  for (int run = 0; run < 3; ++run) ASSERT_EQ(b.Print("3").err, "");
  const std::string state = b.StateFile();
  const std::string whole = ReadFile(state).value_or("");
  const std::size_t entry = whole.find('\n') + 1;

  std::string changed = whole;
  changed[entry] = changed[entry] == '0' ? '1' : '0';
  WriteFile(state, changed);
  EXPECT_EQ(b.Print("3").err, state + ": damaged (ignored)\n");

  // Three sound runs again, then one that keeps only one draw: the file
  // shrinks to one entry, and the kept one is the draw of that run.
  for (int run = 0; run < 3; ++run) ASSERT_EQ(b.Print("3").err, "");
  const std::string sound = ReadFile(state).value_or("");
  WriteFile(state, sound + "0123456789abcdef 0123456789abcdef 5\n");
  const RunResult kept_one = b.Print("1");
  EXPECT_EQ(kept_one.err, "");
  const std::string shrunk = ReadFile(state).value_or("");
  EXPECT_LT(shrunk.size(), sound.size());
  EXPECT_EQ(std::count(shrunk.begin(), shrunk.end(), '\n'), 3) << Show(shrunk);  // header, entry, end
  const RunResult next = b.Print("1");
  EXPECT_EQ(next.err, "");
  EXPECT_NE(next.out, kept_one.out);
}

// A state that cannot be had at all is said once, and the draw goes on
// without it.
TEST(Recent, StateDirectoryThatIsAFile) {
  const Box b("Alpha\n");
  b.box.MakeDir("state");
  b.box.Write("state/zarpo", "a file\n");
  const RunResult r = b.Print("2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "... Alpha\n");
  const std::string prefix = b.box.Path("state/zarpo/recent-");
  EXPECT_TRUE(r.err.starts_with(prefix) && r.err.ends_with(": not a directory (ignored)\n") &&
              r.err.find('\n') == r.err.size() - 1)
      << Show(r.err);
}

// A state that is no regular file (a directory, a link) is said so,
// once a run, and the draw goes on without it.
TEST(Recent, StateThatIsNoFile) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "directory");
    const Box b("Alpha\n");
    ASSERT_EQ(b.Print("2").err, "");
    const std::string state = b.StateFile();
    WriteFile(state + ".real", "");
    ASSERT_EQ(::unlink(state.c_str()), 0);
    ASSERT_EQ(link ? ::symlink((state + ".real").c_str(), state.c_str()) : ::mkdir(state.c_str(), 0700), 0);
    for (int run = 0; run < 2; ++run) {
      const RunResult r = b.Print("2");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "... Alpha\n");
      EXPECT_EQ(r.err, state + ": not a regular file (ignored)\n");
    }
  }
}

// Off: unset, empty or 0 keeps nothing and makes no state directory; the
// home directory's place is used when XDG_STATE_HOME is not set.
TEST(Recent, OffAndWhereTheStateGoes) {
  const Box b("Alpha\nBravo\n");
  for (const char* off : {"", "0"}) {
    const RunResult r = b.Print(off);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(b.box.Has("state"));
  RunSpec setup;
  setup.args = {"--print", "net"};
  setup.env["ZARPO_RECENT"] = "1";
  setup.env["HOME"] = b.box.Path("home");
  const RunResult first = b.box.Run(setup);
  const RunResult second = b.box.Run(setup);
  EXPECT_EQ(first.err + second.err, "");
  EXPECT_NE(first.out, second.out);
  EXPECT_EQ(ListDir(b.box.Path("home/.local/state/zarpo")).size(), 1u);
}

}  // namespace
}  // namespace zarpo::blackbox
