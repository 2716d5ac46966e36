/*
 * Runs a program in a throwaway directory and reports how it ended, what it printed and its peak
 * memory. A Sandbox makes the directory and copies the binary into it; Start turns a RunSpec into
 * pipes, a fork and an exec, and hands back a Process that owns the child and the parent's
 * descriptors. Pump does the reading of the child's output for WaitForOutput, WaitFor and Wait, so
 * text gathers in one result across calls. Holding a run goes in the order HoldAt, Start,
 * WaitForSyscall, ReleaseHold, Wait. Failed set-up throws through Die, while needs such as root,
 * strace or a locale are reported back so that the caller can skip.
 */
#include "blackbox/harness.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarpo::blackbox {
namespace {

// Reads errno itself, so it has to come before any other call that may change errno.
[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Resetting fd to -1 makes a second call harmless; otherwise it could close an unrelated
// descriptor that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Finds a program in the usual directories (the child's PATH is ours).
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  // The bare name makes the later execve look in the child's current directory, so a missing
  // program normally shows as exit status 127.
  return name;
}

// With --error-exitcode=99 a memory error replaces the program's own exit status, so tests that
// check the status notice it; -q keeps Valgrind's banner out of standard error.
std::vector<std::string> ValgrindCommand() {
  return {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
          "--track-fds=no"};
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[1 << 16];
  // Reads until end of file instead of asking for the size first, because files under /proc, which
  // the hold functions read through here, report a size of 0.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // What was read so far is dropped, so a read error can't pass for a shorter file.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// Rewrites an existing file in place. The mode passed to open is reduced by the umask and ignored
// for a file that already exists, so fchmod sets it exactly at the end.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Die("create " + path);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A write may take only part of the bytes; the loop goes on from where it stopped.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("write " + path);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st = {};
  return st;
}

std::string ModeName(mode_t mode) {
  std::string s = "mode_";
  // Takes four octal digits from the top, so 0100640 gives 0, 6, 4, 0 and "mode_0640"; the file
  // type bits above them fall away.
  for (int shift = 9; shift >= 0; shift -= 3) s += static_cast<char>('0' + ((mode >> shift) & 7));
  return s;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that can't be opened gives an empty list, not an exception. Directory order is
  // unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& path) {
  // Tests leave directories read-only or locked; open them up first so that
  // a run without root can remove everything.
  std::error_code ec;
  // symlink_status doesn't follow links, so a link to a directory is neither opened up by chmod
  // nor entered; remove_all then removes the link and leaves its target alone.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    ::chmod(path.c_str(), 0755);
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) RemoveTree(e.path().string());
    }
  }
  std::filesystem::remove_all(path, ec);
}

std::string Fixture(const std::string& relative) {
  const std::string path = std::string(ZARPO_TEST_DATA) + "/" + relative;
  std::optional<std::string> data = ReadFile(path);
  // ADD_FAILURE doesn't stop the test, which goes on with empty text.
  if (!data) {
    ADD_FAILURE() << "missing fixture " << path;
    return {};
  }
  return *data;
}

std::string Crlf(std::string_view lf_text) { return zarpo::testing::Crlf(lf_text); }

std::string Show(std::string_view bytes) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up don't turn negative and break the comparisons and the
  // index into hex.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\x";
          // High half first: 0x1B gives hex[1] and hex[11], shown as \x1b.
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Ends as the length of the common start; when one text is the beginning of the other, that is
  // the shorter one's size.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // The excerpt starts 40 bytes before the difference and holds at most 120: a difference at 100
  // shows offsets 60 to 179, one at 10 starts at 0.
  const std::size_t from = at > 40 ? at - 40 : 0;
  auto around = [&](std::string_view s) { return Show(s.substr(std::min(from, s.size()), 120)); };
  return ::testing::AssertionFailure() << "bytes differ at offset " << at << " (sizes " << actual.size() << " vs "
                                       << expected.size() << ")\n  actual   from " << from << ": "
                                       << around(actual) << "\n  expected from " << from << ": "
                                       << around(expected);
}

void UseWorkedTagline(const Sandbox& box) {
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", Fixture("golden/ideas.tags"));
}

std::string WorkedMessage() { return Fixture("golden/worked.in"); }
std::string WorkedExpected() { return Fixture("golden/worked.expected"); }

