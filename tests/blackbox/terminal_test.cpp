// The key wait after "Tagline detected" when the run has a controlling
// terminal (a pseudo-terminal the test holds): the key is read from the
// terminal without echo and without waiting for a line, a key that sends a
// sequence is taken whole, and the terminal's settings come back afterwards,
// also when a signal ends the wait.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// A run that stops at the key wait: the message already holds a tagline.
// With terminal, on a pseudo terminal of its own.
RunSpec TaggedMessageRun(const Sandbox& box, bool terminal) {
  UseWorkedTagline(box);
  box.Write("MSG.TXT", kTagged);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.terminal = terminal;
  return run_spec;
}

// Waits until the terminal is out of canonical mode (the program waits for
// its key then); false on timeout.
bool WaitForRawMode(int tty, struct termios& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::tcgetattr(tty, &seen) == 0 && (seen.c_lflag & ICANON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string Drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

struct KeyCase {
  const char* name;
  std::string key;
  // Sent after a pause, as a terminal on a slow line may split a sequence
  // (after "Esc [": a lone Esc cannot be told from the start of a key).
  std::string key_rest = {};
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeys[] = {
    {"letter", "x"},
    {"enter", "\r"},
    {"cursor_up", "\x1b[A"},
    {"function_key", "\x1b[15~"},
    {"function_key_split", "\x1b[1", "5~"},
};

class TerminalKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKey, ReadWithoutEchoSettingsRestored) {
  Sandbox box;
  RunSpec run_spec = TaggedMessageRun(box, true);
  Process p = box.Start(run_spec);
  const int tty = p.TerminalSlave();
  ASSERT_GE(tty, 0);
  const struct termios before = p.TerminalAtStart();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);

  ASSERT_TRUE(p.WaitForOutput(kPrompt, std::chrono::seconds(60)));
  struct termios during {};
  ASSERT_TRUE(WaitForRawMode(tty, during)) << "the terminal never left line mode";
  EXPECT_FALSE(during.c_lflag & ECHO);
  // Still waiting: the key has not come yet.
  EXPECT_FALSE(p.WaitFor(std::chrono::milliseconds(50)).has_value());

  const std::string& key = GetParam().key;
  ASSERT_EQ(::write(p.TerminalMaster(), key.data(), key.size()), static_cast<ssize_t>(key.size()));
  if (const std::string& rest = GetParam().key_rest; !rest.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(p.TerminalMaster(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  }
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the key did not end the wait";
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(box.Read("MSG.TXT"), kTagged);

  struct termios after {};
  ASSERT_EQ(::tcgetattr(tty, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  // Nothing echoed, nothing of the key left for whoever reads next.
  EXPECT_EQ(Show(Drain(p.TerminalMaster())), Show(""));
  int pending = -1;
  ASSERT_EQ(::ioctl(tty, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKey, ::testing::ValuesIn(kKeys),
                         [](const auto& i) { return std::string(i.param.name); });

// Without a terminal, standard input at its end: the wait ends at once.
TEST(TerminalKey, NoTerminalClosedInputGoesOn) {
  Sandbox box;
  RunSpec run_spec = TaggedMessageRun(box, false);
  Process p = box.Start(run_spec);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the wait hangs on /dev/null";
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, kPrompt);
}

class TerminalSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminalSignal, SettingsRestoredTempFilesRemoved) {
  const int sig = GetParam();
  // A fault of the program (sent here with kill, as the fault itself cannot
  // be made to order) dies by the signal after the cleanup, as it would
  // have without it; every other ending signal exits with status 1.
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  Sandbox box;
  RunSpec run_spec = TaggedMessageRun(box, true);
  // AddressSanitizer's own handlers would report a fault and exit 1; the
  // disposition zarpo passes the signal on to is to be the default one.
  const char* asan = std::getenv("ASAN_OPTIONS");
  run_spec.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                                 ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
  Process p = box.Start(run_spec);
  const int tty = p.TerminalSlave();
  ASSERT_GE(tty, 0);
  const struct termios before = p.TerminalAtStart();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(p.WaitForOutput(kPrompt, std::chrono::seconds(60)));
  struct termios during {};
  ASSERT_TRUE(WaitForRawMode(tty, during));
  p.Signal(sig);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r);
  if (fault) {
    EXPECT_FALSE(r->exited) << "exit status " << r->status << ": " << r->err;
    EXPECT_EQ(r->signal, sig);
  } else {
    EXPECT_TRUE(r->exited);
    EXPECT_EQ(r->status, 1);
  }
  struct termios after {};
  ASSERT_EQ(::tcgetattr(tty, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(box.Read("MSG.TXT"), kTagged);
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGSEGV,
                                           SIGBUS, SIGFPE, SIGILL),
                         [](const auto& i) { return std::string(sigabbrev_np(i.param)); });

}  // namespace
}  // namespace zarpo::blackbox
