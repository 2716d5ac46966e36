// Fault family: power loss right after a run. Seen through strace: the new
// content is synced before it takes the message's name, the rename is the
// only step that replaces the message (it is never removed first), and the
// directory is synced after the rename so the new name survives. The copy
// beside a message on another filesystem is created exclusively under a
// fresh name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using Call = TracedCall;

// Index of the first call from `from` on that satisfies pred, or -1.
template <typename Pred>
long Find(const std::vector<Call>& calls, long from, Pred pred) {
  for (long i = std::max(from, 0L); i < static_cast<long>(calls.size()); ++i) {
    if (pred(calls[static_cast<std::size_t>(i)])) return i;
  }
  return -1;
}

struct DurableCase {
  const char* name;
  bool cross_fs;
};

void PrintTo(const DurableCase& c, std::ostream* os) { *os << c.name; }

const DurableCase kCases[] = {{"same_filesystem", false}, {"across_filesystems", true}};

class Durable : public ::testing::TestWithParam<DurableCase> {};

TEST_P(Durable, SyncedRenamedThenDirectorySynced) {
  const DurableCase& c = GetParam();
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  if (const std::string why = box.MakeDirOrTmpfs("msgs", c.cross_fs, 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("msgs/MSG.TXT", WorkedMessage());
  RunSpec run_spec;
  run_spec.args = {"msgs/MSG.TXT", "net"};
  const std::string log_path = box.Path("trace.log");
  run_spec.wrapper = {"strace", "-f", "-qq", "-o", log_path, "-e",
                  "trace=open,openat,creat,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,truncate"};
  const RunResult r = box.Run(run_spec);
  const std::string log = ReadFile(log_path).value_or("");
  if (r.status != 0 && log.find("ptrace") != std::string::npos) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or(""), WorkedExpected()));
  const std::vector<Call> calls = ParseTrace(log);
  SCOPED_TRACE(log);

  // The message is never removed or truncated by name.
  EXPECT_EQ(Find(calls, 0, [](const Call& k) {
              return (k.name.starts_with("unlink") || k.name == "truncate") && k.args.find("MSG.TXT") != std::string::npos;
            }),
            -1);

  const long work_open = Find(calls, 0, [](const Call& k) {
    return k.name.starts_with("open") && k.args.find("\"ZARPO.$$$\"") != std::string::npos &&
           k.args.find("O_CREAT") != std::string::npos;
  });
  ASSERT_GE(work_open, 0);
  EXPECT_NE(calls[static_cast<std::size_t>(work_open)].args.find("O_NOFOLLOW"), std::string::npos);
  const std::string work_fd = std::to_string(calls[static_cast<std::size_t>(work_open)].result);
  const long work_sync = Find(calls, work_open, [&](const Call& k) { return k.name == "fsync" && k.args == work_fd; });
  ASSERT_GE(work_sync, 0) << "the work file is never synced";

  // What finally takes the message's name: the work file, or the copy.
  std::string synced_fd = work_fd;
  long synced_at = work_sync;
  if (c.cross_fs) {
    const long copy_open = Find(calls, work_sync, [](const Call& k) {
      return k.name.starts_with("open") && k.args.find("msgs/") != std::string::npos &&
             k.args.find("O_CREAT") != std::string::npos;
    });
    ASSERT_GE(copy_open, 0) << "no copy made beside the message";
    EXPECT_NE(calls[static_cast<std::size_t>(copy_open)].args.find("O_EXCL"), std::string::npos);
    synced_fd = std::to_string(calls[static_cast<std::size_t>(copy_open)].result);
    synced_at = Find(calls, copy_open, [&](const Call& k) { return k.name == "fsync" && k.args == synced_fd; });
    ASSERT_GE(synced_at, 0) << "the copy is never synced";
  }
  const long rename = Find(calls, synced_at, [](const Call& k) {
    return k.name.starts_with("rename") && k.result == 0 && k.args.find("\"msgs/MSG.TXT\"") != std::string::npos;
  });
  ASSERT_GE(rename, 0) << "no successful rename over the message after the sync";

  const long dir_open = Find(calls, rename, [](const Call& k) {
    return k.name.starts_with("open") && k.args.find("\"msgs\"") != std::string::npos &&
           k.args.find("O_DIRECTORY") != std::string::npos;
  });
  ASSERT_GE(dir_open, 0) << "the message's directory is never opened after the rename";
  const std::string dir_fd = std::to_string(calls[static_cast<std::size_t>(dir_open)].result);
  EXPECT_GE(Find(calls, dir_open, [&](const Call& k) { return k.name == "fsync" && k.args == dir_fd; }), 0)
      << "the message's directory is never synced";
}

INSTANTIATE_TEST_SUITE_P(Cases, Durable, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
