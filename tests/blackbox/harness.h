// Black-box harness: runs the built zarpo in a scratch directory of its own,
// with its own ZARPO.INI beside a copy of the binary, no controlling
// terminal, and an environment the test controls.
//
// Every file is read and compared byte for byte; nothing is ever converted.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zarpo::blackbox {

// ---------------------------------------------------------------------------
// Files.

// The whole file, byte for byte; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
// Creates or replaces path with exactly these bytes and this mode.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);
bool Exists(const std::string& path);  // lstat: a dangling link exists too
// lstat of path; all zero when there is nothing there.
struct stat Lstat(const std::string& path);
// "mode_0640" and the like, for test names.
std::string ModeName(mode_t mode);
// The names in dir, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);
void RemoveTree(const std::string& path);

// A fixture under tests/data/<relative>; fails the test when it is missing.
std::string Fixture(const std::string& relative);

// "\n" -> "\r\n": what the work file holds for text written with line ends.
std::string Crlf(std::string_view lf_text);

// The usage text on the standard error stream, byte for byte.
inline constexpr std::string_view kUsage =
    "Error: invalid number of arguments\n"
    "Usage: zarpo [options] filename areatag\n"
    "\n"
    "Options:\n"
    "\n"
    "/p - pick (default is random)\n"
    "/tear - add text from env. var. TEARLINE to tearline (timEd only)\n"
    "/timed - put ~~ (timEd preserve format) before tagline\n"
    "/addblank - add extra blank line before tagline\n"
    "filename - messagge filename\n"
    "areatag - conference areatag (uses \"default\" if none given)\n";

// What zarpo shows on standard output before its key wait when the message
// already holds a tagline, and such a message (CR LF line ends, so that it
// is copied back byte for byte).
inline constexpr std::string_view kPrompt = "\aTagline detected! Hit any key to skip...";
inline const std::string kTagged = "Hi\r\n... Mine\r\n--- Ed\r\n";

// Quoted, escaped rendering of bytes for failure messages.
std::string Show(std::string_view bytes);

// Byte-for-byte equality; on a difference it names the first differing
// offset and shows the bytes around it (usable with huge files).
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// ---------------------------------------------------------------------------
// Running the program.

struct RunResult {
  bool exited = false;  // ended by exit (not by a signal)
  int status = -1;      // the exit status when exited
  int signal = 0;       // the signal when not exited
  std::string out;      // standard output
  std::string err;      // standard error
  long max_rss_kib = 0;  // the child's peak resident set (wait4), KiB
};

struct RunSpec {
  std::vector<std::string> args;  // after the program name
  std::string program;            // empty: the sandbox's copy of zarpo
  std::string cwd;                // empty: the sandbox directory
  // Standard input: nullopt means /dev/null; otherwise these bytes through
  // a pipe that is closed after them.
  std::optional<std::string> input;
  // Environment beyond PATH (and the sanitizer options, when set): variables
  // to set. TEARLINE is unset unless it is given here.
  std::map<std::string, std::string> env;
  // Run as this user and group (root only; setgroups/setgid/setuid).
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // With gid: the supplementary groups (none when empty).
  std::vector<gid_t> groups;
  // RLIMIT_NOFILE and RLIMIT_FSIZE (bytes) for the child.
  std::optional<std::uint64_t> max_files;
  std::optional<std::uint64_t> max_file_size;
  // Run the program under this command (e.g. strace ...); the program and
  // its arguments follow.
  std::vector<std::string> wrapper;
  // Give the run a controlling terminal: a new pseudo-terminal, whose other
  // end the test holds (Process::TerminalMaster). Standard input, output and
  // error stay as above.
  bool terminal = false;
  // Standard streams (0, 1, 2) to leave closed in the child.
  std::vector<int> closed_streams;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_reader_gone = false;
};

