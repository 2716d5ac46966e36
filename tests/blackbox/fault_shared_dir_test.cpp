// Fault family: two runs in one current directory at the same time, so both
// want the work file "ZARPO.$$$". Started together over and over, on two
// messages and on one, beside the work file and on another filesystem. Only
// one run at a time can hold the work file: the other ends at once with
// "ZARPO.$$$: in use by another run" and its message untouched, or, on the
// same message, finds that the first one replaced it ("changed while zarpo
// ran"). No message ever holds the other's text, a mix of both, or nothing.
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

const std::string kInUse = "ZARPO.$$$: in use by another run\n";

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
      if (c.same_message) {
        const std::string changed = arg(names[i]) + ": changed while zarpo ran\n";
        EXPECT_TRUE(r.err == kInUse || r.err == changed) << Show(r.err);
      } else {
        EXPECT_EQ(Show(r.err), Show(kInUse));
        EXPECT_TRUE(SameBytes(box.Read(arg(names[i])).value_or("<missing>"), Original(names[i])))
            << "a refused run touched its message";
      }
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
// strace: the first run has created "ZARPO.$$$" and waits before its lock,
// meanwhile a second run takes the unlocked file over and completes. The
// file is the second run's message by then, so the first must not write
// into it: it starts over with a new work file, and each message ends up
// with its own text.
TEST(SharedDirectoryHeld, CreatedFileTakenOverBeforeItsLock) {
  RunSpec held;
  held.wrapper = HoldAt("flock");
  if (held.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  box.MakeDir("msgs");
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "Tag\n");
  box.Write("msgs/A.TXT", Original('A'));
  box.Write("msgs/B.TXT", Original('B'));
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

}  // namespace
}  // namespace zarpo::blackbox
