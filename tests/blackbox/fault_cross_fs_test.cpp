// Fault family: the message and the current directory lie on different
// filesystems, so the work file cannot simply be renamed over the message.
// tmpfs mounts (root only) make the second filesystem. The run completes,
// the message keeps its mode (and, as root, its owner), a link to it stays a
// link, and no temporary file is left in either directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct CrossCase {
  const char* name;
  const char* cwd;       // relative to the sandbox ("" = the sandbox itself)
  const char* msg_dir;   // where the message file lies
  const char* link_dir;  // non-empty: the message is named by a link here
  mode_t mode;
  bool foreign_owner;  // chown the message to nobody:nogroup first
  bool has_tagline;    // the message already holds one (copied unchanged)
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

// "fs1" and "fs2" are tmpfs mounts; "disk" is a directory of the sandbox.
const CrossCase kCases[] = {
    {"message_on_tmpfs", "disk", "fs1", "", 0640, false, false},
    {"cwd_on_tmpfs", "fs1", "disk", "", 0600, false, false},
    {"two_tmpfs", "fs1", "fs2", "", 0644, false, false},
    {"read_only_mode", "disk", "fs1", "", 0444, false, false},
    {"owner_kept", "disk", "fs1", "", 0640, true, false},
    {"owner_kept_cwd_on_tmpfs", "fs1", "disk", "", 0660, true, false},
    {"link_on_disk_to_tmpfs", "disk", "fs1", "disk", 0640, false, false},
    {"link_on_tmpfs_to_disk", "fs1", "disk", "fs1", 0640, false, false},
    {"tagline_present", "disk", "fs1", "", 0640, false, true},
};

class CrossFs : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossFs, CompletesKeepingAttributes) {
  const CrossCase& c = GetParam();
  Sandbox box;
  for (const char* fs : {"fs1", "fs2"}) {
    if (const std::string why = box.MountTmpfs(fs, 8 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  }
  box.MakeDir("disk");
  UseWorkedTagline(box);
  const auto uid = NobodyUid();
  const auto gid = NogroupGid();
  if (c.foreign_owner && (!IsRoot() || !uid || !gid)) GTEST_SKIP() << "needs root and nobody:nogroup";

  const std::string msg = box.Path(std::string(c.msg_dir) + "/MSG.TXT");
  const std::string message = c.has_tagline ? kTagged : WorkedMessage();
  const std::string expected = c.has_tagline ? message : WorkedExpected();
  WriteFile(msg, message, c.mode);
  if (c.foreign_owner) {
    ASSERT_EQ(::chown(msg.c_str(), *uid, *gid), 0);
  }
  std::string name = msg;
  if (*c.link_dir != '\0') {
    name = box.Path(std::string(c.link_dir) + "/LINK.TXT");
    ASSERT_EQ(::symlink(msg.c_str(), name.c_str()), 0);
  }
  const std::vector<std::string> msg_dir_before = ListDir(box.Path(c.msg_dir));
  const std::vector<std::string> cwd_before = ListDir(box.Path(c.cwd));

  RunSpec run_spec;
  run_spec.cwd = box.Path(c.cwd);
  run_spec.args = {name, "net"};
  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(ReadFile(msg).value_or("<missing>"), expected));
  const struct stat st = Lstat(msg);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  if (c.foreign_owner) {
    EXPECT_EQ(st.st_uid, *uid);
    EXPECT_EQ(st.st_gid, *gid);
  }
  if (*c.link_dir != 0) {
    EXPECT_TRUE(S_ISLNK(Lstat(name).st_mode));
  }
  // Nothing left behind: no work file, no copy beside the message.
  EXPECT_EQ(ListDir(box.Path(c.msg_dir)), msg_dir_before);
  EXPECT_EQ(ListDir(box.Path(c.cwd)), cwd_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossFs, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A message directory the copy cannot be written into (its filesystem is
// read-only): the rename fails across filesystems, the copy cannot be made,
// and the message stays as it was.
TEST(CrossFs, MessageDirectoryReadOnly) {
  Sandbox box;
  if (const std::string why = box.MountTmpfs("ro", 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("ro/MSG.TXT", WorkedMessage());
  if (const std::string why = box.RemountReadOnly("ro"); !why.empty()) GTEST_SKIP() << why;
  const RunResult r = box.Run({"ro/MSG.TXT", "net"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show("ro/MSG.TXT: access error\n"));
  EXPECT_TRUE(SameBytes(box.Read("ro/MSG.TXT").value_or(""), WorkedMessage()));
  EXPECT_EQ(ListDir(box.Path("ro")), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

}  // namespace
}  // namespace zarpo::blackbox
