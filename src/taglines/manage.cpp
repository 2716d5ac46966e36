// Changing a tagline file: the duplicate rule, the taglines of a message,
// and the safe replacement of the file by a changed copy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

using platform::Fail;
using platform::SystemErrorLine;

constexpr char kCtrlZ = '\x1A';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '_'; }
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Feeds the key form of text to sink one character at a time; sink returns
// false to stop early. Returns false when it was stopped.
template <class Sink>
bool WalkKey(std::string_view text, Sink&& sink) {
  bool started = false;
  bool blank = false;
  for (const char c : text) {
    if (c == '\r') continue;
    if (IsBlank(c)) {
      blank = started;
      continue;
    }
    if (blank && !sink(' ')) return false;
    blank = false;
    started = true;
    if (!sink(Fold(c))) return false;
  }
  return true;
}

// Whether line has the key form key, without building the line's key: most
// lines of a file differ in their first character.
bool MatchesKey(std::string_view line, std::string_view key) {
  std::size_t k = 0;
  const bool walked = WalkKey(line, [&](char c) { return k < key.size() && key[k++] == c; });
  return walked && k == key.size();
}

// The bytes of a text before its first Ctrl-Z.
std::string_view TextPart(std::string_view bytes) { return bytes.substr(0, bytes.find(kCtrlZ)); }

// Calls f(line, index) for each line of text, without its LF; a last line
// without a line end counts, an empty rest after the last LF does not. f
// returns false to stop.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  std::int64_t index = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (!f(text.substr(at, end - at), index)) return;
    ++index;
    at = end + 1;
  }
}

// The length of a quote prefix at the start of line (" AB> ", "> ",
// " JS>> "), or 0 when there is none.
std::size_t QuotePrefixLength(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t letters = i;
  while (i < line.size() && i - letters < 5 && ((line[i] | 0x20) >= 'a' && (line[i] | 0x20) <= 'z')) ++i;
  if (i >= line.size() || line[i] != '>') return 0;
  while (i < line.size() && line[i] == '>') ++i;
  if (i >= line.size() || line[i] != ' ') return 0;
  return i + 1;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads the whole of fd into out. Returns 0 or the errno.
int ReadAll(int fd, std::string& out, std::size_t size_hint) {
  out.clear();
  out.resize(size_hint + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2 + 4096);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return 0;
}

// The extended attributes (ACLs among them) of from, copied onto to where
// the file system and the process allow it.
void CopyExtendedAttributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  names.resize(static_cast<std::size_t>(size));
  std::string value;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
    if (len < 0) continue;
    value.resize(static_cast<std::size_t>(len));
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) continue;
    ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
  }
}

// The tagline file, found (a symbolic link followed), opened, locked
// against other changes and read whole. Changes come in through Replace.
class LockedFile {
 public:
  explicit LockedFile(const std::string& name) : name_(name), path_(name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
      if (!real) Fail(SystemErrorLine(name, errno));
      path_ = real.get();
    }
    // Another change may rename a new copy over the name while this one
    // waits for the lock: the lock is then on a file that is gone, and the
    // name is opened again.
    for (int attempt = 0;; ++attempt) {
      fd_.Reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (fd_.Get() < 0) {
        if (errno == ENOENT) return;  // created by the first change
        Fail(SystemErrorLine(name_, errno));
      }
      if (::fstat(fd_.Get(), &status_) != 0) Fail(SystemErrorLine(name_, errno));
      if (!S_ISREG(status_.st_mode)) Fail(SystemErrorLine(name_, platform::kNotRegularFile));
      while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      if (StillNamed()) break;
      if (attempt == 100) Fail(name_ + ": keeps changing\n");
    }
    // A file its owner made read-only is not replaced behind their back.
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) Fail(SystemErrorLine(name_, errno));
    if (const int err = ReadAll(fd_.Get(), bytes_, static_cast<std::size_t>(status_.st_size)); err != 0) {
      Fail(SystemErrorLine(name_, err));
    }
  }

  const std::string& Bytes() const { return bytes_; }

  // Puts a file of these parts, in order, in the file's place. Returns
  // false when the file did not exist and another change created it
  // meanwhile: the caller starts again.
  bool Replace(std::initializer_list<std::string_view> parts) {
    const bool existed = fd_.Get() >= 0;
    std::string temp = DirectoryOf(path_) + "/.zarpo-XXXXXX";
    Descriptor out;
    int err = 0;
    {
      const platform::FatalSignalsHeld held;
      out.Reset(::mkostemp(temp.data(), O_CLOEXEC));
      if (out.Get() >= 0) {
        platform::RegisterTempFile(platform::TempSlot::kCopy, temp);
      } else {
        err = errno;
      }
    }
    if (out.Get() < 0) Fail(SystemErrorLine(name_, err));
    for (const std::string_view part : parts) {
      if (err == 0) err = platform::WriteAll(out.Get(), part.data(), part.size());
    }
    if (err == 0) {
      if (existed) {
        // Owner first: a change of owner clears the set-user-ID bits.
        [[maybe_unused]] const int ignored = ::fchown(out.Get(), status_.st_uid, status_.st_gid);
        ::fchmod(out.Get(), status_.st_mode & 07777);
        CopyExtendedAttributes(fd_.Get(), out.Get());
      } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out.Get(), 0666 & ~mask);
      }
      if (::fsync(out.Get()) != 0) err = errno;
    }
    if (::close(out.Release()) != 0 && err == 0) err = errno;
    // Another program (an editor) may have saved the file meanwhile; its
    // version is not overwritten.
    if (err == 0 && existed && !StillNamed()) err = -2;
    bool lost_race = false;
    if (err == 0) {
      if (existed) {
        if (::rename(temp.c_str(), path_.c_str()) != 0) err = errno;
      } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // A file system without the flag: a hard link cannot replace either.
        if (err == EINVAL || err == ENOSYS) err = ::link(temp.c_str(), path_.c_str()) == 0 ? 0 : errno;
        if (err == EEXIST) {
          lost_race = true;
          err = 0;
        }
      }
    }
    if (err != 0 || lost_race || Exists(temp)) ::unlink(temp.c_str());
    platform::UnregisterTempFile(platform::TempSlot::kCopy);
    if (err == -2) Fail(name_ + ": changed by another program meanwhile; not changed\n");
    if (err != 0) Fail(SystemErrorLine(name_, err));
    if (lost_race) return false;
    SyncDirectory(DirectoryOf(path_));
    return true;
  }

 private:
  // Whether the path still names the file that is open and locked.
  bool StillNamed() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::string name_;  // as given, for the reports
  std::string path_;  // the file that is replaced
  Descriptor fd_;     // -1 when the file does not exist yet
  struct stat status_ {};
  std::string bytes_;
};

