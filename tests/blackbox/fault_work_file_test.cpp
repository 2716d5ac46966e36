// Fault family: something other than a plain leftover of our own already
// stands under the work file's name "ZARPO.$$$": not a regular file, the
// message itself, a file with other links, another user's file, or the work
// file of a run still going on. The run must refuse with one clear line and
// exit 1 before anything is written, leave whatever stands there alone, and
// never touch the message. It must not hang. What a killed run left beside
// the message is removed by the next run, and nothing else that stands there.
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
  std::string err;
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

const std::string kMessage = "Hello\r\n--- Ed\r\nOrigin\r\n";
const std::string kVictim = "someone else's file\n";
// A descriptor a case holds for the length of the run (-1: none).
int g_holder = -1;

const WorkCase kCases[] = {
    {"symlink_to_file",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::symlink("victim.txt", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"symlink_to_message",
     [](const Sandbox& b) { return ::symlink("MSG.TXT", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed"; },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"dangling_symlink",
     [](const Sandbox& b) {
       return ::symlink("created-through-link", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"directory",
     [](const Sandbox& b) {
       b.MakeDir("ZARPO.$$$");
       return "";
     },
     "MSG.TXT", "ZARPO.$$$: Is a directory\n"},
    // A FIFO nobody reads would block the open for ever.
    {"fifo",
     [](const Sandbox& b) { return ::mkfifo(b.Path("ZARPO.$$$").c_str(), 0644) == 0 ? "" : "mkfifo failed"; },
     "MSG.TXT", "ZARPO.$$$: not a regular file\n"},
    // A device node would take the copy and then be renamed over the message.
    {"device_node",
     [](const Sandbox& b) -> std::string {
       if (!IsRoot()) return "making a device node needs root";
       return ::mknod(b.Path("ZARPO.$$$").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : "mknod refused";
     },
     "MSG.TXT", "ZARPO.$$$: not a regular file\n"},
    // Emptying the work file must never empty the message.
    {"hard_link_to_message",
     [](const Sandbox& b) {
       return ::link(b.Path("MSG.TXT").c_str(), b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "link failed";
     },
     "MSG.TXT", "ZARPO.$$$: is the message file itself\n"},
    {"message_named_like_work_file",
     [](const Sandbox& b) {
       b.Write("ZARPO.$$$", kMessage);
       return "";
     },
     "ZARPO.$$$", "ZARPO.$$$: is the message file itself\n"},
    // Emptied, the leftover would empty the file it is linked to.
    {"hard_link_to_other_file",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::link(b.Path("victim.txt").c_str(), b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "link failed";
     },
     "MSG.TXT", "ZARPO.$$$: has other links\n"},
    // Its owner may hold it open and read (or rewrite) whatever goes in.
    {"owned_by_another_user",
     [](const Sandbox& b) -> std::string {
       const auto uid = NobodyUid();
       if (!IsRoot() || !uid) return "giving a file to nobody needs root and the user nobody";
       b.Write("ZARPO.$$$", kVictim, 0666);
       return ::chown(b.Path("ZARPO.$$$").c_str(), *uid, static_cast<gid_t>(-1)) == 0 ? "" : "chown failed";
     },
     "MSG.TXT", "ZARPO.$$$: owned by another user\n"},
    // Another run holds its lock: it is that run's work file.
    {"locked_by_another_run",
     [](const Sandbox& b) -> std::string {
       b.Write("ZARPO.$$$", kVictim, 0600);
       g_holder = ::open(b.Path("ZARPO.$$$").c_str(), O_RDONLY | O_CLOEXEC);
       return g_holder >= 0 && ::flock(g_holder, LOCK_EX) == 0 ? "" : "flock failed";
     },
     "MSG.TXT", "ZARPO.$$$: in use by another run\n"},
};

class WorkFile : public ::testing::TestWithParam<WorkCase> {
 protected:
  void TearDown() override {
    if (g_holder >= 0) ::close(g_holder);
    g_holder = -1;
  }
};

TEST_P(WorkFile, RefusedBeforeAnythingIsWritten) {
  const WorkCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", kMessage);
  if (const std::string why = c.plant(box); !why.empty()) GTEST_SKIP() << why;
  const struct stat before = Lstat(box.Path("ZARPO.$$$"));
  // (A FIFO is never read: that would block.)
  const auto bytes_before = S_ISREG(before.st_mode) ? box.Read("ZARPO.$$$") : std::nullopt;

  RunSpec run_spec;
  run_spec.args = {c.message_arg, "net"};
  Process p = box.Start(run_spec);
  // Bounded wait: a hanging run is a failure, not a stuck suite.
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";
  const RunResult& r = *ended;

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(c.err));
  EXPECT_EQ(box.Read(c.message_arg), kMessage);
  EXPECT_EQ(box.Read("MSG.TXT"), kMessage);
  EXPECT_EQ(box.Read("victim.txt").value_or(kVictim), kVictim);
  EXPECT_FALSE(box.Has("created-through-link"));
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
// Something is put under "ZARPO.$$$" while the run is held at its rename
// of that name. Whatever stands there then must not take
// the message's place, nor be read into it: the run replaces the message by
// its own copy, and what was put there stays.

struct PlantCase {
  const char* name;
  bool symlink;   // a link to victim.txt; else a file of its own
  bool cross_fs;  // the message lies on a tmpfs
  bool on_exit;   // held right after the call, else right before it
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

// The first rename of the work file's name: on one filesystem held before
// it, across filesystems (where it cannot be done) right after it.
const PlantCase kPlants[] = {
    {"link_same_filesystem", true, false, false},
    {"file_same_filesystem", false, false, false},
    {"link_across_filesystems", true, true, true},
    {"file_across_filesystems", false, true, true},
};

const std::string kPlanted = "planted under the work file's name\n";

class PlantedAtRename : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedAtRename, NeverTakesTheMessagesPlace) {
  const PlantCase& c = GetParam();
  RunSpec run_spec;
  run_spec.wrapper = HoldAt("renameat2", 1, c.on_exit);
  if (run_spec.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  if (const std::string why = box.MakeDirOrTmpfs("msgs", c.cross_fs, 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("msgs/MSG.TXT", WorkedMessage());
  box.Write("victim.txt", kVictim);
  run_spec.args = {"msgs/MSG.TXT", "net"};
  Process p = box.Start(run_spec);

  ASSERT_TRUE(WaitForSyscall(p, box, SYS_renameat2, std::chrono::seconds(60))) << "zarpo never reached its rename";
  // Put in place in one step, as a rename, over whatever stands there.
  if (c.symlink) {
    ASSERT_EQ(::symlink("victim.txt", box.Path("planted").c_str()), 0);
  } else {
    box.Write("planted", kPlanted);
  }
  ASSERT_EQ(::rename(box.Path("planted").c_str(), box.Path("ZARPO.$$$").c_str()), 0);
  ReleaseHold(p);

  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run hangs";
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(Show(r->err), Show(""));
  EXPECT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or("<missing>"), WorkedExpected()));
  EXPECT_TRUE(S_ISREG(Lstat(box.Path("msgs/MSG.TXT")).st_mode));
  EXPECT_EQ(box.Read("victim.txt"), kVictim);
  EXPECT_EQ(S_ISLNK(Lstat(box.Path("ZARPO.$$$")).st_mode), c.symlink) << "what was put there was removed";
  if (!c.symlink) {
    EXPECT_EQ(box.Read("ZARPO.$$$"), kPlanted);
  }
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"MSG.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedAtRename, ::testing::ValuesIn(kPlants),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Beside the message, under the name form of the copies (".zarpo-" and six
// letters or digits): a killed run's leftover is a regular file of this user
// that nobody holds locked, and the next run removes it. Anything else
// stays.

struct BesideCase {
  const char* name;
  // Puts things in msgs/ (and returns "" or a reason to skip).
  std::function<std::string(const Sandbox&)> plant;
  std::vector<std::string> kept;  // what stays in msgs/ beside MSG.TXT
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

const BesideCase kBeside[] = {
    {"killed_runs_copies",
     [](const Sandbox& b) {
       b.Write("msgs/.zarpo-AbC123", "old copy\n", 0600);
       b.Write("msgs/.zarpo-zzzzzz", WorkedMessage(), 0644);
       // The copy of a message nobody may read, its own owner included.
       b.Write("msgs/.zarpo-000000", WorkedMessage(), 0200);
       return "";
     },
     {}},
    // A killed run's work file, moved there and also still "ZARPO.$$$".
    {"work_file_linked_beside",
     [](const Sandbox& b) -> std::string {
       b.Write("ZARPO.$$$", "half a copy", 0600);
       return ::link(b.Path("ZARPO.$$$").c_str(), b.Path("msgs/.zarpo-Q1w2E3").c_str()) == 0 ? "" : "link failed";
     },
     {}},
    {"locked_by_a_live_run",
     [](const Sandbox& b) -> std::string {
       b.Write("msgs/.zarpo-AbC123", "a live run's copy\n", 0600);
       g_holder = ::open(b.Path("msgs/.zarpo-AbC123").c_str(), O_RDONLY | O_CLOEXEC);
       return g_holder >= 0 && ::flock(g_holder, LOCK_EX) == 0 ? "" : "flock failed";
     },
     {".zarpo-AbC123"}},
    {"symbolic_link",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::symlink("../victim.txt", b.Path("msgs/.zarpo-AbC123").c_str()) == 0 ? "" : "symlink failed";
     },
     {".zarpo-AbC123"}},
    {"directory",
     [](const Sandbox& b) {
       b.MakeDir("msgs/.zarpo-AbC123");
       return "";
     },
     {".zarpo-AbC123"}},
    {"other_names",
     [](const Sandbox& b) {
       for (const char* n : {".zarpo-AbC12", ".zarpo-AbC1234", ".zarpo-AbC12.", "zarpo-AbC123", ".zarpo-AbC123~"}) {
         b.Write(std::string("msgs/") + n, kVictim, 0600);
       }
       return "";
     },
     {".zarpo-AbC12", ".zarpo-AbC12.", ".zarpo-AbC123~", ".zarpo-AbC1234", "zarpo-AbC123"}},
    {"another_users",
     [](const Sandbox& b) -> std::string {
       const auto uid = NobodyUid();
       if (!IsRoot() || !uid) return "giving a file to nobody needs root and the user nobody";
       b.Write("msgs/.zarpo-AbC123", kVictim, 0600);
       return ::chown(b.Path("msgs/.zarpo-AbC123").c_str(), *uid, static_cast<gid_t>(-1)) == 0 ? "" : "chown failed";
     },
     {".zarpo-AbC123"}},
};

class BesideLeftover : public ::testing::TestWithParam<BesideCase> {
 protected:
  void TearDown() override {
    if (g_holder >= 0) ::close(g_holder);
    g_holder = -1;
  }
};

TEST_P(BesideLeftover, OnlyKilledRunsCopiesRemoved) {
  const BesideCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("msgs");
  box.Write("msgs/MSG.TXT", WorkedMessage());
  if (const std::string why = c.plant(box); !why.empty()) GTEST_SKIP() << why;
  std::map<std::string, std::optional<std::string>> kept_bytes;
  for (const std::string& n : c.kept) kept_bytes[n] = box.Read("msgs/" + n);

  const RunResult r = box.Run({"msgs/MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or("<missing>"), WorkedExpected()));
  std::vector<std::string> listing = c.kept;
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
