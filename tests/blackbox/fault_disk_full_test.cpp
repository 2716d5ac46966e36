// Fault family: the disk fills up, either while the work file is written in
// the current directory or while the rewritten copy is written beside a
// message on another filesystem. Small tmpfs mounts stand for the full disks
// (root only). The copy must never be taken for complete: one line naming
// the file and the reason, exit 1, the message byte for byte as it was, and
// no temporary file left in either directory.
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
    // The work file overflows while it is being written (many buffer loads).
    {"work_file_mid_copy", false, 16 * 1024, 400 * 1024},
    // The work file overflows at its final flush (the copy fits one buffer).
    {"work_file_final_flush", false, 16 * 1024, 40 * 1024},
    // The rename crosses filesystems: the copy beside the message overflows,
    // since the old message still holds its space.
    {"copy_beside_message", true, 64 * 1024, 40 * 1024},
    {"copy_beside_big_message", true, 512 * 1024, 300 * 1024},
};

class DiskFull : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFull, MessageKeptAndReported) {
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
    expected_err = "ZARPO.$$$: No space left on device\n";
  }
  box.Write(msg_dir + "/MSG.TXT", message, 0640);

  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(expected_err));
  EXPECT_TRUE(SameBytes(box.Read(msg_dir + "/MSG.TXT").value_or("<missing>"), message));
  EXPECT_EQ(ListDir(box.Path(msg_dir)), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
  EXPECT_FALSE(box.Has("small/ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The file size limit (`ulimit -f`) stops the work file like a full disk:
// a report and exit status 1, not death by SIGXFSZ with the work file left.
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
  EXPECT_EQ(Show(r.err), Show("ZARPO.$$$: File too large\n"));
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), message));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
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