ReplacedFile SetUpReplacedFile(const Sandbox& box, bool add) {
  UseWorkedTagline(box);
  ReplacedFile f;
  if (add) {
    f.path = box.Path("files/TAGS.TXT");
    // Replaces the ZARPO.INI that UseWorkedTagline has just written, so this has to come after it.
    box.Write("ZARPO.INI", "default " + f.path + "\n");
    f.old_bytes = "First\n";
    f.new_bytes = "First\nSecond\n";
    f.args = {"--add", "default", "Second"};
    f.name = f.path;
  } else {
    f.path = box.Path("files/MSG.TXT");
    f.old_bytes = WorkedMessage();
    f.new_bytes = WorkedExpected();
    f.args = {"files/MSG.TXT", "net"};
    // Relative, as it is passed in args, while the tagline file is named by the absolute path in
    // ZARPO.INI. It resolves because a run starts in the sandbox directory by default.
    f.name = "files/MSG.TXT";
  }
  // WriteFile creates no directories, so this throws unless "files" is there already.
  WriteFile(f.path, f.old_bytes);
  return f;
}

// GoogleTest finds this by its name and prints the step's name instead of the raw bytes of the
// struct.
void PrintTo(const HeldStep& step, std::ostream* os) { *os << step.name; }

Process StartHeld(const Sandbox& box, const HeldStep& step, const ReplacedFile& f) {
  RunSpec run_spec;
  run_spec.wrapper = HoldAt(step.call, step.when, step.on_exit);
  run_spec.args = f.args;
  Process p = box.Start(run_spec);
  // A non-fatal check, so the caller gets the Process even when the hold was missed, and its
  // destructor still ends the child.
  EXPECT_TRUE(WaitForSyscall(p, box, step.number, std::chrono::seconds(60)))
      << "the run never reached " << step.call << " #" << step.when;
  return p;
}

std::string UseLocale(RunSpec& run_spec, const std::string& locale, const std::string& locales_dir) {
  if (locale != kUtf8Locale) {
    if (!Exists(locales_dir + "/" + locale + "/LC_CTYPE")) {
      return "locale " + locale + " was not generated in " + locales_dir + " (see the test_locales output)";
    }
    run_spec.env["LOCPATH"] = locales_dir;
  }
  // LANG decides because Start builds the environment afresh: an LC_ALL set for the test process
  // doesn't reach the child.
  run_spec.env["LANG"] = locale;
  return "";
}

bool IsRoot() { return ::geteuid() == 0; }

std::optional<uid_t> NobodyUid() {
  const struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return pw->pw_uid;
}

std::optional<gid_t> NogroupGid() {
  // The group's name differs between Linux distributions; the first one found is used.
  for (const char* name : {"nogroup", "nobody"}) {
    const struct group* gr = ::getgrnam(name);
    if (gr != nullptr) return gr->gr_gid;
  }
  return std::nullopt;
}

std::string RunAsNobodyWhenRoot(RunSpec& run_spec) {
  if (!IsRoot()) return "";
  const auto uid = NobodyUid();
  const auto gid = NogroupGid();
  if (!uid || !gid) return "as root this needs the user nobody and the group nogroup, which are missing";
  // groups isn't touched; left empty, it makes the child give up root's supplementary groups as
  // well.
  run_spec.uid = *uid;
  run_spec.gid = *gid;
  return "";
}

bool UnderValgrind() {
  const char* v = std::getenv("ZARPO_VALGRIND");
  // Unset, empty and "0" mean off; any other value means on.
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

bool PeakMemoryIsMeasured() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return !UnderValgrind();
#endif
}

// ---------------------------------------------------------------------------

Process::Process(Process&& o) noexcept { *this = std::move(o); }

// The source is left with -1 everywhere, so its destructor neither kills the child nor closes
// descriptors that now belong here. The move constructor uses this too, starting from the members'
// default values.
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    pty_master_ = std::exchange(o.pty_master_, -1);
    pty_slave_ = std::exchange(o.pty_slave_, -1);
    pty_start_ = o.pty_start_;
    result_ = std::move(o.result_);
  }
  return *this;
}

Process::~Process() {
  // Wait sets pid_ to -1 after reaping, so a number the system may have given to another process
  // is never signalled here. The waitpid after the kill leaves no zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
  CloseFd(pty_master_);
  CloseFd(pty_slave_);
}

