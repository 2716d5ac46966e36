// Fault family: a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, ...) arrives during a run. The run
// ends with exit status 1, its temporary files are gone and the message is
// untouched. Two fixed points make the timing deterministic: the key wait
// after "Tagline detected" (stdin is a pipe the test keeps open), and the
// copy beside a message on another filesystem, held by strace at the
// fsync of that copy. Once the file is replaced, though, the run has done
// its work: a signal from then on changes nothing, and it ends with 0.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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
  EXPECT_FALSE(box.Has("ZARPO.$$$"));  // a tagged message is not rewritten at all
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

class DuringCopySync : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DuringCopySync, NothingLeftMessageUntouched) {
  // The first fsync is the one of the complete copy beside the message.
  RunSpec run_spec;
  run_spec.wrapper = HoldAt("fsync", 1);
  if (run_spec.wrapper.empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  box.MakeDir("fs");
  UseWorkedTagline(box);
  box.Write("fs/MSG.TXT", WorkedMessage());
  run_spec.args = {"fs/MSG.TXT", "net"};
  Process p = box.Start(run_spec);
  ASSERT_TRUE(WaitForSyscall(p, box, SYS_fsync, std::chrono::seconds(60)))
      << "zarpo never reached the fsync of its copy";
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

INSTANTIATE_TEST_SUITE_P(Cases, DuringCopySync, ::testing::ValuesIn(kSignals),
                         [](const auto& i) { return std::string(i.param.name); });

// The steps after the file took the new copy's place, for the message and
// for --add: a signal sent while the run is held there waits, and the run
// ends as a completed one.
const HeldStep kCommitSteps[] = {
    {"message_after_exchange", false, "renameat2", SYS_renameat2, 1, true},
    {"message_old_name_removed", false, "unlink", SYS_unlink, 1, false},
    {"message_directory_sync", false, "fsync", SYS_fsync, 2, false},
    {"add_after_exchange", true, "renameat2", SYS_renameat2, 1, true},
    {"add_old_name_removed", true, "unlink", SYS_unlink, 1, false},
    {"add_directory_sync", true, "fsync", SYS_fsync, 2, false},
};

class AfterReplacement : public ::testing::TestWithParam<std::tuple<HeldStep, SignalCase>> {};

TEST_P(AfterReplacement, RunCompletes) {
  const auto& [step, signal] = GetParam();
  if (HoldAt(step.call).empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  const std::string dir = box.MakeDir("files");
  const ReplacedFile f = SetUpReplacedFile(box, step.add);
  Process p = StartHeld(box, step, f);
  ASSERT_FALSE(HasFailure());
  p.Signal(signal.sig);
  ReleaseHold(p);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run hangs";
  EXPECT_TRUE(r->exited) << "killed by signal " << r->signal;
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(Show(r->err), Show(""));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), f.new_bytes));
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{step.add ? "TAGS.TXT" : "MSG.TXT"});
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterReplacement,
                         ::testing::Combine(::testing::ValuesIn(kCommitSteps), ::testing::ValuesIn(kSignals)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
}  // namespace zarpo::blackbox
