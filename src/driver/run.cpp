// The run sequence and the replacement of the message file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::driver {
namespace {

using platform::BesideFile;
using platform::Fail;
using platform::NamesFile;
using platform::PrepareCopy;
using platform::SameFile;
using platform::SystemErrorLine;
using platform::TempSlot;
using platform::UniqueFd;

// Removes path, but only while it still names the file st describes.
void RemoveIfNamed(const std::string& path, const struct stat& st) {
  if (NamesFile(path, st)) ::unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// The work file.

// Signals that the name must be tried again from the start: what stood
// there went away or changed while it was looked at.
struct TryAgain {};

constexpr int kTakeAttempts = 100;

// Takes the run's exclusive lock on the open file fd. False when another
// run holds it. A filesystem that has no locks at all (ENOLCK and the like)
// leaves the file unlocked, as it was before locks were taken.
bool Lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

// "ZARPO.$$$" for the length of the run. Another process's file is never
// used or emptied: the file is created exclusively (no link followed), or a
// leftover is taken over only when it is a regular file with one link,
// owned by this user, locked by no other run, and still under the name once
// locked. The lock is held until the work file is gone, so a second run in
// the same directory stops instead of sharing it. After creation the file
// is used only through its descriptor. Every way out removes it (while the
// name still refers to it) unless it was kept or has become the message.
class WorkFile {
 public:
  WorkFile(std::string name, const struct stat& message) : name_(std::move(name)) {
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
      try {
        if (CreateNew() || TakeLeftover(message)) return;
      } catch (const TryAgain&) {
      }
    }
    Fail(name_ + ": in use by another run\n");
  }
  ~WorkFile() {
    if (!fd_) return;
    if (state_ == State::kRemove) RemoveIfNamed(name_, st_);
    platform::UnregisterTempFile(TempSlot::kWork);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  const std::string& Name() const { return name_; }
  int Fd() const { return fd_.get(); }
  // The copy as far as it was written stays (a tagline source failed).
  void Keep() { state_ = State::kKept; }
  // The name goes now: nothing is rewritten, the message stays as it was.
  void RemoveName() {
    RemoveIfNamed(name_, st_);
    state_ = State::kGone;
  }
  // The file was renamed away from this name.
  void Renamed() { state_ = State::kGone; }

 private:
  enum class State { kRemove, kKept, kGone };

  [[noreturn]] void InUse() const { Fail(name_ + ": in use by another run\n"); }

  // False when something already stands under the name.
  bool CreateNew() {
    const platform::FatalSignalsHeld held;
    UniqueFd fd(::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) return false;
      Fail(SystemErrorLine(name_, errno));
    }
    // Another run may have taken it over between the creation and the lock:
    // it is that run's now.
    if (!Lock(fd.get())) InUse();
    // Or it took it over and finished with it before the lock: then the
    // file may be that run's message by now, and must not be written.
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) Fail(SystemErrorLine(name_, errno));
    if (now.st_nlink != 1 || !NamesFile(name_, now)) throw TryAgain{};
    // A run that took it over and failed may have left its copy in it.
    if (now.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) Fail(SystemErrorLine(name_, errno));
    Adopt(std::move(fd));
    return true;
  }

