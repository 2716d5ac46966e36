// Fault family: the disk fills up while the rewritten copy is written beside
// the message. Small tmpfs mounts stand for the full disks (root only). The
// copy must never be taken for complete: one line naming the file and the
// reason, exit 1, the message byte for byte as it was, and no temporary
// file left. A full current directory is no matter: nothing goes there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// A message of about `size` bytes in lines of 60 characters, its tear line
// last, so the whole copy is written before the tagline block.
std::string BigMessage(std::size_t size) {
  std::string m;
  for (std::size_t i = 0; m.size() < size; ++i) {
    m += "Line " + std::to_string(i) + " of a long message, written out to fill the disk.\r\n";
  }
  return m + "--- Ed\r\n";
}

struct DiskCase {
  const char* name;
  bool message_on_small_fs;   // else the current directory is the small one
  std::uint64_t fs_size;      // bytes of the small tmpfs
  std::size_t message_size;   // bytes of the message
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const DiskCase kCases[] = {
    // A full current directory, with a message that would not fit there.
    {"full_current_directory_big_message", false, 16 * 1024, 400 * 1024},
    {"full_current_directory", false, 16 * 1024, 40 * 1024},
    // The copy beside the message overflows, since the old message still
    // holds its space: at its final flush, or while it is being written.
    {"copy_beside_message", true, 64 * 1024, 40 * 1024},
    {"copy_beside_big_message", true, 512 * 1024, 300 * 1024},
};

class DiskFull : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFull, MessageKeptAndReportedWhereItLies) {
  const DiskCase& c = GetParam();
  Sandbox box;
  if (const std::string why = box.MountTmpfs("small", c.fs_size); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  const std::string message = BigMessage(c.message_size);
  RunSpec run_spec;
  std::string msg_dir, expected_err;
  if (c.message_on_small_fs) {
    msg_dir = "small";
    run_spec.args = {"small/MSG.TXT", "net"};
    expected_err = "small/MSG.TXT: No space left on device\n";
  } else {
    msg_dir = "msgs";
    box.MakeDir("msgs");
    run_spec.cwd = box.Path("small");
    run_spec.args = {box.Path("msgs/MSG.TXT"), "net"};
  }
  box.Write(msg_dir + "/MSG.TXT", message, 0640);

  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.message_on_small_fs ? 1 : 0);
  EXPECT_EQ(Show(r.err), Show(expected_err));
  const std::string now = box.Read(msg_dir + "/MSG.TXT").value_or("<missing>");
  if (c.message_on_small_fs) {
    EXPECT_TRUE(SameBytes(now, message));
  } else {
    EXPECT_TRUE(now.ends_with("... them to build first.\r\n--- Ed\r\n")) << Show(now.substr(now.size() - 60));
  }
  EXPECT_EQ(ListDir(box.Path(msg_dir)), (std::vector<std::string>{"MSG.TXT"}));
  if (!c.message_on_small_fs) {
    EXPECT_EQ(ListDir(box.Path("small")), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The file size limit (`ulimit -f`) stops the copy like a full disk: a
// report and exit status 1, not death by SIGXFSZ.
TEST(DiskFull, FileSizeLimit) {
  Sandbox box;
  UseWorkedTagline(box);
  const std::string message = BigMessage(300 * 1024);
  box.Write("MSG.TXT", message);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.max_file_size = 100 * 1024;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show("MSG.TXT: File too large\n"));
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), message));
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
}

// The same disk with room to spare: the run completes, so the failures above
// come from the full disk and nothing else.
TEST(DiskFull, RoomyDiskCompletes) {
  for (const bool message_on_small_fs : {false, true}) {
    SCOPED_TRACE(message_on_small_fs ? "message on the tmpfs" : "current directory on the tmpfs");
    Sandbox box;
    if (const std::string why = box.MountTmpfs("small", 4 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
    UseWorkedTagline(box);
    const std::string message = BigMessage(400 * 1024);
    const std::string msg = message_on_small_fs ? box.Path("small/MSG.TXT") : box.Path("MSG.TXT");
    WriteFile(msg, message);
    RunSpec run_spec;
    run_spec.args = {msg, "net"};
    if (!message_on_small_fs) run_spec.cwd = box.Path("small");
    const RunResult r = box.Run(run_spec);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string tail = "\r\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of\r\n"
                             "... them to build first.\r\n--- Ed\r\n";
    EXPECT_TRUE(SameBytes(ReadFile(msg).value_or(""), message.substr(0, message.size() - 8) + tail));
    EXPECT_EQ(ListDir(box.Path("small")),
              message_on_small_fs ? std::vector<std::string>{"MSG.TXT"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zarpo::blackbox
