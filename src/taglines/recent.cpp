// The recent draws of each tagline file, kept between runs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/recent.h"

namespace zarpo::taglines {
namespace {

constexpr std::string_view kHeader = "zarpo recent draws 3\n";
// The last line: "end <hash>\n", the hash (16 hex digits) of all before it.
constexpr std::string_view kEnd = "end ";
constexpr std::size_t kEndLine = kEnd.size() + 16 + 1;
// Far above what kMaxRecent entries take: a larger file is no state of ours.
constexpr std::size_t kMaxStateSize = 64 * 1024;

// "<hash> <head> <size>\n", hash and head as 16 hex digits.
std::string EntryLine(const TaglineId& id) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%016llx %016llx %llu\n", static_cast<unsigned long long>(id.hash),
                              static_cast<unsigned long long>(id.head), static_cast<unsigned long long>(id.size));
  return std::string(line, static_cast<std::size_t>(n));
}

// "end <hash>\n" for the text before it.
std::string EndLine(std::string_view text) {
  char line[kEndLine + 1];
  std::snprintf(line, sizeof line, "end %016llx\n", static_cast<unsigned long long>(IdOf(text).hash));
  return std::string(line, kEndLine);
}

// The entries of a state file's content, oldest first; false when it is
// not what EntryLine, the header and the end line make. What follows the
// end line is the tail of a longer state that a run ended before cutting.
bool ParseState(std::string_view text, std::vector<TaglineId>& ids) {
  if (text.empty()) return true;  // made by a run that ended before writing
  if (!text.starts_with(kHeader)) return false;
  const std::string_view whole = text;
  text.remove_prefix(kHeader.size());
  for (;;) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    if (line.starts_with(kEnd)) {
      const std::size_t before = static_cast<std::size_t>(line.data() - whole.data());
      return end + 1 == kEndLine && text.substr(0, kEndLine) == EndLine(whole.substr(0, before));
    }
    text.remove_prefix(end + 1);
    TaglineId id;
    if (line.size() < 35 || line[16] != ' ' || line[33] != ' ') return false;
    const char* const first = line.data();
    const char* const last = line.data() + line.size();
    const auto hash = std::from_chars(first, first + 16, id.hash, 16);
    const auto head = std::from_chars(first + 17, first + 33, id.head, 16);
    const auto size = std::from_chars(first + 34, last, id.size);
    if (hash.ptr != first + 16 || hash.ec != std::errc() || head.ptr != first + 33 || head.ec != std::errc() ||
        size.ptr != last || size.ec != std::errc()) {
      return false;
    }
    ids.push_back(id);
  }
}

// The name of the state of a tagline file: its real path hashed, so that
// every way of naming the file shares one state.
std::string StateName(const std::string& tagline_file) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(tagline_file.c_str(), nullptr), &std::free);
  std::string path = real ? std::string(real.get()) : tagline_file;
  if (!path.starts_with('/')) path = platform::CurrentDirectory() + "/" + path;
  char name[32];
  std::snprintf(name, sizeof name, "recent-%016llx", static_cast<unsigned long long>(IdOf(path).hash));
  return name;
}

// Makes dir and the directories above it that are missing (mode 0700, as
// the state of a user's runs is nobody else's). 0 or the errno.
int MakeDirs(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

std::size_t ParseRecentCount(const char* value, std::string& warning) {
  if (value == nullptr || value[0] == '\0') return 0;
  const std::string_view text(value);
  std::size_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && ptr == text.data() + text.size() && n <= kMaxRecent) return n;
  warning = "ZARPO_RECENT=" + platform::Printable(text) + ": not a number from 0 to " + std::to_string(kMaxRecent) +
            " (ignored)\n";
  return 0;
}

std::string RecentStateDir(const char* xdg_state_home, const char* home) {
  const std::string base = UserBaseDir(xdg_state_home, home, "/.local/state");
  return base.empty() ? base : base + "/zarpo";
}

RecentDraws::RecentDraws(const std::string& dir, const std::string& tagline_file, std::size_t keep) : keep_(keep) {
  if (keep > 0) Load(dir, tagline_file);
}

void RecentDraws::Load(const std::string& dir, const std::string& tagline_file) {
  if (dir.empty()) {
    warning_ = "ZARPO_RECENT: neither XDG_STATE_HOME nor HOME is set (ignored)\n";
    return;
  }
  path_ = dir + "/" + StateName(tagline_file);
  if (const int err = MakeDirs(dir); err != 0) return Ignore(platform::ErrorText(err));
  // Locked under its name, in case another run put a new one there while
  // this one waited.
  struct stat held {};
  int err = 0;
  // Read-only: a new state replaces it, checked as every rewrite is (a
  // descriptor of its own open for writing would refuse that).
  platform::UniqueFd fd = platform::OpenLockedUnderName(path_, O_RDONLY | O_CREAT | O_NOCTTY, 0600, held, err);
  if (!fd) return Ignore(platform::ErrorText(err));
  fd_ = std::move(fd);
  status_ = held;
  // Locked: what a run killed while it replaced the state left goes.
  platform::RemoveLeftoversBeside(path_);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd_.get(), buffer, sizeof buffer); });
    if (n < 0) return Ignore(platform::ErrorText(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateSize) break;
  }
  if (text.size() > kMaxStateSize || !ParseState(text, ids_)) {
    ids_.clear();
    // Still used: the next Record writes a sound one.
    warning_ = platform::Printable(path_) + ": damaged (ignored)\n";
    return;
  }
  if (ids_.size() > keep_) ids_.erase(ids_.begin(), ids_.end() - static_cast<std::ptrdiff_t>(keep_));
}

void RecentDraws::Ignore(const std::string& reason) {
  fd_.reset();  // and with it the lock
  ids_.clear();
  if (warning_.empty()) warning_ = platform::Printable(path_) + ": " + reason + " (ignored)\n";
}

void RecentDraws::Record(const TaglineId& drawn) {
  if (!fd_) return;
  std::erase(ids_, drawn);
  ids_.push_back(drawn);
  if (ids_.size() > keep_) ids_.erase(ids_.begin(), ids_.end() - static_cast<std::ptrdiff_t>(keep_));
  std::string text(kHeader);
  for (const TaglineId& id : ids_) text += EntryLine(id);

  text += EndLine(text);

  // A whole new state takes the old one's place, as every rewrite does:
  // a crash leaves the one or the other. Trouble with it is a warning.
  try {
    platform::Rewrite copy(path_, path_);
    if (const int err = platform::WriteAll(copy.Fd(), text.data(), text.size()); err != 0) {
      return Ignore(platform::ErrorText(err));
    }
    if (copy.Commit(fd_.get(), &status_, false) != platform::Replaced::kDone) return Ignore("changed meanwhile");
  } catch (const platform::Fatal& fatal) {
    std::string reason = fatal.text.substr(0, fatal.text.find('\n'));
    if (reason.starts_with(path_ + ": ")) reason.erase(0, path_.size() + 2);
    return Ignore(reason);
  }
}

}  // namespace zarpo::taglines