  bool TakeLeftover(const struct stat& message) {
    struct stat seen {};
    if (::lstat(name_.c_str(), &seen) != 0) {
      if (errno == ENOENT) throw TryAgain{};
      Fail(SystemErrorLine(name_, errno));
    }
    if (S_ISLNK(seen.st_mode)) Fail(SystemErrorLine(name_, ELOOP));
    if (S_ISDIR(seen.st_mode)) Fail(SystemErrorLine(name_, EISDIR));
    if (!S_ISREG(seen.st_mode)) Fail(SystemErrorLine(name_, platform::kNotRegularFile));
    // Emptying the work file must never empty the message itself.
    if (SameFile(seen, message)) Fail(name_ + ": is the message file itself\n");
    if (seen.st_uid != ::geteuid()) Fail(name_ + ": owned by another user\n");
    UniqueFd fd(::open(name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT || errno == ELOOP) throw TryAgain{};
      Fail(SystemErrorLine(name_, errno));
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) Fail(SystemErrorLine(name_, errno));
    if (!SameFile(now, seen)) throw TryAgain{};
    if (!Lock(fd.get())) InUse();
    // Locked: it may have been removed or linked elsewhere meanwhile.
    if (::fstat(fd.get(), &now) != 0) Fail(SystemErrorLine(name_, errno));
    if (now.st_nlink == 0 || !NamesFile(name_, now)) throw TryAgain{};
    if (now.st_nlink != 1) Fail(name_ + ": has other links\n");
    const platform::FatalSignalsHeld held;
    if (::ftruncate(fd.get(), 0) != 0) Fail(SystemErrorLine(name_, errno));
    Adopt(std::move(fd));
    return true;
  }

  // Under held signals: the file is the run's from here on.
  void Adopt(UniqueFd fd) {
    if (::fstat(fd.get(), &st_) != 0) Fail(SystemErrorLine(name_, errno));
    fd_ = std::move(fd);
    platform::RegisterTempFile(TempSlot::kWork, name_, fd_.get());
  }

  std::string name_;
  UniqueFd fd_;
  struct stat st_ {};
  State state_ = State::kRemove;
};

// The file the rewritten message must replace: the message itself, or,
// when its name is a symbolic link, the file the link points to.
std::string ReplacementTarget(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  if (!real) Fail(SystemErrorLine(name, errno));
  return real.get();
}

// Copies the whole file in to out, from its first byte. 0 or the errno.
int CopyContent(int in, int out) {
  constexpr std::size_t kBlock = 1 << 17;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(in, buf.get(), kBlock, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int err = platform::WriteAll(out, buf.get(), static_cast<std::size_t>(n)); err != 0) return err;
    offset += n;
  }
}

// The work file cannot be moved beside the message (another filesystem, or
// its name was taken meanwhile): a copy of it, made from its descriptor,
// goes there instead, with the message's attributes, synced.
void CopyAcross(BesideFile& copy, const WorkFile& work, const platform::TextReader& message,
                const std::string& target, const std::string& name) {
  copy.Create(target, name);
  const mode_t mode = PrepareCopy(copy.Fd(), message.Fd(), message.Status());
  int err = CopyContent(work.Fd(), copy.Fd());
  if (err == 0) platform::RestoreOwnerAndMode(copy.Fd(), message.Status(), mode);
  if (err == 0) err = copy.Sync();
  if (err != 0) Fail(SystemErrorLine(name, err));
}

// Puts the complete work file in the message's place. The message is never
// removed first: one step exchanges it with the synced copy, so at any
// instant the name holds either the old message or the whole new one. The
// work file moves beside the message under a fresh name first (it is
// never a second link to the message, not even for an instant), and only
// while its name still holds it: nothing put under "ZARPO.$$$" meanwhile
// can take the message's place.
void ReplaceMessage(platform::TextWriter& out, WorkFile& work, const platform::TextReader& message,
                    const std::string& name, mode_t mode) {
  // The attributes go on after the last write: a write by a process without
  // privilege clears the set-user-ID and set-group-ID bits.
  out.Flush();
  platform::RestoreOwnerAndMode(work.Fd(), message.Status(), mode);
  if (!out.Finish()) Fail(SystemErrorLine(work.Name(), out.ErrorCode()));
  const std::string target = ReplacementTarget(name);
  // The old message comes out under the copy's name: locked, no other run
  // takes it for a leftover meanwhile.
  ::flock(message.Fd(), LOCK_SH | LOCK_NB);
  BesideFile beside;
  if (beside.MoveIn(work.Name(), work.Fd(), target)) {
    work.Renamed();
  } else {
    CopyAcross(beside, work, message, target, name);
  }
  if (platform::ReplaceByBeside(beside, target, &message.Status(), true, name) != platform::Replaced::kDone) {
    Fail(platform::Printable(name) + ": changed while zarpo ran\n");
  }
}

