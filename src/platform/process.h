// The process: the one fatal path that ends a run (Fatal, Fail; main turns
// it into one line on stderr and exit status 1), descriptors and directory
// streams with one owner, the texts of the system error report, the
// program's own path, and what a fatal signal undoes before the process
// ends (temporary files, the terminal). Warnings noted on the way are written out by main at the end.
// Uses no other room; every other room may use it.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>

namespace zarpo::platform {

// ---------------------------------------------------------------------------
// The fatal path.
//
// Library code never prints and never exits: it throws Fatal with the exact
// text for the standard error stream (which may be empty, and need not end
// with a line end). main writes the text and ends with exit status 1.
struct Fatal {
  std::string text;
};

[[noreturn]] void Fail(std::string text);

// ---------------------------------------------------------------------------
// A file descriptor with one owner: closed when the owner ends, unless it
// was released first. Moves hand the descriptor on; copies do not exist.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A directory stream with one owner (opendir, fdopendir): closed when the
// owner ends.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// ---------------------------------------------------------------------------
// A system call (call: it gives -1 and sets errno on failure) made again
// for as long as a signal interrupts it (EINTR); its result.
template <class Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// ---------------------------------------------------------------------------
// Error texts of the system error report.
//
// The conditions that have a DOS error code keep its classic text ("no
// entity", "access error", ...); every other errno is described by the
// system's own text. 0 is "no error".
std::string ErrorText(int err);

// A code of our own for a name that is not a regular file where only a
// regular file will do; its text is "not a regular file".
inline constexpr int kNotRegularFile = -1;
// And one for a name under which the file changed again and again while
// this process waited to lock it; its text is "keeps changing".
inline constexpr int kKeepsChanging = -2;

// The code the last failed open of this process left behind (0 when none has
// failed). An empty file name is refused without a system call and leaves
// this unchanged, so its report names the earlier failure.
int LastOpenError();

// "name: text\n" for the code err, the name shown by Printable.
std::string SystemErrorLine(std::string_view name, int err);

// ---------------------------------------------------------------------------
// The program's own path: the running executable (from /proc/self/exe), or
// argv0 when the system cannot tell.
std::string ProgramPath(const char* argv0);

// The current directory's full path; empty when it cannot be had.
std::string CurrentDirectory();

// The directory part of path: "." for a bare name, "/" for a name in the
// root.
std::string DirectoryOf(const std::string& path);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they were
// closed at start. Otherwise the first files opened would take their
// numbers: the prompt would be written into the work file and the key wait
// would read a byte of the message.
void OpenStandardStreams();

// ---------------------------------------------------------------------------
// What a fatal signal must undo before the process ends: temporary files to
// remove and a terminal to put back. The storage is static so the handler
// stays async-signal-safe.
enum class TempSlot { kCopy = 0 };
// Catches every signal whose default action ends the process. One sent to
// it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGXCPU,
// the real-time signals, ...) puts the terminal back, removes the temporary
// files and ends the process with exit status 1. A fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL) does the same cleanup and then
// dies by that signal after all, with the disposition the signal had before.
// SIGXFSZ and SIGPIPE are ignored instead, so a write past the file size
// limit (EFBIG) or into a closed pipe (EPIPE) fails instead of killing the
// run. Signals that stop the process or are ignored by default are left as
// they are.
void InstallSignalCleanup();
// A signal removes path while it is registered. With fd (the open file the
// path was created as) only while the path still names that very file, so
// a file put under the name by someone else is never removed.
void RegisterTempFile(TempSlot slot, const std::string& path, int fd = -1);
void UnregisterTempFile(TempSlot slot);
// Holds the signals caught above (all but the faults) back while it lives;
// one that arrives meanwhile is handled as the holder ends. Creating a
// temporary file and registering it happen under one holder, so no signal
// finds the file there but not yet registered (it would be left behind).
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t old_;
};
// From here to the end of the process the signals caught above stay held
// (a FatalSignalsHeld that ends no longer lets them in): the run has done
// what it was for and ends as it would without them. One that arrives is
// never handled.
void HoldFatalSignalsToExit();
// The terminal on fd is put back to the termios saved at *saved, and the
// bytes of reset (e.g. leave the alternate screen, show the cursor) are
// written to it. Registering again replaces the earlier terminal.
void RegisterTerminal(int fd, const void* saved_termios, std::string_view reset);
// The one way the registered terminal is put back, by a fatal signal and by
// every normal way out alike: writes its reset bytes, sets its saved
// settings, and forgets it. Does nothing when none is registered.
// Async-signal-safe.
void RestoreTerminal();

// ---------------------------------------------------------------------------
// A warning of the platform for the user (a clean-up that failed after a
// file was replaced): kept until the run's end, when main writes them out
// (TakeWarnings), one line each.
void NoteWarning(std::string line);
std::string TakeWarnings();

}  // namespace zarpo::platform