// The line end of the text's last line ("\r\n" or "\n"; "\n" with none),
// and what completes a last line that has none.
struct LineEnds {
  std::string_view eol = "\n";
  std::string_view completion;
};

LineEnds LineEndsOf(std::string_view text) {
  LineEnds e;
  const std::size_t lf = text.rfind('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') e.eol = "\r\n";
  if (!text.empty() && text.back() != '\n') {
    // A lone CR at the very end is the first half of a CR LF.
    if (text.back() == '\r') {
      e.eol = "\r\n";
      e.completion = "\n";
    } else {
      e.completion = e.eol;
    }
  }
  return e;
}

}  // namespace

std::string TaglineKey(std::string_view text) {
  std::string key;
  WalkKey(text, [&](char c) {
    key += c;
    return true;
  });
  return key;
}

bool SameTagline(std::string_view a, std::string_view b) { return MatchesKey(a, TaglineKey(b)); }

std::string CleanTagline(std::string_view text) {
  std::string t(text);
  for (char& c : t) {
    if (c == '\n' || c == '\r' || c == kCtrlZ) c = ' ';
  }
  const std::size_t first = t.find_first_not_of(" \t");
  if (first == std::string::npos || TaglineKey(t).empty()) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> TaglinesInMessage(std::string_view bytes) {
  std::vector<std::string> found;
  std::string current;
  std::string prefix;
  bool in_run = false;
  const auto finish_run = [&] {
    if (in_run) {
      std::string t = CleanTagline(current);
      if (!t.empty()) found.push_back(std::move(t));
    }
    in_run = false;
    current.clear();
  };
  std::string line;
  ForEachLine(TextPart(bytes), [&](std::string_view raw, std::int64_t) {
    line.clear();
    for (const char c : raw) {
      if (c != '\r') line += c;
    }
    const std::size_t p = std::string_view(line).starts_with("... ") ? 0 : QuotePrefixLength(line);
    if (!std::string_view(line).substr(p).starts_with("... ")) {
      finish_run();
      return true;
    }
    const std::string_view this_prefix = std::string_view(line).substr(0, p);
    if (in_run && this_prefix == prefix) {
      current += ' ';
    } else {
      finish_run();
      prefix = this_prefix;
      in_run = true;
    }
    current += std::string_view(line).substr(p + 4);
    return true;
  });
  finish_run();
  return found;
}

std::vector<AddResult> AddTaglines(const std::string& name, const std::vector<std::string>& taglines) {
  std::vector<std::string> keys;
  keys.reserve(taglines.size());
  for (const std::string& t : taglines) keys.push_back(TaglineKey(t));
  for (;;) {
    LockedFile file(name);
    const std::string_view bytes = file.Bytes();
    const std::string_view text = TextPart(bytes);

    std::vector<AddResult> results(taglines.size());
    std::vector<bool> found(taglines.size(), false);
    std::size_t missing = taglines.size();
    std::int64_t lines = 0;
    ForEachLine(text, [&](std::string_view line, std::int64_t index) {
      lines = index + 1;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!found[i] && MatchesKey(line, keys[i])) {
          found[i] = true;
          results[i].line = index;
          --missing;
        }
      }
      return true;
    });
    if (missing == 0) return results;

    const LineEnds ends = LineEndsOf(text);
    std::string added;
    for (std::size_t i = 0; i < taglines.size(); ++i) {
      if (found[i]) continue;
      // The same tagline twice among the new ones: only the first is added.
      std::size_t j = 0;
      while (j < i && !(results[j].added && keys[j] == keys[i])) ++j;
      if (j < i) {
        results[i].line = results[j].line;
        continue;
      }
      results[i].added = true;
      results[i].line = lines++;
      added += taglines[i];
      added += ends.eol;
    }
    if (file.Replace({text, ends.completion, added, bytes.substr(text.size())})) return results;
  }
}

bool DeleteTaglineLine(const std::string& name, std::int64_t line, std::string_view expected) {
  LockedFile file(name);
  const std::string_view bytes = file.Bytes();
  const std::string_view text = TextPart(bytes);
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  ForEachLine(text, [&](std::string_view l, std::int64_t index) {
    if (index < line) return true;
    if (index == line) {
      std::string shown;
      for (const char c : l) {
        if (c == '\0') break;
        if (c != '\r') shown += c;
      }
      if (shown == expected) {
        begin = static_cast<std::size_t>(l.data() - text.data());
        end = std::min(text.size(), *begin + l.size() + 1);
      }
    }
    return false;
  });
  if (!begin) return false;
  file.Replace({bytes.substr(0, *begin), bytes.substr(end)});
  return true;
}

}  // namespace zarpo::taglines