void Process::WriteInput(std::string_view bytes) {
  while (!bytes.empty() && in_ >= 0) {
    // Relies on SIGPIPE being ignored, as the Sandbox constructor arranges: writing to a pipe
    // without a reader then fails with EPIPE and ends the loop, and the remaining bytes are
    // dropped.
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::CloseInput() { CloseFd(in_); }

// One round of reading whatever the child has written; waits at most
// timeout_ms for something to arrive.
void Process::Pump(int timeout_ms) {
  struct pollfd fds[2];
  nfds_t n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  // Without this, poll would have nothing to watch and would just sleep for the whole timeout.
  if (n == 0) return;
  const int r = ::poll(fds, n, timeout_ms);
  if (r <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    // A closed pipe may report only POLLHUP, so any event leads to a read, which then returns 0
    // and marks the end.
    if (fds[i].revents == 0) continue;
    char buf[1 << 16];
    const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    const bool is_out = fds[i].fd == out_;
    // End of file and a read error both close the stream; the resulting -1 is what ends the loops
    // in Wait, WaitFor and WaitForOutput.
    if (got <= 0) {
      CloseFd(is_out ? out_ : err_);
    } else {
      (is_out ? result_.out : result_.err).append(buf, static_cast<std::size_t>(got));
    }
  }
}

bool Process::WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches all output gathered so far, so text that came before this call counts, as does a
  // needle split over two reads. It is checked before the end of the stream, so a needle in the
  // very last bytes is still found.
  while (result_.out.find(needle) == std::string::npos) {
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Waits in slices of at most 100 ms: with 250 ms left it waits up to 100, with 30 left up to
    // 30. Pump reads standard error too, so a child that writes much there doesn't block
    // meanwhile.
    Pump(static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  return true;
}

void Process::Signal(int sig) {
  // The guard matters: kill with -1 would signal every process the test is allowed to signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<RunResult> Process::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_ >= 0 || err_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Output read so far stays in result_, so a later Wait or WaitFor carries on from here.
    if (left.count() <= 0) return std::nullopt;
    Pump(static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  return Wait();
}

// Both streams are drained before reaping, since a child blocked on a full pipe would never exit.
// A child that reads to the end of its input needs CloseInput first, because in_ is closed here
// only after the exit. A second call returns the same result.
RunResult Process::Wait() {
  while (out_ >= 0 || err_ >= 0) Pump(1000);
  if (pid_ > 0) {
    int st = 0;
    struct rusage usage {};
    // wait4 rather than waitpid, because it also gives the resource usage of this one child.
    while (::wait4(pid_, &st, 0, &usage) < 0 && errno == EINTR) {
    }
    result_.max_rss_kib = usage.ru_maxrss;
    pid_ = -1;
    result_.exited = WIFEXITED(st);
    // An exit with 3 gives exited true, status 3, signal 0; a death by SIGKILL gives exited false,
    // status -1, signal 9.
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    result_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
  CloseFd(in_);
  return result_;
}

// ---------------------------------------------------------------------------

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarpo-bb.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
  char real[PATH_MAX];
  // HeldZarpo compares Program() with the resolved path under /proc, so a temporary directory
  // reached through a link would never match without this.
  if (::realpath(pattern.c_str(), real) == nullptr) Die("realpath");
  dir_ = real;
  // A child that stops reading its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  ::chmod(dir_.c_str(), 0755);
  // Copied, not symlinked: /proc would show a symlink's target as the running program, and
  // HeldZarpo would not recognise it.
  std::optional<std::string> binary = ReadFile(ZARPO_BINARY);
  if (!binary) Die(std::string("read ") + ZARPO_BINARY);
  WriteFile(Program(), *binary, 0755);
}

Sandbox::~Sandbox() {
  // Newest first, so that a mount inside another goes before the outer one. MNT_DETACH works even
  // while something still uses the mount, and all this comes before RemoveTree because a mount
  // point can't be removed.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  RemoveTree(dir_);
}

void Sandbox::Write(const std::string& relative, std::string_view bytes, mode_t mode) const {
  WriteFile(Path(relative), bytes, mode);
}

std::optional<std::string> Sandbox::Read(const std::string& relative) const { return ReadFile(Path(relative)); }

std::string Sandbox::MakeDir(const std::string& relative, mode_t mode) const {
  const std::string p = Path(relative);
  // An existing directory is accepted, and the chmod gives it the exact mode whatever the umask.
  // Parent directories are not created.
  if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) Die("mkdir " + p);
  ::chmod(p.c_str(), mode);
  return p;
}

std::string Sandbox::MakeDirOrTmpfs(const std::string& relative, bool on_tmpfs, std::uint64_t tmpfs_size) {
  if (on_tmpfs) return MountTmpfs(relative, tmpfs_size);
  MakeDir(relative);
  return "";
}

std::string Sandbox::MountTmpfs(const std::string& relative, std::uint64_t size, bool read_only) {
  if (!IsRoot()) return "mounting a tmpfs needs root";
  const std::string p = MakeDir(relative);
  const std::string opts = "size=" + std::to_string(size) + ",mode=0755";
  unsigned long flags = MS_NOSUID | MS_NODEV;
  if (read_only) flags |= MS_RDONLY;
  if (::mount("tmpfs", p.c_str(), "tmpfs", flags, opts.c_str()) != 0) {
    return std::string("mount -t tmpfs refused: ") + std::strerror(errno);
  }
  // Recorded only after the mount succeeded, so the destructor unmounts nothing that was never
  // mounted.
  mounts_.push_back(p);
  return {};
}

std::string Sandbox::RemountReadOnly(const std::string& relative) {
  const std::string p = Path(relative);
  // A remount replaces the mount's flags, so MS_NOSUID and MS_NODEV are given again to keep them.
  if (::mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    return std::string("remount read-only refused: ") + std::strerror(errno);
  }
  return {};
}

RunResult Sandbox::Run(std::vector<std::string> args) const {
  RunSpec run_spec;
  run_spec.args = std::move(args);
  return Run(run_spec);
}

RunResult Sandbox::Run(const RunSpec& run_spec) const {
  Process p = Start(run_spec);
  if (run_spec.input) {
    p.WriteInput(*run_spec.input);
    p.CloseInput();
  }
  return p.Wait();
}

Process Sandbox::Start(const RunSpec& run_spec) const {
  std::vector<std::string> argv;
  std::vector<std::string> wrapper = run_spec.wrapper;
  // An explicit wrapper takes Valgrind's place, so a run held by strace is not under Valgrind.
  if (wrapper.empty() && UnderValgrind()) wrapper = ValgrindCommand();
  const std::string program = run_spec.program.empty() ? Program() : run_spec.program;
  for (const auto& w : wrapper) argv.push_back(w);
  argv.push_back(program);
  for (const auto& a : run_spec.args) argv.push_back(a);
  // execve doesn't search PATH, so the wrapper's full path is worked out here, while argv keeps
  // its short name.
  const std::string exe = wrapper.empty() ? program : FindProgram(wrapper.front());

  std::map<std::string, std::string> vars = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_LIB"}) {
    if (const char* v = std::getenv(pass)) vars[pass] = v;
  }
  // LeakSanitizer cannot work under ptrace; the leak check is left to the
  // runs that are not traced.
  if (!wrapper.empty() && wrapper.front() == "strace") {
    std::string& asan = vars["ASAN_OPTIONS"];
    // Options are joined by colons: "a=1" becomes "a=1:detect_leaks=0".
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  }
  // Applied last, so a test's value replaces any set above, PATH and the whole of ASAN_OPTIONS
  // included.
  for (const auto& [k, v] : run_spec.env) vars[k] = v;
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);

  // These pointers refer into argv and env, which must not change until the exec. They are built
  // before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string cwd = run_spec.cwd.empty() ? dir_ : run_spec.cwd;

  // in stays -1 without input. Close-on-exec keeps the pipe ends out of other programs the test
  // starts, where a stray writing end would hold back the end of file.
  int in[2] = {-1, -1}, out[2], err[2];
  if (run_spec.input && ::pipe2(in, O_CLOEXEC) != 0) Die("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) Die("pipe");

  int master = -1, slave = -1;
  std::string slave_name;
  struct termios start_settings {};
  if (run_spec.terminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) Die("posix_openpt");
    slave_name = ::ptsname(master);
    // Opened and read before the fork: once the child runs it may change the
    // settings at any moment.
    slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0 || ::tcgetattr(slave, &start_settings) != 0) Die("open " + slave_name);
  }

  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  // A failed set-up step ends the child with a status that tells where: 123 terminal, 124 pipe or
  // limits, 125 directory, 126 user or group, 127 exec.
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    ::setsid();  // no controlling terminal, unless one is given here
    // TIOCSCTTY needs a session leader without a terminal, which the setsid above has just made of
    // the child.
    if (run_spec.terminal) {
      const int tty = ::open(slave_name.c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(123);
      ::close(tty);
    }
    const int stdin_fd = run_spec.input ? in[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(stdin_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // Has to follow the dup2 calls, which would open these streams again.
    for (int fd : run_spec.closed_streams) ::close(fd);
    if (run_spec.stdout_reader_gone) {
      int gone[2];
      // With both original descriptors closed, standard output is the writing end of a pipe nobody
      // can read, so a write there meets SIGPIPE or EPIPE.
      if (::pipe(gone) != 0) ::_exit(124);
      ::dup2(gone[1], 1);
      ::close(gone[0]);
      ::close(gone[1]);
    }
    // The signal mask and ignored signals survive an exec. Without this reset the program would
    // inherit the SIGPIPE setting made by the Sandbox constructor and whatever the test runner had
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    // Groups first, then gid, then uid: after setuid to an ordinary user the process may no longer
    // change its groups.
    if (run_spec.gid) {
      if (::setgroups(run_spec.groups.size(), run_spec.groups.data()) != 0 || ::setgid(*run_spec.gid) != 0) {
        ::_exit(126);
      }
    }
    if (run_spec.uid && ::setuid(*run_spec.uid) != 0) ::_exit(126);
    // After the change of user, so that access to the directory is checked for the user the
    // program runs as.
    if (::chdir(cwd.c_str()) != 0) ::_exit(125);
    if (run_spec.max_files) {
      struct rlimit rl {};
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(*run_spec.max_files);
      if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(124);
    }
    if (run_spec.max_file_size) {
      struct rlimit rl {};
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(*run_spec.max_file_size);
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(124);
    }
    ::execve(exe.c_str(), cargv.data(), cenv.data());
    ::_exit(127);
  }
  Process p;
  p.pid_ = pid;
  if (run_spec.terminal) {
    p.pty_master_ = master;
    p.pty_slave_ = slave;
    p.pty_start_ = start_settings;
  }
  // The parent closes its copies of the child's ends. If it kept out[1] or err[1], those pipes
  // would never reach end of file and Wait would not return.
  if (run_spec.input) {
    ::close(in[0]);
    p.in_ = in[1];
  }
  ::close(out[1]);
  ::close(err[1]);
  p.out_ = out[0];
  p.err_ = err[0];
  return p;
}

// For "rename", 2, false the last argument is "inject=rename:delay_enter=300000000:when=2"; the
// delay is in microseconds, so 300 seconds. An empty result used as a wrapper starts an ordinary
// run that nothing holds, so callers must check for it.
std::vector<std::string> HoldAtAny(const std::string& calls, int when, bool on_exit) {
  if (::access("/usr/bin/strace", X_OK) != 0) return {};
  // -I1: the tracer may be ended by a signal at any time (by default it
  // blocks them while it traces a program of its own). The hold is long
  // enough never to end by itself while a test runs.
  return {"strace",
          "-D",
          "-I1",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + calls,
          "-e",
          "inject=" + calls + (on_exit ? ":delay_exit=" : ":delay_enter=") + "300000000:when=" + std::to_string(when)};
}

std::vector<std::string> HoldAt(const std::string& call, int when, bool on_exit) {
  return HoldAtAny(call, when, on_exit);
}

namespace {

// The held process once it runs the sandbox's program (before, it is still
// strace starting up), else 0.
pid_t HeldZarpo(const Process& held, const Sandbox& box) {
  char exe[PATH_MAX];
  // With strace -D the started process itself becomes the program, so its pid stays the same while
  // this link changes from strace to zarpo.
  const std::string link = "/proc/" + std::to_string(held.Pid()) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe);
  // readlink adds no terminating zero, so the length has to come from n.
  if (n > 0 && std::string_view(exe, static_cast<std::size_t>(n)) == box.Program()) return held.Pid();
  return 0;
}

}  // namespace

bool WaitForSyscall(const Process& held, const Sandbox& box, long syscall_number,
                    std::chrono::milliseconds timeout, const std::function<bool()>& also) {
  // The space keeps call 8 from matching a line that starts with 82.
  const std::string prefix = std::to_string(syscall_number) + " ";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // strace stops the run briefly at every call it traces; the hold is the
  // stop that lasts.
  constexpr auto kHeld = std::chrono::milliseconds(20);
  bool seen = false;
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    const pid_t zarpo = HeldZarpo(held, box);
    const std::string proc = "/proc/" + std::to_string(zarpo);
    // Checks in order that the program is running, that it is in the wanted call, and that its
    // state is "t", stopped by a tracer; the ") " before it closes the command name in the stat
    // line.
    const bool stopped_there = zarpo > 0 && ReadFile(proc + "/syscall").value_or("").starts_with(prefix) &&
                               ReadFile(proc + "/stat").value_or("").find(") t ") != std::string::npos &&
                               (!also || also());
    const auto now = std::chrono::steady_clock::now();
    if (!stopped_there) {
      // One poll that finds it elsewhere starts the 20 ms over, so several brief stops can't add
      // up to a hold.
      seen = false;
    } else if (!seen) {
      seen = true;
      since = now;
    } else if (now - since >= kHeld) {
      return true;
    }
    // Comes after the check, so the state is looked at once even with a timeout of 0.
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ReleaseHold(const Process& held) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(held.Pid()) + "/status").value_or(""));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("TracerPid:")) continue;
    // "TracerPid:" is 10 characters long, and stol skips the tab after it. The value is 0 when
    // nothing traces the process, and kill with 0 would signal the test's own process group.
    const pid_t tracer = static_cast<pid_t>(std::stol(line.substr(10)));
    if (tracer > 0) ::kill(tracer, SIGTERM);
  }
}

