// Fault family: what a run may not write. The current directory read-only
// is no matter (nothing is written there); a message on a read-only
// filesystem, in a directory of mode 0555, or of mode 0444 itself is
// refused with "<name>: access error", exit 1, untouched. Root ignores mode
// bits, so as root the directory is a read-only tmpfs, or the run is made
// as "nobody".
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

enum class How { kReadOnlyMount, kReadOnlyMountMessageInside, kModeBits };

struct ReadOnlyCase {
  const char* name;
  How how;
  bool refused;  // the message cannot be replaced, else the run completes
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

const ReadOnlyCase kCases[] = {
    {"read_only_filesystem", How::kReadOnlyMount, false},
    {"read_only_filesystem_holding_message", How::kReadOnlyMountMessageInside, true},
    {"directory_mode_0555", How::kModeBits, false},
};

class ReadOnlyCwd : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyCwd, NothingWrittenThere) {
  const ReadOnlyCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  RunSpec run_spec;
  run_spec.cwd = box.Path("cwd");
  std::string msg = box.Path("MSG.TXT");
  switch (c.how) {
    case How::kReadOnlyMount:
    case How::kReadOnlyMountMessageInside: {
      if (const std::string why = box.MountTmpfs("cwd", 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
      if (c.how == How::kReadOnlyMountMessageInside) msg = box.Path("cwd/MSG.TXT");
      WriteFile(msg, WorkedMessage());
      if (const std::string why = box.RemountReadOnly("cwd"); !why.empty()) GTEST_SKIP() << why;
      break;
    }
    case How::kModeBits: {
      box.MakeDir("cwd", 0555);
      msg = box.MakeDir("msgs", 0777) + "/MSG.TXT";
      WriteFile(msg, WorkedMessage(), 0666);
      if (const std::string why = RunAsNobodyWhenRoot(run_spec); !why.empty()) GTEST_SKIP() << why;
      break;
    }
  }
  run_spec.args = {msg, "net"};

  const std::vector<std::string> cwd_before = ListDir(box.Path("cwd"));
  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.refused ? 1 : 0);
  EXPECT_EQ(Show(r.err), Show(c.refused ? msg + ": access error\n" : ""));
  EXPECT_TRUE(SameBytes(ReadFile(msg).value_or("<missing>"), c.refused ? WorkedMessage() : WorkedExpected()));
  EXPECT_EQ(ListDir(box.Path("cwd")), cwd_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyCwd, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The message's own directory is read-only (mode 0555, the run made as
// nobody when we are root): the work file is complete, but it cannot take
// the message's name. The message stays, the work file goes.
TEST(ReadOnlyMessageDirectory, RenameRefused) {
  Sandbox box;
  UseWorkedTagline(box);
  RunSpec run_spec;
  if (const std::string why = RunAsNobodyWhenRoot(run_spec); !why.empty()) GTEST_SKIP() << why;
  box.MakeDir("cwd", 0777);
  box.MakeDir("msgs", 0755);
  box.Write("msgs/MSG.TXT", WorkedMessage(), 0666);
  ::chmod(box.Path("msgs").c_str(), 0555);
  run_spec.cwd = box.Path("cwd");
  run_spec.args = {"../msgs/MSG.TXT", "net"};
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show("../msgs/MSG.TXT: access error\n"));
  EXPECT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or("<missing>"), WorkedMessage()));
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_EQ(ListDir(box.Path("cwd")), (std::vector<std::string>{}));
}

// A message its user made read-only (mode 0444, not root) is not replaced
// behind their back, as a tagline file is not.
TEST(ReadOnlyMessage, Refused) {
  Sandbox box;
  UseWorkedTagline(box);
  RunSpec run_spec;
  if (const std::string why = RunAsNobodyWhenRoot(run_spec); !why.empty()) GTEST_SKIP() << why;
  box.MakeDir("msgs", 0777);
  box.Write("msgs/MSG.TXT", WorkedMessage(), 0444);
  if (run_spec.uid) {
    ASSERT_EQ(::chown(box.Path("msgs/MSG.TXT").c_str(), *run_spec.uid, *run_spec.gid), 0);
  }
  run_spec.args = {"msgs/MSG.TXT", "net"};
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show("msgs/MSG.TXT: access error\n"));
  EXPECT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or("<missing>"), WorkedMessage()));
  EXPECT_EQ(Lstat(box.Path("msgs/MSG.TXT")).st_mode & 07777, 0444u);
  EXPECT_EQ(ListDir(box.Path("msgs")), (std::vector<std::string>{"MSG.TXT"}));
}

}  // namespace
}  // namespace zarpo::blackbox
