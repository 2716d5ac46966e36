// The process: the fatal path, the system's error texts, the program's
// path, the current directory and the cleanup that a fatal signal runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace zarpo::platform {

void Fail(std::string text) { throw Fatal{std::move(text)}; }

std::string ErrorText(int err) {
  switch (err) {
    case 0: return "no error";
    case kNotRegularFile: return "not a regular file";
    case kKeepsChanging: return "keeps changing";
    case ENOENT: return "no entity";
    case ENOTDIR: return "not a directory";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EACCES:
    case EPERM:
    case EROFS: return "access error";
    case EBADF: return "bad file handle";
    case ENOMEM: return "no memory";
    case EEXIST: return "file exists";
    case E2BIG: return "too big";
    case ENOEXEC: return "can't execute";
    case EDOM: return "domain error";
    case ERANGE: return "range error";
    default: return std::strerror(err);
  }
}

std::string SystemErrorLine(std::string_view name, int err) {
  std::string line = Printable(name);
  line += ": ";
  line += ErrorText(err);
  line += '\n';
  return line;
}

namespace {
std::string g_warnings;
}  // namespace

void NoteWarning(std::string line) { g_warnings += line; }

std::string TakeWarnings() { return std::exchange(g_warnings, {}); }

std::string ProgramPath(const char* argv0) {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

void OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number, which is this one.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// Signal cleanup. Everything the handler touches is static and fixed-size;
// a path too long for its slot is not registered (it is then left behind
// by a signal, never mistaken for another file).

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kResetMax = 256;

struct TempEntry {
  char path[kPathMax];
  bool check;  // remove only while path names the file dev/ino
  dev_t dev;
  ino_t ino;
  volatile std::sig_atomic_t live;
};
TempEntry g_temps[1];

struct TerminalEntry {
  int fd;
  struct termios saved;
  char reset[kResetMax];
  std::size_t reset_len;
  volatile std::sig_atomic_t live;
};
TerminalEntry g_terminal;

// Signals that end the process by default and come from outside: kill, the
// terminal's keys, timers, resource limits, abort. SIGPIPE and SIGXFSZ are
// left out: they are ignored.
constexpr int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM,
    SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Faults of the program itself: after the cleanup it dies by them anyway.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_fault_before[std::size(kFaultSignals)];

// The ending signals, the real-time ones included (the C library keeps a
// few of those for itself; sigaction refuses them, which does no harm).
sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void RemoveTempFilesNow() {
  for (auto& t : g_temps) {
    if (t.live == 0) continue;
    struct stat st {};
    if (t.check && (::fstatat(AT_FDCWD, t.path, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != t.dev ||
                    st.st_ino != t.ino)) {
      continue;  // the name is no longer ours
    }
    ::unlink(t.path);
  }
}

extern "C" void OnFatalSignal(int) {
  RestoreTerminal();
  RemoveTempFilesNow();
  ::_exit(1);
}

extern "C" void OnFaultSignal(int sig, siginfo_t* info, void*) {
  RestoreTerminal();
  RemoveTempFilesNow();
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] == sig) ::sigaction(sig, &g_fault_before[i], nullptr);
  }
  // A real fault happens again when the handler returns, now under the
  // disposition from before; one sent with kill must be sent again. It
  // stays pending until the handler returns.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void InstallSignalCleanup() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigfillset(&sa.sa_mask);
  const sigset_t ending = EndingSet();
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sigismember(&ending, sig) == 1) ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction fault {};
  fault.sa_sigaction = OnFaultSignal;
  fault.sa_flags = SA_SIGINFO;
  sigfillset(&fault.sa_mask);
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    ::sigaction(kFaultSignals[i], &fault, &g_fault_before[i]);
  }
  // Past the file size limit a write is to fail with EFBIG and be reported
  // like a full disk, not to kill the run with the work file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  // Likewise a prompt written to a pipe nobody reads any more must not kill
  // the run halfway; the write just fails.
  ::signal(SIGPIPE, SIG_IGN);
}

// The one way the rest of this file keeps the handler from seeing a slot
// half written, too.
FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t block = EndingSet();
  ::sigprocmask(SIG_BLOCK, &block, &old_);
}

namespace {
// Set once the run has done its work: nothing lets the signals in again.
volatile std::sig_atomic_t g_held_to_exit = 0;
}  // namespace

FatalSignalsHeld::~FatalSignalsHeld() {
  if (g_held_to_exit != 0) return;
  ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void HoldFatalSignalsToExit() {
  const sigset_t block = EndingSet();
  ::sigprocmask(SIG_BLOCK, &block, nullptr);
  g_held_to_exit = 1;
}

void RegisterTempFile(TempSlot slot, const std::string& path, int fd) {
  struct stat st {};
  const bool check = fd >= 0 && ::fstat(fd, &st) == 0;
  const FatalSignalsHeld held;
  TempEntry& t = g_temps[static_cast<int>(slot)];
  t.live = 0;
  if (path.size() + 1 > kPathMax) return;
  std::memcpy(t.path, path.c_str(), path.size() + 1);
  t.check = check;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  t.live = 1;
}

void UnregisterTempFile(TempSlot slot) {
  const FatalSignalsHeld held;
  g_temps[static_cast<int>(slot)].live = 0;
}

void RegisterTerminal(int fd, const void* saved_termios, std::string_view reset) {
  const FatalSignalsHeld held;
  g_terminal.fd = fd;
  std::memcpy(&g_terminal.saved, saved_termios, sizeof(struct termios));
  g_terminal.reset_len = std::min(reset.size(), kResetMax);
  // An empty reset may come with a null data pointer, which memcpy must
  // not be given even for no bytes.
  if (g_terminal.reset_len > 0) std::memcpy(g_terminal.reset, reset.data(), g_terminal.reset_len);
  g_terminal.live = 1;
}

// Only async-signal-safe calls (sigprocmask, write, tcsetattr): the signal
// handlers come through here as well. Held, a signal cannot restore the
// terminal a second time half way through.
void RestoreTerminal() {
  const FatalSignalsHeld held;
  if (g_terminal.live == 0) return;
  if (g_terminal.reset_len > 0) {
    [[maybe_unused]] ssize_t n = ::write(g_terminal.fd, g_terminal.reset, g_terminal.reset_len);
  }
  ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
  g_terminal.live = 0;
}

}  // namespace zarpo::platform