std::vector<TracedCall> ParseTrace(const std::string& log) {
  // Reads `12 close(3) = 0` as close, "3", 0, and takes -1 from "= -1 ENOENT (...)". Lines of
  // another form, such as signals, exits and unfinished calls, don't match and are skipped.
  static const std::regex line(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+).*$)");
  std::vector<TracedCall> calls;
  std::istringstream in(log);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

void KillAtRandomMoments(const Sandbox& box, const RunSpec& run_spec, const std::string& file,
                         const std::string& old_content, mode_t mode, const std::string& new_content,
                         int most_kills, const std::function<void(int kill)>& after_kill, KillCounts& counts) {
  using Clock = std::chrono::steady_clock;
  counts = KillCounts();
  WriteFile(file, old_content, mode);
  const auto t0 = Clock::now();
  const RunResult full = box.Run(run_spec);
  const auto run_time = Clock::now() - t0;
  // A failed ASSERT only returns from this function, so the caller has to check for a fatal
  // failure itself; counts is a parameter because ASSERT needs a function that returns void.
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_TRUE(SameBytes(ReadFile(file).value_or(""), new_content));

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  // Adds the seed to every failure message below, so that the same delays can be drawn again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Delays reach 1.2 times the undisturbed run, and at least 200 microseconds: a run of 10 ms
  // gives 0 to 12000, so some kills come after the work is done.
  const long long span_us =
      std::max<long long>(200, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);
  std::uniform_int_distribution<long long> delay(0, span_us);

  // A loaded machine (a sanitizer build beside other tests) may need more
  // than the ten seconds for the least number of kills.
  constexpr int kMinKills = 20;
  const auto start = Clock::now();
  const auto enough_time = start + std::chrono::seconds(10);
  const auto hard_limit = start + std::chrono::seconds(150);
  // False at first because the undisturbed run has left the new content in place.
  bool file_is_old = false;
  // After ten seconds with only 12 kills the loop goes on to 20 or to the hard limit. A most_kills
  // below 20 would end it early and fail the last check.
  while (counts.kills < most_kills && (Clock::now() < enough_time || counts.kills < kMinKills) &&
         Clock::now() < hard_limit) {
    if (!file_is_old) WriteFile(file, old_content, mode);
    Process p = box.Start(run_spec);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    p.Signal(SIGKILL);
    // The child is reaped before the file is read, so it can't change the file during the
    // comparison.
    const RunResult r = p.Wait();
    const int kill = ++counts.kills;
    const std::optional<std::string> now = ReadFile(file);
    ASSERT_TRUE(now) << file << " is gone after kill " << kill;
    if (*now == old_content) {
      ++counts.old_seen;
      file_is_old = true;
    } else if (*now == new_content) {
      ++counts.new_seen;
      file_is_old = false;
    } else {
      FAIL() << "after kill " << kill << " (status " << r.status << ", signal " << r.signal << ") " << file
             << " is neither old nor new: " << SameBytes(*now, new_content).message();
    }
    after_kill(kill);
    // A failed ASSERT inside after_kill leaves only that function, so the loop has to stop here.
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(counts.kills, kMinKills);
}

}  // namespace zarpo::blackbox
