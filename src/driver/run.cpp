// The run sequence and the replacement of the message file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::driver {
namespace {

using platform::Fail;
using platform::TempSlot;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in dir durable; a file system that cannot sync a
// directory has nothing more to do.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The owner, group and permission bits of the old message, where the
// process may set them.
void CopyAttributes(int fd, const struct stat& from) {
  [[maybe_unused]] int ignored = ::fchown(fd, from.st_uid, from.st_gid);
  ::fchmod(fd, from.st_mode & 07777);
}

// The file the rewritten message must replace: the message itself, or,
// when its name is a symbolic link, the file the link points to.
std::string ReplacementTarget(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  if (!real) Fail(platform::SystemErrorLine(name, errno));
  return real.get();
}

// The work file is on another file system than the message: copy it into a
// fresh file beside the message, sync it and rename that over the message.
void CopyAcross(const std::string& work, const std::string& target, const std::string& name,
                const struct stat& attrs) {
  std::string temp = DirectoryOf(target) + "/.zarpo-XXXXXX";
  int out = -1;
  int open_err = 0;
  {
    const platform::FatalSignalsHeld held;
    out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out >= 0) {
      platform::RegisterTempFile(TempSlot::kCopy, temp);
    } else {
      open_err = errno;
    }
  }
  if (out < 0) {
    ::unlink(work.c_str());
    Fail(platform::SystemErrorLine(name, open_err));
  }
  int err = 0;
  const int in = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) err = errno;
  std::unique_ptr<char[]> buf(new char[1 << 17]);
  while (err == 0) {
    const ssize_t n = ::read(in, buf.get(), 1 << 17);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    err = platform::WriteAll(out, buf.get(), static_cast<std::size_t>(n));
  }
  if (in >= 0) ::close(in);
  if (err == 0) CopyAttributes(out, attrs);
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  platform::UnregisterTempFile(TempSlot::kCopy);
  ::unlink(work.c_str());
  platform::UnregisterTempFile(TempSlot::kWork);
  if (err != 0) Fail(platform::SystemErrorLine(name, err));
  SyncDirectory(DirectoryOf(target));
}

// Puts the complete work file in the message's place. The message is never
// removed first: a rename replaces it in one step, so at any instant the
// name holds either the old message or the whole new one.
void ReplaceMessage(platform::TextWriter& out, const std::string& work, const std::string& name,
                    const struct stat& attrs) {
  // The attributes go on after the last write: a write by a process without
  // privilege clears the set-user-ID and set-group-ID bits.
  out.Flush();
  if (out.Fd() >= 0) CopyAttributes(out.Fd(), attrs);
  if (!out.Finish()) {
    ::unlink(work.c_str());
    platform::UnregisterTempFile(TempSlot::kWork);
    Fail(platform::SystemErrorLine(work, out.ErrorCode()));
  }
  const std::string target = ReplacementTarget(name);
  if (::rename(work.c_str(), target.c_str()) == 0) {
    platform::UnregisterTempFile(TempSlot::kWork);
    SyncDirectory(DirectoryOf(target));
    return;
  }
  const int err = errno;
  if (err == EXDEV) return CopyAcross(work, target, name, attrs);
  ::unlink(work.c_str());
  platform::UnregisterTempFile(TempSlot::kWork);
  Fail(platform::SystemErrorLine(name, err));
}

void ShowTaglineDetected() {
  std::fputs("\aTagline detected! Hit any key to skip...", stdout);
  std::fflush(stdout);
  platform::WaitForKey();
}

}  // namespace

int Run(std::span<const char* const> args, std::string_view system_config_dir) {
  platform::OpenStandardStreams();
  if (args.size() < 2) Fail(UsageText());
  if (const std::string info = InformationText(args.subspan(1)); !info.empty()) {
    // An answer that cannot be written (a full disk, say) is a failure.
    if (std::fwrite(info.data(), 1, info.size(), stdout) != info.size() || std::fflush(stdout) != 0) {
      Fail(platform::SystemErrorLine("standard output", errno));
    }
    return 0;
  }
  if (AsksToPrint(args.subspan(1))) return PrintTagline(args, system_config_dir);
  CommandLine cl = ParseCommandLine(args.subspan(1));
  platform::InstallSignalCleanup();

  std::string tagline_file = taglines::FindTaglineFile(RunConfigPlaces(args[0], system_config_dir), cl.areatag);

  taglines::RandomState random;
  taglines::SeedRandom(random);

  platform::TextReader message;
  if (!message.Open(cl.message)) Fail(taglines::ReportSystemError(cl.message));
  const struct stat attrs = message.Status();
  if (!S_ISREG(attrs.st_mode)) Fail(platform::SystemErrorLine(cl.message, platform::kNotRegularFile));

  const std::string work(kWorkFileName);
  // Emptying the work file must never empty the message itself.
  struct stat existing {};
  if (::lstat(work.c_str(), &existing) == 0 && existing.st_dev == attrs.st_dev && existing.st_ino == attrs.st_ino) {
    Fail(work + ": is the message file itself\n");
  }
  platform::TextWriter out;
  bool created = false;
  {
    const platform::FatalSignalsHeld held;
    created = out.Create(work);
    if (created) platform::RegisterTempFile(TempSlot::kWork, work);
  }
  if (!created) Fail(taglines::ReportSystemError(work));
  // The copy is never readable by more people than the message was.
  CopyAttributes(out.Fd(), attrs);

  // A tagline source that fails leaves the partial copy in the work file;
  // every other failure takes the work file away.
  bool keep_work = false;
  std::string tagline;
  RewriteHooks hooks;
  // The terminal console exists only under /p, and opens the terminal only
  // when the picker draws its first screen.
  std::optional<console::TerminalConsole> terminal;
  hooks.choose = [&]() -> std::string {
    picker::PickResult result = picker::PickResult::kChosen;
    try {
      if (cl.options.pick) {
        result = picker::PickTagline(terminal.emplace(), tagline_file, tagline);
      } else {
        taglines::ChooseRandomTagline(tagline_file, random, tagline);
      }
    } catch (const console::TerminalUnavailable&) {
      throw;  // no picker could be shown: nothing of the run is kept
    } catch (const platform::Fatal&) {
      keep_work = true;
      throw;
    }
    // Esc gives the run up: the handler below removes the work file, and
    // the exit status is 1 with nothing on the standard error stream.
    if (result == picker::PickResult::kAbandoned) Fail("");
    return tagline;
  };
  hooks.tagline_detected = ShowTaglineDetected;
  hooks.tearline = [] { return static_cast<const char*>(std::getenv("TEARLINE")); };

  try {
    RewriteMessage(message, out, cl.options, hooks, cl.message);
    message.Close();
    ReplaceMessage(out, work, cl.message, attrs);
  } catch (const platform::Fatal&) {
    // A kept work file holds the copy as far as it was written.
    if (keep_work) {
      out.Finish();
    } else {
      ::unlink(work.c_str());
    }
    platform::UnregisterTempFile(TempSlot::kWork);
    throw;
  }
  return 0;
}

}  // namespace zarpo::driver
