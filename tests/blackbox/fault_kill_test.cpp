// Fault family: SIGKILL at a random instant, a few hundred times. After
// every kill the message holds either its old content or the complete new
// one, byte for byte; never a mix, a truncation, or nothing. A killed run
// may leave its temporary files behind (nothing can remove them then); the
// next run reuses the work file, and the loop clears stray copies.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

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
  if (const std::string why = box.MakeDirOrTmpfs(dir, c.cross_fs, 64 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  const std::string msg = box.Path(dir + "/MSG.TXT");
  const std::string old_content = BigMessage();
  const std::string new_content =
      old_content.substr(0, old_content.size() - 8) +
      "\r\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of\r\n"
      "... them to build first.\r\n--- Ed\r\n";
  RunSpec run_spec;
  run_spec.args = {msg, "net"};

  KillCounts counts;
  KillAtRandomMoments(box, run_spec, msg, old_content, 0644, new_content, 300, [&](int) {
    // A killed copy across filesystems leaves its file beside the message.
    for (const std::string& n : ListDir(box.Path(dir))) {
      if (n != "MSG.TXT") RemoveTree(box.Path(dir + "/" + n));
    }
  }, counts);
  RecordProperty("kills", counts.kills);
  RecordProperty("old", counts.old_seen);
  RecordProperty("new", counts.new_seen);
  std::printf("%d kills: %d left the old message, %d the new one\n", counts.kills, counts.old_seen, counts.new_seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillLoop, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
