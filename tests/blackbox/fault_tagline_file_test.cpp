// Fault family: changing the tagline file with --add and --take. Whatever
// happens (a full disk, a file size limit, SIGKILL at a random instant,
// other runs at the same time), the file holds its old content or the
// complete new one, byte for byte, keeps its owner, mode and ACL, and no
// copy is left beside it after a failure that the run could report.
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// Tagline lines of 60-odd characters, CR LF, up to about size bytes.
std::string BigTaglineFile(std::size_t size) {
  std::string t;
  for (std::size_t i = 0; t.size() < size; ++i) {
    t += "Tagline " + std::to_string(i) + ": the file that is copied whole for every change.\r\n";
  }
  return t;
}

// ZARPO.INI naming dir/TAGS.TXT for every areatag.
void UseTaglineFileIn(const Sandbox& box, const std::string& dir) {
  box.Write("ZARPO.INI", "default " + box.Path(dir + "/TAGS.TXT") + "\n");
}

// ---------------------------------------------------------------------------
// A full disk: the copy does not fit beside the file.

struct DiskCase {
  const char* name;
  std::uint64_t fs_size;    // bytes of the tmpfs that holds the tagline file
  std::size_t file_size;    // bytes of the tagline file
  std::size_t filler_size;  // bytes of another file on the same tmpfs
  bool take;                // --take from a message instead of --add
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const DiskCase kDiskCases[] = {
    // The file fits once, not twice: the copy fails halfway.
    {"copy_fails_midway", 256 * 1024, 160 * 1024, 0, false},
    // The disk is full already: the copy fails at its first block.
    {"disk_already_full", 64 * 1024, 2 * 1024, 60 * 1024, false},
    {"take_copy_fails_midway", 256 * 1024, 160 * 1024, 0, true},
};

class TaglineDiskFull : public ::testing::TestWithParam<DiskCase> {};

TEST_P(TaglineDiskFull, FileKeptAndReported) {
  const DiskCase& c = GetParam();
  Sandbox box;
  if (const std::string why = box.MountTmpfs("small", c.fs_size); !why.empty()) GTEST_SKIP() << why;
  UseTaglineFileIn(box, "small");
  const std::string tags = BigTaglineFile(c.file_size);
  box.Write("small/TAGS.TXT", tags, 0640);
  // The filler takes what it can get: the point is a disk with no room.
  if (c.filler_size > 0) {
    std::FILE* f = std::fopen(box.Path("small/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(1024, 'f');
    for (std::size_t i = 0; i < c.filler_size / 1024 + 8; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  std::vector<std::string> names = ListDir(box.Path("small"));
  RunSpec run_spec;
  if (c.take) {
    box.Write("MSG.TXT", "Hi\r\n\r\n... A tagline taken from a message.\r\n--- Ed\r\n");
    run_spec.args = {"--take", "MSG.TXT", "net"};
  } else {
    run_spec.args = {"--add", "net", "A", "new", "tagline"};
  }

  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(box.Path("small/TAGS.TXT") + ": No space left on device\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(SameBytes(box.Read("small/TAGS.TXT").value_or("<missing>"), tags));
  EXPECT_EQ(Lstat(box.Path("small/TAGS.TXT")).st_mode & 07777, 0640u);
  EXPECT_EQ(ListDir(box.Path("small")), names);
}

INSTANTIATE_TEST_SUITE_P(Cases, TaglineDiskFull, ::testing::ValuesIn(kDiskCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The same disk with room to spare: the failures above come from the full
// disk and nothing else.
TEST(TaglineDiskFull, RoomyDiskCompletes) {
  Sandbox box;
  if (const std::string why = box.MountTmpfs("small", 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseTaglineFileIn(box, "small");
  const std::string tags = BigTaglineFile(160 * 1024);
  box.Write("small/TAGS.TXT", tags);
  const RunResult r = box.Run({"--add", "net", "A", "new", "tagline"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("small/TAGS.TXT").value_or(""), tags + "A new tagline\r\n"));
  EXPECT_EQ(ListDir(box.Path("small")), std::vector<std::string>{"TAGS.TXT"});
}

// The file size limit stops the copy like a full disk: a report and exit
// status 1, not death by SIGXFSZ with the copy left behind.
TEST(TaglineDiskFull, FileSizeLimit) {
  Sandbox box;
  box.MakeDir("tags");
  UseTaglineFileIn(box, "tags");
  const std::string tags = BigTaglineFile(300 * 1024);
  box.Write("tags/TAGS.TXT", tags);
  RunSpec run_spec;
  run_spec.args = {"--add", "net", "too", "much"};
  run_spec.max_file_size = 100 * 1024;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(box.Path("tags/TAGS.TXT") + ": File too large\n"));
  EXPECT_TRUE(SameBytes(box.Read("tags/TAGS.TXT").value_or("<missing>"), tags));
  EXPECT_EQ(ListDir(box.Path("tags")), std::vector<std::string>{"TAGS.TXT"});
}

// ---------------------------------------------------------------------------
// SIGKILL at random instants of --add. The file is the old one or the old
// one with the new line, never anything between. A killed run may leave its
// hidden copy beside the file (nothing can remove it then); the loop clears
// it, and checks that nothing else ever appears.

struct KillCase {
  const char* name;
  bool tmpfs;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kKillCases[] = {{"disk", false}, {"tmpfs", true}};

class TaglineKillLoop : public ::testing::TestWithParam<KillCase> {};

TEST_P(TaglineKillLoop, FileIsOldOrCompleteNew) {
  const KillCase& c = GetParam();
  if (UnderValgrind()) GTEST_SKIP() << "too slow under Valgrind";
  Sandbox box;
  if (const std::string why = box.MakeDirOrTmpfs("tags", c.tmpfs, 64 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseTaglineFileIn(box, "tags");
  const std::string file = box.Path("tags/TAGS.TXT");
  const std::string old_content = BigTaglineFile(4 * 1024 * 1024);
  const std::string new_content = old_content + "Killed or not, this line is whole.\r\n";
  RunSpec run_spec;
  run_spec.args = {"--add", "net", "Killed", "or", "not,", "this", "line", "is", "whole."};

  KillCounts counts;
  KillAtRandomMoments(box, run_spec, file, old_content, 0640, new_content, 200, [&](int kill) {
    EXPECT_EQ(Lstat(file).st_mode & 07777, 0640u) << "after kill " << kill;
    for (const std::string& n : ListDir(box.Path("tags"))) {
      if (n == "TAGS.TXT") continue;
      ASSERT_EQ(n.rfind(".zarpo-", 0), 0u) << "unexpected file " << n << " after kill " << kill;
      RemoveTree(box.Path("tags/" + n));
    }
  }, counts);
  RecordProperty("kills", counts.kills);
  std::printf("%d kills: %d left the old file, %d the new one\n", counts.kills, counts.old_seen, counts.new_seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, TaglineKillLoop, ::testing::ValuesIn(kKillCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Runs at the same time: each adds its own line, and none is lost.

TEST(TaglineConcurrency, SimultaneousAddsAllLand) {
  Sandbox box;
  box.MakeDir("tags");
  UseTaglineFileIn(box, "tags");
  const std::string old_content = BigTaglineFile(512 * 1024);
  box.Write("tags/TAGS.TXT", old_content);
  constexpr int kRuns = 12;
  std::vector<Process> runs;
  for (int i = 0; i < kRuns; ++i) {
    RunSpec run_spec;
    run_spec.args = {"--add", "net", "Line of run " + std::to_string(i)};
    runs.push_back(box.Start(run_spec));
  }
  for (Process& p : runs) {
    const RunResult r = p.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::string now = box.Read("tags/TAGS.TXT").value_or("");
  ASSERT_TRUE(SameBytes(now.substr(0, old_content.size()), old_content));
  std::vector<std::string> added;
  for (std::size_t at = old_content.size(); at < now.size();) {
    const std::size_t end = now.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << Show(now.substr(at));
    added.push_back(now.substr(at, end - at));
    at = end + 2;
  }
  std::sort(added.begin(), added.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back("Line of run " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(added, expected);
  EXPECT_EQ(ListDir(box.Path("tags")), std::vector<std::string>{"TAGS.TXT"});
}

// ---------------------------------------------------------------------------
// Owner, group, mode and ACL survive the copy; a file the user may not
// write is refused, not replaced through the writable directory.

// An access ACL in the kernel's extended-attribute form: the owner rw, the
// user uid r, the owning group r, mask r, others nothing.
std::string AccessAcl(uid_t uid) {
  std::string acl;
  const auto put32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);  // version
  entry(0x01, 6, 0xFFFFFFFF);  // user::rw-
  entry(0x02, 4, uid);         // user:uid:r--
  entry(0x04, 4, 0xFFFFFFFF);  // group::r--
  entry(0x10, 4, 0xFFFFFFFF);  // mask::r--
  entry(0x20, 0, 0xFFFFFFFF);  // other::---
  return acl;
}

std::optional<std::string> GetXattr(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

TEST(TaglineAttributes, OwnerModeAndAclKept) {
  if (!IsRoot()) GTEST_SKIP() << "giving the file another owner needs root";
  const auto uid = NobodyUid();
  const auto gid = NogroupGid();
  if (!uid || !gid) GTEST_SKIP() << "needs the user nobody and the group nogroup";
  Sandbox box;
  box.MakeDir("tags");
  UseTaglineFileIn(box, "tags");
  const std::string file = box.Path("tags/TAGS.TXT");
  box.Write("tags/TAGS.TXT", "old\n", 0640);
  ASSERT_EQ(::chown(file.c_str(), *uid, *gid), 0);
  const std::string acl = AccessAcl(*uid);
  const bool has_acl = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const bool has_user_xattr = ::setxattr(file.c_str(), "user.zarpo", "kept", 4, 0) == 0;
  const struct stat before = Lstat(file);

  const RunResult r = box.Run({"--add", "net", "new"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.Read("tags/TAGS.TXT"), "old\nnew\n");
  const struct stat after = Lstat(file);
  EXPECT_EQ(after.st_uid, *uid);
  EXPECT_EQ(after.st_gid, *gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (has_acl) {
    EXPECT_EQ(GetXattr(file, "system.posix_acl_access"), acl);
  }
  if (has_user_xattr) {
    EXPECT_EQ(GetXattr(file, "user.zarpo"), "kept");
  }
}

TEST(TaglineAttributes, ReadOnlyFileRefused) {
  Sandbox box;
  box.MakeDir("tags", 0777);
  UseTaglineFileIn(box, "tags");
  box.Write("tags/TAGS.TXT", "old\n", 0444);
  RunSpec run_spec;
  run_spec.args = {"--add", "net", "new"};
  if (IsRoot()) {
    const auto uid = NobodyUid();
    const auto gid = NogroupGid();
    if (!uid || !gid) GTEST_SKIP() << "as root this needs the user nobody, which is missing";
    ASSERT_EQ(::chown(box.Path("tags/TAGS.TXT").c_str(), *uid, *gid), 0);
    run_spec.uid = *uid;
    run_spec.gid = *gid;
  }
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(box.Path("tags/TAGS.TXT") + ": access error\n"));
  EXPECT_EQ(box.Read("tags/TAGS.TXT"), "old\n");
  EXPECT_EQ(ListDir(box.Path("tags")), std::vector<std::string>{"TAGS.TXT"});
}

}  // namespace
}  // namespace zarpo::blackbox
