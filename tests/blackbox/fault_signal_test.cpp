// Fault family: a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, ...) arrives during a run. The run
// ends with exit status 1, its temporary files are gone and the message is
// untouched. Two fixed points make the timing deterministic: the key wait
// after "Tagline detected" (stdin is a pipe the test keeps open), and the
// copy beside a message on another filesystem, held up by strace delaying
// the fsync of that copy.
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

class DuringCrossCopy : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DuringCrossCopy, TempFilesRemovedMessageUntouched) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  if (const std::string why = box.MountTmpfs("fs", 8 * 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("fs/MSG.TXT", WorkedMessage());
  RunSpec run_spec;
  run_spec.args = {"fs/MSG.TXT", "net"};
  // The second fsync is the one of the copy beside the message (the first
  // is the work file's); hold it up long enough to be signalled there even
  // on a loaded machine. The signal takes effect once the delay is over.
  run_spec.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                  "inject=fsync:delay_enter=10000000:when=2"};
  Process p = box.Start(run_spec);
  // strace blocks fatal signals for itself; signal zarpo, its child. strace
  // forks short-lived probes of its own first, so the child is taken to be
  // zarpo only once it runs the sandbox's program.
  auto traced_zarpo = [&] { return TracedZarpo(p, box); };
  // The moment meant is the held-up fsync of the copy: a copy lies beside
  // the message and zarpo sits in fsync (the work file's fsync comes before
  // the copy exists, the directory's after the copy is renamed away).
  const std::string fsync_prefix = std::to_string(SYS_fsync) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t zarpo = 0;
  bool in_copy_fsync = false;
  while (!in_copy_fsync && std::chrono::steady_clock::now() < deadline) {
    bool copy = false;
    for (const std::string& n : ListDir(box.Path("fs"))) copy |= n != "MSG.TXT";
    if (copy) zarpo = traced_zarpo();
    in_copy_fsync = zarpo > 0 &&
                    ReadFile("/proc/" + std::to_string(zarpo) + "/syscall").value_or("").starts_with(fsync_prefix);
    if (!in_copy_fsync) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(in_copy_fsync) << "zarpo never reached the fsync of a copy beside the message";
  ::kill(zarpo, GetParam().sig);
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
