// Fault family: something other than a plain file, or the message itself,
// already stands under the work file's name "ZARPO.$$$". The run must refuse
// with one clear line and exit 1 before anything is written, leave whatever
// stands there alone, and never touch the message. It must not hang.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct WorkCase {
  const char* name;
  // Puts something at ZARPO.$$$ (and returns "" or a reason to skip).
  std::function<std::string(const Sandbox&)> plant;
  const char* message_arg;
  std::string err;
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

const std::string kMessage = "Hello\r\n--- Ed\r\nOrigin\r\n";
const std::string kVictim = "someone else's file\n";

const WorkCase kCases[] = {
    {"symlink_to_file",
     [](const Sandbox& b) {
       b.Write("victim.txt", kVictim);
       return ::symlink("victim.txt", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"symlink_to_message",
     [](const Sandbox& b) { return ::symlink("MSG.TXT", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed"; },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"dangling_symlink",
     [](const Sandbox& b) {
       return ::symlink("created-through-link", b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "symlink failed";
     },
     "MSG.TXT", "ZARPO.$$$: Too many levels of symbolic links\n"},
    {"directory",
     [](const Sandbox& b) {
       b.MakeDir("ZARPO.$$$");
       return "";
     },
     "MSG.TXT", "ZARPO.$$$: Is a directory\n"},
    // A FIFO nobody reads would block the open for ever.
    {"fifo",
     [](const Sandbox& b) { return ::mkfifo(b.Path("ZARPO.$$$").c_str(), 0644) == 0 ? "" : "mkfifo failed"; },
     "MSG.TXT", "ZARPO.$$$: not a regular file\n"},
    // A device node would take the copy and then be renamed over the message.
    {"device_node",
     [](const Sandbox& b) -> std::string {
       if (!IsRoot()) return "making a device node needs root";
       return ::mknod(b.Path("ZARPO.$$$").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : "mknod refused";
     },
     "MSG.TXT", "ZARPO.$$$: not a regular file\n"},
    // Emptying the work file must never empty the message.
    {"hard_link_to_message",
     [](const Sandbox& b) {
       return ::link(b.Path("MSG.TXT").c_str(), b.Path("ZARPO.$$$").c_str()) == 0 ? "" : "link failed";
     },
     "MSG.TXT", "ZARPO.$$$: is the message file itself\n"},
    {"message_named_like_work_file",
     [](const Sandbox& b) {
       b.Write("ZARPO.$$$", kMessage);
       return "";
     },
     "ZARPO.$$$", "ZARPO.$$$: is the message file itself\n"},
};

class WorkFile : public ::testing::TestWithParam<WorkCase> {};

TEST_P(WorkFile, RefusedBeforeAnythingIsWritten) {
  const WorkCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", kMessage);
  if (const std::string why = c.plant(box); !why.empty()) GTEST_SKIP() << why;
  const struct stat before = Lstat(box.Path("ZARPO.$$$"));

  RunSpec run_spec;
  run_spec.args = {c.message_arg, "net"};
  Process p = box.Start(run_spec);
  // Bounded wait: a hanging run is a failure, not a stuck suite.
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";
  const RunResult& r = *ended;

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(c.err));
  EXPECT_EQ(box.Read(c.message_arg), kMessage);
  EXPECT_EQ(box.Read("MSG.TXT"), kMessage);
  EXPECT_EQ(box.Read("victim.txt").value_or(kVictim), kVictim);
  EXPECT_FALSE(box.Has("created-through-link"));
  const struct stat after = Lstat(box.Path("ZARPO.$$$"));
  EXPECT_EQ(after.st_ino, before.st_ino) << "what stood at ZARPO.$$$ was replaced or removed";
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkFile, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