void ShowTaglineDetected() {
  std::fputs("\aTagline detected! Hit any key to skip...", stdout);
  std::fflush(stdout);
  console::WaitForKey();
}

}  // namespace

int RunMessage(RunCommand& cl, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();

  std::string tagline_file = RunTaglineFile(argv0, system_config_dir, cl.areatag);

  platform::TextReader message;
  if (!message.Open(cl.message)) Fail(taglines::ReportSystemError(cl.message));
  const struct stat attrs = message.Status();
  if (!S_ISREG(attrs.st_mode)) Fail(SystemErrorLine(cl.message, platform::kNotRegularFile));
  // A shared message keeps its group; one that could not is refused now,
  // before anything is written.
  platform::CheckGroupCanBeKept(cl.message, attrs);
  // What a killed run left beside the message goes first; a leftover work
  // file linked there as well is then "ZARPO.$$$" alone again, and reused.
  platform::RemoveLeftoversBeside(ReplacementTarget(cl.message));

  WorkFile work(std::string(kWorkFileName), attrs);
  // The copy is never readable by more people than the message was.
  const mode_t mode = PrepareCopy(work.Fd(), message.Fd(), attrs);
  platform::TextWriter out;
  out.Attach(work.Fd());

  // The terminal console exists only under /p, and opens the terminal only
  // when the picker draws its first screen.
  std::optional<console::TerminalConsole> terminal;
  // Set while the tagline source is read: a source that fails leaves the
  // partial copy in the work file; every other failure takes it away.
  bool choosing = false;
  try {
    const InsertionPoint at = CopyToInsertionPoint(message, out, cl.options, cl.message);
    if (at.stop == CopyStop::kTaglineLine) {
      // The message already carries a tagline: it is not rewritten at all
      // (same file, same bytes, same time), and the work file goes before
      // the key wait.
      work.RemoveName();
      ShowTaglineDetected();
      return 0;
    }
    std::string tagline;
    // The message's charset: what a tagline goes in as, and what a limit
    // of columns counts in.
    std::optional<std::string> charset;
    if (cl.options.max != 0) charset = MessageCharset(message, at, cl.message);
    choosing = true;
    const bool chosen = ChooseTagline(cl.options, tagline_file, terminal, tagline, charset.value_or(""));
    choosing = false;
    // Esc gives the run up: the work file guard removes the work file, and
    // the exit status is 1 with nothing on the standard error stream.
    if (!chosen) Fail("");
    // In the message's charset, wrapped as it stands there; ASCII goes in as
    // it is whatever the message.
    if (!platform::IsAscii(tagline)) {
      if (!charset) charset = MessageCharset(message, at, cl.message);
      tagline = TaglineInCharset(std::move(tagline), tagline_file, *charset);
    }
    WriteTaglineBlock(out, at, cl.options, tagline, charset.value_or(""));
    cl.options.handled = true;
    const char* tearline = nullptr;
    if (at.stop == CopyStop::kTearLine && cl.options.tear) tearline = std::getenv("TEARLINE");
    CopyRest(message, out, at, tearline, cl.message);
    // The message stays open: its attributes go onto a copy made across
    // filesystems, and the checks before the rename compare against it.
    ReplaceMessage(out, work, message, cl.message, mode);
  } catch (const console::TerminalUnavailable&) {
    throw;  // no picker could be shown: nothing of the run is kept
  } catch (const platform::Fatal&) {
    // A kept work file holds the copy as far as it was written; any other
    // goes with the work file guard.
    if (choosing) {
      out.Finish();
      work.Keep();
    }
    throw;
  }
  return 0;
}

}  // namespace zarpo::driver