// A running zarpo: stdin is a pipe the test keeps open until CloseInput,
// stdout and stderr are pipes read in the background of Wait/WaitForOutput.
class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // kills and reaps a child still running

  pid_t Pid() const { return pid_; }
  // The pseudo-terminal of a run with RunSpec::terminal: the master end, to
  // type keys and to read what the program shows, and the test's own
  // descriptor of the terminal itself (for tcgetattr and pending input).
  int TerminalMaster() const { return pty_master_; }
  int TerminalSlave() const { return pty_slave_; }
  // The terminal's settings as the program found them, taken before it was
  // started: reading them afterwards may already see the program's own.
  const struct termios& TerminalAtStart() const { return pty_start_; }
  void WriteInput(std::string_view bytes);
  void CloseInput();
  // Reads standard output until it holds needle; false on timeout or when
  // the output ends first.
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout);
  void Signal(int sig);
  RunResult Wait();
  // Wait, but give up after timeout (the child then keeps running).
  std::optional<RunResult> WaitFor(std::chrono::milliseconds timeout);

 private:
  friend class Sandbox;
  void Pump(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int pty_master_ = -1, pty_slave_ = -1;
  struct termios pty_start_ {};
  RunResult result_;
};

// A scratch directory with a copy of the binary named "zarpo" in it. The
// directory is mode 0755 so that a child run as another user can reach the
// program. Mounts made through Mount are taken down by the destructor.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Dir() const { return dir_; }  // real path, no links
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  std::string Program() const { return Path("zarpo"); }
  std::string ConfigPath() const { return Path("ZARPO.INI"); }

  void Write(const std::string& relative, std::string_view bytes, mode_t mode = 0644) const;
  std::optional<std::string> Read(const std::string& relative) const;
  bool Has(const std::string& relative) const { return Exists(Path(relative)); }
  std::string MakeDir(const std::string& relative, mode_t mode = 0755) const;

  // Mounts a tmpfs of size bytes on the (new) directory relative. Returns
  // an empty string on success, else why it cannot be done (not root, mount
  // refused): the caller skips with that reason.
  std::string MountTmpfs(const std::string& relative, std::uint64_t size, bool read_only = false);
  // The directory relative: with on_tmpfs a tmpfs of tmpfs_size bytes
  // mounted there (a filesystem of its own, so that a copy between it and
  // the sandbox crosses over), else a plain one. Returns MountTmpfs's
  // reason when the tmpfs cannot be had, else "".
  std::string MakeDirOrTmpfs(const std::string& relative, bool on_tmpfs, std::uint64_t tmpfs_size);
  // Remounts an earlier MountTmpfs read-only.
  std::string RemountReadOnly(const std::string& relative);

  RunResult Run(const RunSpec& run_spec) const;
  RunResult Run(std::vector<std::string> args) const;
  Process Start(const RunSpec& run_spec) const;

 private:
  std::string dir_;
  std::vector<std::string> mounts_;
};

// The usual set-up: ZARPO.INI "default <dir>/TAGS.TXT" (absolute, so any
// current directory will do) and TAGS.TXT holding the
// one tagline of the worked example, so every draw gives the same block.
void UseWorkedTagline(const Sandbox& box);
std::string WorkedMessage();   // golden/worked.in
std::string WorkedExpected();  // golden/worked.expected: its rewritten form

// A file a run replaces, in the sandbox's directory "files" (which the
// caller makes, perhaps as a tmpfs): the message files/MSG.TXT (the worked
// example) for a run on it, or with add the tagline file files/TAGS.TXT
// ("First\n", named by ZARPO.INI) for --add "Second". Set up with its old
// bytes; args are the run's.
struct ReplacedFile {
  std::string path;  // absolute
  std::string old_bytes;
  std::string new_bytes;  // after a completed run
  std::vector<std::string> args;
  std::string name;  // as the run's lines name it
};
ReplacedFile SetUpReplacedFile(const Sandbox& box, bool add);

// A step of a replacement at which a run is held (see HoldAt).
struct HeldStep {
  const char* name;
  bool add;          // the tagline file's (--add), else the message's
  const char* call;  // the system call
  long number;       // and its number
  int when;          // the how-manieth such call
  bool on_exit;      // held right after the call, else right before it
};
void PrintTo(const HeldStep& step, std::ostream* os);

