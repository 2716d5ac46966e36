// Fault family: SIGKILL at a random instant, a few hundred times. After
// every kill the message holds either its old content or the complete new
// one, byte for byte; never a mix, a truncation, or nothing. A killed run
// may leave its temporary files behind (nothing can remove them then); the
// next run reuses the work file, and the loop clears stray copies.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using Clock = std::chrono::steady_clock;

struct KillCase {
  const char* name;
  bool cross_fs;  // the message lies on a tmpfs, so the copy crosses over
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kCases[] = {{"same_filesystem", false}, {"across_filesystems", true}};

std::string BigMessage() {
  std::string m;
  for (int i = 0; m.size() < 4 * 1024 * 1024; ++i) {
    m += "Line " + std::to_string(i) + " of a message that is killed while it is rewritten.\r\n";
  }
  return m + "--- Ed\r\n";
}

class KillLoop : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillLoop, MessageIsOldOrCompleteNew) {
  const KillCase& c = GetParam();
  Sandbox box;
  std::string dir = "msgs";
  if (c.cross_fs) {
    if (const std::string why = box.MountTmpfs(dir, 64 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  } else {
    box.MakeDir(dir);
  }
  UseWorkedTagline(box);
  const std::string msg = box.Path(dir + "/MSG.TXT");
  const std::string old_content = BigMessage();
  const std::string new_content =
      old_content.substr(0, old_content.size() - 8) +
      "\r\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of\r\n"
      "... them to build first.\r\n--- Ed\r\n";
  RunSpec run_spec;
  run_spec.args = {msg, "net"};

  // One undisturbed run gives the new content and the time a run takes,
  // which scales the random delays.
  WriteFile(msg, old_content);
  const auto t0 = Clock::now();
  const RunResult full = box.Run(run_spec);
  const auto run_time = Clock::now() - t0;
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_TRUE(SameBytes(ReadFile(msg).value_or(""), new_content));

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const long long span_us =
      std::max<long long>(200, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);
  std::uniform_int_distribution<long long> delay(0, span_us);

  // About ten seconds of kills, but never fewer than kMinKills: a loaded
  // machine (a sanitizer build beside other tests) may need longer for them.
  // Only the hard limit can end the loop short of kMinKills.
  constexpr int kMinKills = 20;
  int kills = 0, old_seen = 0, new_seen = 0;
  const auto start = Clock::now();
  const auto enough_time = start + std::chrono::seconds(10);
  const auto hard_limit = start + std::chrono::seconds(150);
  bool message_is_old = false;
  while (kills < 300 && (Clock::now() < enough_time || kills < kMinKills) && Clock::now() < hard_limit) {
    if (!message_is_old) WriteFile(msg, old_content);
    Process p = box.Start(run_spec);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    p.Signal(SIGKILL);
    const RunResult r = p.Wait();
    ++kills;
    const std::optional<std::string> now = ReadFile(msg);
    ASSERT_TRUE(now) << "the message is gone after kill " << kills;
    if (*now == old_content) {
      ++old_seen;
      message_is_old = true;
    } else if (*now == new_content) {
      ++new_seen;
      message_is_old = false;
    } else {
      FAIL() << "after kill " << kills << " (status " << r.status << ", signal " << r.signal
             << ") the message is neither old nor new: " << SameBytes(*now, new_content).message();
    }
    // A killed copy across filesystems leaves its file beside the message.
    for (const std::string& n : ListDir(box.Path(dir))) {
      if (n != "MSG.TXT") RemoveTree(box.Path(dir + "/" + n));
    }
  }
  RecordProperty("kills", kills);
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
  std::printf("%d kills: %d left the old message, %d the new one\n", kills, old_seen, new_seen);
  EXPECT_GE(kills, kMinKills);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillLoop, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
