// Fault family: two runs from one current directory at the same time.
// Started together over and over, on two messages and on one, on one
// filesystem and on a tmpfs. Runs on different messages never stop each
// other; on one message the run that comes second while the first holds it
// ends at once with "<name>: in use by another run" and the message
// untouched, or finds it tagged already. No message ever holds the other's
// text, a mix of both, or nothing. And a directory shared by a group: one
// user's file changed by a run of another member keeps its group and
// permissions.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using Clock = std::chrono::steady_clock;

struct PairCase {
  const char* name;
  bool same_message;  // both runs on msgs/A.TXT
  bool cross_fs;      // msgs is a tmpfs, so each replacement is a copy
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

const PairCase kCases[] = {
    {"different_messages", false, false},
    {"same_message", true, false},
    {"different_messages_across_filesystems", false, true},
    {"same_message_across_filesystems", true, true},
};


std::string Original(char which) { return std::string("Message ") + which + "\r\n--- Ed\r\n"; }
std::string Tagged(char which) { return std::string("Message ") + which + "\r\n\r\n... Tag\r\n--- Ed\r\n"; }

class SharedDirectory : public ::testing::TestWithParam<PairCase> {};

TEST_P(SharedDirectory, OneRunAtATime) {
  const PairCase& c = GetParam();
  Sandbox box;
  if (const std::string why = box.MakeDirOrTmpfs("msgs", c.cross_fs, 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "Tag\n");
  const char names[2] = {'A', c.same_message ? 'A' : 'B'};
  auto arg = [](char which) { return std::string("msgs/") + which + ".TXT"; };
  const std::vector<std::string> files =
      c.same_message ? std::vector<std::string>{"A.TXT"} : std::vector<std::string>{"A.TXT", "B.TXT"};

  // A bounded loop: enough rounds for the starts to overlap often, never
  // more than the time limit allows on a slow machine.
  constexpr int kRounds = 100;
  constexpr int kMinRounds = 20;
  const auto start = Clock::now();
  int rounds = 0, completed = 0, refused = 0;
  while (rounds < kRounds && (rounds < kMinRounds || Clock::now() - start < std::chrono::seconds(10)) &&
         Clock::now() - start < std::chrono::seconds(120)) {
    ++rounds;
    SCOPED_TRACE("round " + std::to_string(rounds));
    for (const std::string& f : files) box.Write("msgs/" + f, Original(f[0]));
    RunSpec specs[2];
    Process runs[2];
    for (int i = 0; i < 2; ++i) {
      specs[i].args = {arg(names[i]), "net"};
      runs[i] = box.Start(specs[i]);
    }
    RunResult results[2];
    for (int i = 0; i < 2; ++i) results[i] = runs[i].Wait();

    int done = 0;
    for (int i = 0; i < 2; ++i) {
      const RunResult& r = results[i];
      ASSERT_TRUE(r.exited) << "run " << i << " killed by signal " << r.signal;
      if (r.status == 0) {
        EXPECT_EQ(Show(r.err), Show(""));
        ++done;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      ++refused;
      // Runs on different messages never stop each other.
      EXPECT_TRUE(c.same_message) << "run " << i << ": " << Show(r.err);
      EXPECT_EQ(Show(r.err), Show(arg(names[i]) + ": in use by another run\n"));
    }
    completed += done;
    if (c.same_message) {
      EXPECT_GE(done, 1) << "neither run completed";
      EXPECT_TRUE(SameBytes(box.Read("msgs/A.TXT").value_or("<missing>"), Tagged('A')));
    } else {
      for (int i = 0; i < 2; ++i) {
        if (results[i].status == 0) {
          EXPECT_TRUE(SameBytes(box.Read(arg(names[i])).value_or("<missing>"), Tagged(names[i])));
        }
      }
    }
    ASSERT_FALSE(box.Has("ZARPO.$$$")) << "the work file was left behind";
    ASSERT_EQ(ListDir(box.Path("msgs")), files) << "a temporary file was left beside the messages";
    if (HasFailure()) break;
  }
  std::printf("%d rounds: %d runs completed, %d refused\n", rounds, completed, refused);
  EXPECT_GE(rounds, kMinRounds);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirectory, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The moment between creating the work file and locking it, held open with
// msgs/A.TXT and msgs/B.TXT, and the tagline "Tag" for both.
void SetUpMessagesAAndB(const Sandbox& box) {
  box.MakeDir("msgs");
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "Tag\n");
  box.Write("msgs/A.TXT", Original('A'));
  box.Write("msgs/B.TXT", Original('B'));
}

// strace: the first run has opened its message and waits before its lock;
// meanwhile a second run, on another message of the same directory,
// completes, and then the first: each message ends up with its own text.
TEST(SharedDirectoryHeld, OtherMessageBesideARunBeforeItsLock) {
  RunSpec held;
  held.wrapper = HoldAt("flock");
  if (held.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  SetUpMessagesAAndB(box);
  held.args = {"msgs/A.TXT", "net"};
  Process first = box.Start(held);
  ASSERT_TRUE(WaitForSyscall(first, box, SYS_flock, std::chrono::seconds(60))) << "the first run never reached its lock";

  RunSpec second;
  second.args = {"msgs/B.TXT", "net"};
  const RunResult r2 = box.Start(second).Wait();
  EXPECT_EQ(r2.status, 0) << r2.err;
  ReleaseHold(first);
  const std::optional<RunResult> r1 = first.WaitFor(std::chrono::seconds(120));
  ASSERT_TRUE(r1) << "the first run hangs";
  EXPECT_EQ(r1->status, 0) << r1->err;
  EXPECT_EQ(Show(r1->err), Show(""));
  EXPECT_TRUE(SameBytes(box.Read("msgs/A.TXT").value_or("<missing>"), Tagged('A')));
  EXPECT_TRUE(SameBytes(box.Read("msgs/B.TXT").value_or("<missing>"), Tagged('B')));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// A run holds its message from its start to its exit: held at the sync of
// its copy, a second run on the same file by another name (a symbolic link,
// a hard link) stops, and a run on another message of that directory
// completes.
TEST(SharedDirectoryHeld, MessageHeldForTheWholeRun) {
  RunSpec held;
  held.wrapper = HoldAt("fsync");
  if (held.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  SetUpMessagesAAndB(box);
  ASSERT_EQ(::symlink("A.TXT", box.Path("msgs/LINK.TXT").c_str()), 0);
  ASSERT_EQ(::link(box.Path("msgs/A.TXT").c_str(), box.Path("msgs/HARD.TXT").c_str()), 0);
  held.args = {"msgs/A.TXT", "net"};
  Process first = box.Start(held);
  ASSERT_TRUE(WaitForSyscall(first, box, SYS_fsync, std::chrono::seconds(60))) << "the first run never got there";

  for (const char* other : {"msgs/LINK.TXT", "msgs/HARD.TXT"}) {
    const RunResult r = box.Run({other, "net"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Show(r.err), Show(std::string(other) + ": in use by another run\n"));
  }
  const RunResult b = box.Run({"msgs/B.TXT", "net"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(SameBytes(box.Read("msgs/B.TXT").value_or("<missing>"), Tagged('B')));
  ReleaseHold(first);
  const std::optional<RunResult> r1 = first.WaitFor(std::chrono::seconds(120));
  ASSERT_TRUE(r1) << "the first run hangs";
  EXPECT_EQ(r1->status, 0) << r1->err;
  EXPECT_TRUE(SameBytes(box.Read("msgs/A.TXT").value_or("<missing>"), Tagged('A')));
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"A.TXT", "B.TXT", "HARD.TXT", "LINK.TXT"}));
}

// ---------------------------------------------------------------------------
// A directory of a group (0775 root:grp) and a file of one member there
// (alice's), changed by a run of another user (bob): as a member bob keeps
// the file's group and its mode, as sed -i does (the file becomes his).
// Not a member (of a directory open to everybody), bob is refused before
// anything changes, unless the group had no more rights than everybody.
// The ids need no entries in the user database.

constexpr uid_t kAlice = 64100;
constexpr uid_t kBob = 64101;
constexpr gid_t kBobsGroup = 64101;
constexpr gid_t kShared = 64110;

struct GroupCase {
  const char* name;
  bool add;           // --add on the tagline file, else a run on the message
  mode_t mode;        // the file's, alice:kShared
  bool bob_in_group;  // kShared among bob's groups (else the directory is 0777)
  // Afterwards: the file's group, mode and bob's exit status; err the
  // refusal's text (with "%s" for the file's name).
  gid_t group;
  mode_t mode_after;
  int status;
  const char* err;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

const GroupCase kGroupCases[] = {
    {"member_0664", false, 0664, true, kShared, 0664, 0, ""},
    {"member_0660", false, 0660, true, kShared, 0660, 0, ""},
    {"member_setgid_02775", false, 02775, true, kShared, 02775, 0, ""},
    {"not_member_0664_refused", false, 0664, false, kShared, 0664, 1,
     "%s: its group 64110 cannot be kept (not a member)\n"},
    // The group could do no more than everybody: nothing is lost with it.
    {"not_member_0646", false, 0646, false, kBobsGroup, 0606, 0, ""},
    {"add_member_0664", true, 0664, true, kShared, 0664, 0, ""},
};

class GroupShared : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupShared, GroupAndModeKeptOrRefused) {
  const GroupCase& c = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "files of two users need root";
  Sandbox box;
  const mode_t dir_mode = c.bob_in_group ? 0775 : 0777;
  const std::string dir = box.MakeDir("shared", dir_mode);
  ASSERT_EQ(::chown(dir.c_str(), 0, kShared), 0);
  ASSERT_EQ(::chmod(dir.c_str(), dir_mode), 0);
  const std::string tags = dir + "/TAGS.TXT";
  box.Write("ZARPO.INI", "default " + tags + "\n");
  const std::string old_tags = "Tag\n";
  const std::string file = c.add ? tags : dir + "/MSG.TXT";
  const std::string old_bytes = c.add ? old_tags : "Hi\n--- Ed\n";
  const std::string new_bytes = c.add ? "Tag\nNew one\n" : "Hi\n\n... Tag\n--- Ed\n";
  WriteFile(tags, old_tags, 0644);
  if (!c.add) WriteFile(file, old_bytes);
  ASSERT_EQ(::chown(file.c_str(), kAlice, kShared), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  const struct stat before = Lstat(file);

  RunSpec bob;
  bob.cwd = dir;
  bob.uid = kBob;
  bob.gid = kBobsGroup;
  if (c.bob_in_group) bob.groups = {kShared};
  bob.args = c.add ? std::vector<std::string>{"--add", "default", "New one"}
                   : std::vector<std::string>{"MSG.TXT", "net"};
  const RunResult r = box.Run(bob);
  const std::string shown = c.add ? tags : "MSG.TXT";
  std::string err = c.err;
  if (const std::size_t at = err.find("%s"); at != std::string::npos) err.replace(at, 2, shown);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(Show(r.err), Show(err));
  const struct stat after = Lstat(file);
  EXPECT_EQ(after.st_gid, c.group);
  EXPECT_EQ(ModeName(after.st_mode & 07777), ModeName(c.mode_after));
  if (c.status == 0) {
    EXPECT_TRUE(SameBytes(ReadFile(file).value_or(""), new_bytes));
    EXPECT_EQ(after.st_uid, kBob);
  } else {
    EXPECT_TRUE(SameBytes(ReadFile(file).value_or(""), old_bytes));
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_uid, kAlice);
  }
  std::vector<std::string> files = {"TAGS.TXT"};
  if (!c.add) files.insert(files.begin(), "MSG.TXT");
  EXPECT_EQ(ListDir(dir), files);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupShared, ::testing::ValuesIn(kGroupCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