// Starts the run of f held at step, and waits until it is held there (a
// test failure when it never gets there). The caller skips first when
// HoldAt gives no wrapper.
Process StartHeld(const Sandbox& box, const HeldStep& step, const ReplacedFile& f);

// The UTF-8 locale every system has; the others the tests run zarpo in are
// generated by tools/locales.sh into the tests' locale directory.
inline constexpr const char* kUtf8Locale = "C.UTF-8";
// Makes run_spec run in locale: LANG, and LOCPATH (locales_dir) for one
// other than kUtf8Locale. Returns the reason to skip when that locale was
// not generated there, else "".
std::string UseLocale(RunSpec& run_spec, const std::string& locale, const std::string& locales_dir);

// True when the test process runs as root.
bool IsRoot();

// The user and group ids of "nobody" / "nogroup", when they exist.
std::optional<uid_t> NobodyUid();
std::optional<gid_t> NogroupGid();

// As root: the run is made as nobody:nogroup, so that file modes apply to
// it; returns "" then, or the reason to skip when they are missing. Not
// root: changes nothing and returns "".
std::string RunAsNobodyWhenRoot(RunSpec& run_spec);

// True when the program is run under Valgrind (ZARPO_VALGRIND set in the
// test's environment, by the valgrind.* runs of blackbox.cmake).
bool UnderValgrind();

// Whether a run's max_rss_kib measures the program: not under
// AddressSanitizer (its shadow memory) nor under Valgrind.
bool PeakMemoryIsMeasured();

// What KillAtRandomMoments saw.
struct KillCounts {
  int kills = 0;
  int old_seen = 0;  // kills after which the file held its old content
  int new_seen = 0;  // and its complete new one
};

// Kills runs of run_spec with SIGKILL at random moments, for about ten
// seconds and never fewer than 20 times (at most most_kills; only a hard
// limit of 150 s ends it short of 20 on a loaded machine), and checks after
// each kill that file holds, byte for byte, either old_content or
// new_content. Before each run the file is put back to old_content with
// mode unless it holds that already. One undisturbed run first must turn
// old into new; its time scales the delays. after_kill(kill) runs after
// every check, for more checks and to clear what a killed run left behind.
void KillAtRandomMoments(const Sandbox& box, const RunSpec& run_spec, const std::string& file,
                         const std::string& old_content, mode_t mode, const std::string& new_content,
                         int most_kills, const std::function<void(int kill)>& after_kill, KillCounts& counts);

// ---------------------------------------------------------------------------
// Holding a run at a system call.
//
// A wrapper for RunSpec::wrapper: strace holds the run when it makes the
// when-th call of the system call named call (before it, or with on_exit
// right after it), for as long as the test needs: until ReleaseHold. The
// tracer is a grandchild (strace -D), so the process started is zarpo
// itself and its exit status is the run's. Empty when strace is missing:
// the caller skips.
std::vector<std::string> HoldAt(const std::string& call, int when = 1, bool on_exit = false);
// The same for the when-th call of any of calls (a comma-separated list).
std::vector<std::string> HoldAtAny(const std::string& calls, int when, bool on_exit);

// Polls until the held zarpo is held inside (or, held on exit, just
// returning from) the system call number syscall_number, with also() true
// there when given; false when it never gets there within timeout.
bool WaitForSyscall(const Process& held, const Sandbox& box, long syscall_number,
                    std::chrono::milliseconds timeout, const std::function<bool()>& also = {});

// Lets the held zarpo go on: its tracer lets it go and ends.
void ReleaseHold(const Process& held);

// The system calls strace saw, from a log written with -o (one line each,
// with or without a pid in front).
struct TracedCall {
  std::string name;  // the system call
  std::string args;  // its argument text as strace shows it
  long result = 0;
};
std::vector<TracedCall> ParseTrace(const std::string& log);

}  // namespace zarpo::blackbox
