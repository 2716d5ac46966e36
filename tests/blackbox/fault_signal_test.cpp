// Fault family: a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, ...) arrives during a run. The run
// ends with exit status 1, its temporary files are gone and the message is
// untouched. Two fixed points make the timing deterministic: the key wait
// after "Tagline detected" (stdin is a pipe the test keeps open), and the
// copy beside a message on another filesystem, held by strace at the
// fsync of that copy.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct SignalCase {
  const char* name;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kSignals[] = {{"sigint", SIGINT}, {"sigterm", SIGTERM}, {"sighup", SIGHUP}};

// Every signal whose default action ends the process, from outside: the
// terminal's keys, kill, timers, limits, abort.
const SignalCase kEndingSignals[] = {
    {"sigint", SIGINT},       {"sigterm", SIGTERM},     {"sighup", SIGHUP},   {"sigquit", SIGQUIT},
    {"sigusr1", SIGUSR1},     {"sigusr2", SIGUSR2},     {"sigalrm", SIGALRM}, {"sigvtalrm", SIGVTALRM},
    {"sigprof", SIGPROF},     {"sigxcpu", SIGXCPU},     {"sigabrt", SIGABRT}, {"sigtrap", SIGTRAP},
    {"sigsys", SIGSYS},       {"sigio", SIGIO},         {"sigpwr", SIGPWR},   {"sigstkflt", SIGSTKFLT},
    {"sigrtmin", SIGRTMIN},   {"sigrtmax", SIGRTMAX},
};

class AtKeyWait : public ::testing::TestWithParam<SignalCase> {};

TEST_P(AtKeyWait, TempFilesRemovedMessageUntouched) {
  Sandbox box;
  UseWorkedTagline(box);
  const std::string message = "Hi\n... Mine\n--- Ed\n";
  box.Write("MSG.TXT", message);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.input = "";  // a pipe that stays open: the wait does not end by itself
  Process p = box.Start(run_spec);
  ASSERT_TRUE(p.WaitForOutput(kPrompt, std::chrono::seconds(60)));
  ASSERT_TRUE(box.Has("ZARPO.$$$"));  // the copy is under way
  p.Signal(GetParam().sig);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run did not end on the signal";
  EXPECT_TRUE(r->exited) << "killed by signal " << r->signal;
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(box.Read("MSG.TXT"), message);
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AtKeyWait, ::testing::ValuesIn(kEndingSignals),
                         [](const auto& i) { return std::string(i.param.name); });

class DuringCrossCopy : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DuringCrossCopy, TempFilesRemovedMessageUntouched) {
  // The second fsync is the one of the copy beside the message (the first
  // is the work file's).
  RunSpec run_spec;
  run_spec.wrapper = HoldAt("fsync", 2);
  if (run_spec.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  if (const std::string why = box.MountTmpfs("fs", 8 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("fs/MSG.TXT", WorkedMessage());
  run_spec.args = {"fs/MSG.TXT", "net"};
  Process p = box.Start(run_spec);
  const auto copy_made = [&] { return ListDir(box.Path("fs")).size() == 2; };
  ASSERT_TRUE(WaitForSyscall(p, box, SYS_fsync, std::chrono::seconds(60), copy_made))
      << "zarpo never reached the fsync of a copy beside the message";
  // The signal takes effect once the run goes on.
  p.Signal(GetParam().sig);
  ReleaseHold(p);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run did not end on the signal";
  EXPECT_EQ(r->status, 1) << r->err;
  EXPECT_TRUE(SameBytes(box.Read("fs/MSG.TXT").value_or(""), WorkedMessage()));
  EXPECT_EQ(ListDir(box.Path("fs")), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DuringCrossCopy, ::testing::ValuesIn(kSignals),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
