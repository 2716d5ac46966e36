// Fault family: what stands in the current directory under the old work
// file's name "ZARPO.$$$" (a link, a directory, a FIFO, a device, the
// message itself, another user's file, a locked one) is nobody's business
// of a run: it is neither followed, emptied nor removed, and the run
// completes. It must not hang. What a killed run left beside the message is
// removed by the next run, and nothing else that stands there.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct WorkCase {
  const char* name;
  // Puts something at ZARPO.$$$ (and returns "" or a reason to skip).
  std::function<std::string(const Sandbox&)> plant;
  const char* message_arg;
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

const std::string kVictim = "someone else's file\n";
// A descriptor a case holds for the length of the run (-1: none).
int g_holder = -1;

const WorkCase kCases[] = {
    {"symlink_to_file",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::symlink("victim.txt", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT"},
    {"symlink_to_message",
     [](const Sandbox& b) { return ::symlink("MSG.TXT", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed"; },
     "MSG.TXT"},
    {"dangling_symlink",
     [](const Sandbox& b) {
       return ::symlink("created-through-link", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT"},
    {"directory",
     [](const Sandbox& b) {
       b.MakeDir("ZARPO.$$$");
       return "";
     },
     "MSG.TXT"},
    // A FIFO nobody reads would block the open for ever.
    {"fifo",
     [](const Sandbox& b) { return ::mkfifo(b.Path("ZARPO.$$$").c_str(), 0644) == 0 ? "" : "mkfifo failed"; },
     "MSG.TXT"},
    // A device node would take the copy and then be renamed over the message.
    {"device_node",
     [](const Sandbox& b) -> std::string {
       if (!IsRoot()) return "making a device node needs root";
       return ::mknod(b.Path("ZARPO.$$$").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : "mknod refused";
     },
     "MSG.TXT"},
    // Emptying the work file must never empty the message.
    {"hard_link_to_message",
     [](const Sandbox& b) {
       return ::link(b.Path("MSG.TXT").c_str(), b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "link failed";
     },
     "MSG.TXT"},
    {"message_named_like_work_file",
     [](const Sandbox& b) {
       b.Write("ZARPO.$$$", WorkedMessage());
       return "";
     },
     "ZARPO.$$$"},
    // Emptied, the leftover would empty the file it is linked to.
    {"hard_link_to_other_file",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::link(b.Path("victim.txt").c_str(), b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "link failed";
     },
     "MSG.TXT"},
    // Its owner may hold it open and read (or rewrite) whatever goes in.
    {"owned_by_another_user",
     [](const Sandbox& b) -> std::string {
       const auto uid = NobodyUid();
       if (!IsRoot() || !uid) return "giving a file to nobody needs root and the user nobody";
       b.Write("ZARPO.$$$", kVictim, 0666);
       return ::chown(b.Path("ZARPO.$$$").c_str(), *uid, static_cast<gid_t>(-1)) == 0 ? "" : "chown failed";
     },
     "MSG.TXT"},
    // Another run holds its lock: it is that run's work file.
    {"locked_by_another_run",
     [](const Sandbox& b) -> std::string {
       b.Write("ZARPO.$$$", kVictim, 0600);
       g_holder = ::open(b.Path("ZARPO.$$$").c_str(), O_RDONLY | O_CLOEXEC);
       return g_holder >= 0 && ::flock(g_holder, LOCK_EX) == 0 ? "" : "flock failed";
     },
     "MSG.TXT"},
};

class WorkFile : public ::testing::TestWithParam<WorkCase> {
 protected:
  void TearDown() override {
    if (g_holder >= 0) ::close(g_holder);
    g_holder = -1;
  }
};

TEST_P(WorkFile, LeftAlone) {
  const WorkCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage());
  if (const std::string why = c.plant(box); !why.empty()) GTEST_SKIP() << why;
  const struct stat before = Lstat(box.Path("ZARPO.$$$"));
  // (A FIFO is never read: that would block.)
  const auto bytes_before = S_ISREG(before.st_mode) ? box.Read("ZARPO.$$$") : std::nullopt;
  const bool is_message = std::string_view(c.message_arg) == "ZARPO.$$$";

  RunSpec run_spec;
  run_spec.args = {c.message_arg, "net"};
  Process p = box.Start(run_spec);
  // Bounded wait: a hanging run is a failure, not a stuck suite.
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";
  const RunResult& r = *ended;

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(box.Read(c.message_arg).value_or("<missing>"), WorkedExpected()));
  EXPECT_EQ(box.Read("victim.txt").value_or(kVictim), kVictim);
  EXPECT_FALSE(box.Has("created-through-link"));
  if (is_message) return;  // the message itself took its new copy's place
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), WorkedExpected()));
  const struct stat after = Lstat(box.Path("ZARPO.$$$"));
  EXPECT_EQ(after.st_ino, before.st_ino) << "what stood at ZARPO.$$$ was replaced or removed";
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (bytes_before) {
    EXPECT_EQ(box.Read("ZARPO.$$$"), bytes_before) << "what stood at ZARPO.$$$ was emptied or written into";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkFile, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Something is renamed over the copy's name beside the message while the run
// is held at its exchange (as only someone who may rename the message itself
// can). What goes in is then not the copy: the run says the file changed,
// nothing is written through what was put there, and it stays, now under
// the message's name, as a save renamed over the message would.

struct PlantCase {
  const char* name;
  bool symlink;  // a link to victim.txt; else a file of its own
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

const PlantCase kPlants[] = {{"link", true}, {"file", false}};

const std::string kPlanted = "planted under the copy's name\n";

// The names in dir that begin ".zarpo-".
std::vector<std::string> CopiesIn(const std::string& dir) {
  std::vector<std::string> copies;
  for (const std::string& n : ListDir(dir)) {
    if (n.starts_with(".zarpo-")) copies.push_back(n);
  }
  return copies;
}

class PlantedAtExchange : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedAtExchange, NeverTakesTheMessagesPlace) {
  const PlantCase& c = GetParam();
  RunSpec run_spec;
  run_spec.wrapper = HoldAt("renameat2");
  if (run_spec.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  box.MakeDir("msgs");
  UseWorkedTagline(box);
  box.Write("msgs/MSG.TXT", WorkedMessage());
  box.Write("victim.txt", kVictim);
  run_spec.args = {"msgs/MSG.TXT", "net"};
  Process p = box.Start(run_spec);

  ASSERT_TRUE(WaitForSyscall(p, box, SYS_renameat2, std::chrono::seconds(60))) << "zarpo never reached its exchange";
  const std::vector<std::string> copies = CopiesIn(box.Path("msgs"));
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = box.Path("msgs/" + copies[0]);
  // Put in place in one step, as a rename, over the copy.
  if (c.symlink) {
    ASSERT_EQ(::symlink("../victim.txt", box.Path("planted").c_str()), 0);
  } else {
    box.Write("planted", kPlanted);
  }
  ASSERT_EQ(::rename(box.Path("planted").c_str(), copy.c_str()), 0);
  ReleaseHold(p);

  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run hangs";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(Show(r->err), Show("msgs/MSG.TXT: changed while zarpo ran\n"));
  EXPECT_EQ(box.Read("victim.txt"), kVictim);
  EXPECT_EQ(S_ISLNK(Lstat(box.Path("msgs/MSG.TXT")).st_mode), c.symlink) << "what was put there was removed";
  if (!c.symlink) {
    EXPECT_EQ(box.Read("msgs/MSG.TXT"), kPlanted);
  }
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"MSG.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedAtExchange, ::testing::ValuesIn(kPlants),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Beside the message, under the name form of the copies: what a killed run
// left (its copy, or the message it had replaced) is a regular file of this
// user that nobody holds locked, whose name holds a hash of the file, and
// the next run removes it. Anything else stays, whatever its name.

// Runs zarpo on msgs/MSG.TXT killed at call #when (on exit), and returns the
// name of what it left beside the message ("" when it left nothing).
std::string LeaveKilledRunsFile(const Sandbox& b, const char* call, int when) {
  RunSpec killed;
  killed.args = {"msgs/MSG.TXT", "net"};
  killed.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                    std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(when)};
  const RunResult r = b.Run(killed);
  EXPECT_FALSE(r.exited) << r.err;
  const std::vector<std::string> copies = CopiesIn(b.Path("msgs"));
  return copies.size() == 1 ? copies[0] : "";
}

struct BesideCase {
  const char* name;
  // Puts things in msgs/ (and returns "" or a reason to skip).
  std::function<std::string(const Sandbox&)> plant;
  std::vector<std::string> kept;  // what stays in msgs/ beside MSG.TXT
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

const std::string kHashForm = ".zarpo-0123456789abcdef0123456789abcdef";

const BesideCase kBeside[] = {
    // Killed before the exchange: its copy; killed right after: the message
    // it replaced (the message then is the new one already).
    {"killed_runs_copy",
     [](const Sandbox& b) -> std::string {
       if (HoldAt("linkat").empty()) return "strace is not installed";
       return LeaveKilledRunsFile(b, "renameat2", 1).empty() ? "no copy was left" : "";
     },
     {}},
    {"message_a_killed_run_replaced",
     [](const Sandbox& b) -> std::string {
       if (HoldAt("unlink").empty()) return "strace is not installed";
       const std::string left = LeaveKilledRunsFile(b, "unlink", 1);
       if (left.empty()) return "no old message was left";
       b.Write("msgs/MSG.TXT", WorkedMessage());
       return "";
     },
     {}},
    {"killed_runs_copy_locked_by_a_live_run",
     [](const Sandbox& b) -> std::string {
       if (HoldAt("linkat").empty()) return "strace is not installed";
       const std::string left = LeaveKilledRunsFile(b, "renameat2", 1);
       if (left.empty()) return "no copy was left";
       g_holder = ::open(b.Path("msgs/" + left).c_str(), O_RDONLY | O_CLOEXEC);
       return g_holder >= 0 && ::flock(g_holder, LOCK_EX) == 0 ? "" : "flock failed";
     },
     {"*"}},
    {"killed_runs_copy_given_to_another_user",
     [](const Sandbox& b) -> std::string {
       const auto uid = NobodyUid();
       if (!IsRoot() || !uid) return "giving a file to nobody needs root and the user nobody";
       if (HoldAt("linkat").empty()) return "strace is not installed";
       const std::string left = LeaveKilledRunsFile(b, "renameat2", 1);
       if (left.empty()) return "no copy was left";
       return ::chown(b.Path("msgs/" + left).c_str(), *uid, static_cast<gid_t>(-1)) == 0 ? "" : "chown failed";
     },
     {"*"}},
    // The message a killed run took out, written since: perhaps a save.
    {"message_a_killed_run_replaced_written_since",
     [](const Sandbox& b) -> std::string {
       if (HoldAt("unlink").empty()) return "strace is not installed";
       const std::string left = LeaveKilledRunsFile(b, "unlink", 1);
       if (left.empty()) return "no old message was left";
       b.Write("msgs/" + left, "Saved meanwhile\r\n", 0644);
       b.Write("msgs/MSG.TXT", WorkedMessage());
       return "";
     },
     {"*"}},
    {"users_files_and_hash_form_names",
     [](const Sandbox& b) {
       for (const std::string n : {".zarpo-backup", ".zarpo-AbC123", "zarpo-AbC123", ".zarpo-AbC123~", kHashForm.c_str()}) {
         b.Write("msgs/" + n, kVictim, 0600);
       }
       return "";
     },
     {".zarpo-AbC123", ".zarpo-AbC123~", kHashForm, ".zarpo-backup", "zarpo-AbC123"}},
    {"symbolic_link",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::symlink("../victim.txt", b.Path("msgs/" + kHashForm).c_str()) == 0 ? "" : "symlink failed";
     },
     {kHashForm}},
    {"directory",
     [](const Sandbox& b) {
       b.MakeDir("msgs/" + kHashForm);
       return "";
     },
     {kHashForm}},
};

class BesideLeftover : public ::testing::TestWithParam<BesideCase> {
 protected:
  void TearDown() override {
    if (g_holder >= 0) ::close(g_holder);
    g_holder = -1;
  }
};

TEST_P(BesideLeftover, OnlyKilledRunsFilesRemoved) {
  const BesideCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("msgs");
  box.Write("msgs/MSG.TXT", WorkedMessage());
  if (const std::string why = c.plant(box); !why.empty()) GTEST_SKIP() << why;
  // "*": the one file the plant left under the copies' name form.
  std::vector<std::string> kept = c.kept;
  for (std::string& n : kept) {
    if (n == "*") n = CopiesIn(box.Path("msgs")).at(0);
  }
  std::map<std::string, std::optional<std::string>> kept_bytes;
  for (const std::string& n : kept) kept_bytes[n] = box.Read("msgs/" + n);

  const RunResult r = box.Run({"msgs/MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or("<missing>"), WorkedExpected()));
  std::vector<std::string> listing = kept;
  listing.push_back("MSG.TXT");
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(ListDir(box.Path("msgs")), listing);
  for (const auto& [n, bytes] : kept_bytes) EXPECT_EQ(box.Read("msgs/" + n), bytes) << n;
  EXPECT_EQ(box.Read("victim.txt").value_or(kVictim), kVictim);
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BesideLeftover, ::testing::ValuesIn(kBeside),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
