// Changing a tagline file: the duplicate rule, the taglines of a message,
// and the safe replacement of the file by a changed copy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

using platform::Fail;
using platform::SystemErrorLine;
using platform::UniqueFd;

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

// The length of one quote mark at the start of text (" AB> ", "> ",
// " JS>> "), or 0 when there is none.
std::size_t QuoteMarkLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t letters = i;
  while (i < text.size() && i - letters < 5 && ((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z')) ++i;
  if (i >= text.size() || text[i] != '>') return 0;
  while (i < text.size() && text[i] == '>') ++i;
  if (i >= text.size() || text[i] != ' ') return 0;
  return i + 1;
}

// The length of the quote prefix of line: its quote marks one after the
// other, as a quote of a quote has them ("> > ", " AB> CD> ").
std::size_t QuotePrefixLength(std::string_view line) {
  std::size_t length = 0;
  while (const std::size_t mark = QuoteMarkLength(line.substr(length))) length += mark;
  return length;
}

// What a scan of the file's text found out.
struct TextScan {
  std::uint64_t text_end = 0;  // offset of the first Ctrl-Z, else the size
  std::int64_t lines = 0;
  bool last_ended = true;       // the last line has a line end (or none is there)
  bool last_crlf = false;       // the last line end is CR LF
  bool ends_in_cr = false;      // the text's last byte is a CR of no LF yet
};

// A piece of the new copy: bytes, or the old file's bytes from..to (to at
// kToEnd: up to the end of the file, Ctrl-Z and all).
inline constexpr std::uint64_t kToEnd = UINT64_MAX;
struct Part {
  std::string_view text;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool old_bytes = false;
};
Part Text(std::string_view text) { return {text, 0, 0, false}; }
Part OldBytes(std::uint64_t from, std::uint64_t to) { return {{}, from, to, true}; }

constexpr std::size_t kBlock = 1 << 20;

// The tagline file, found (a symbolic link followed), opened and locked
// against other changes. Its lines are read with Scan, which holds one
// block and one line at a time, and the changed copy goes in through
// Replace, which copies the unchanged stretches inside the kernel.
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
      fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (fd_.get() < 0) {
        if (errno == ENOENT) {  // created by the first change
          platform::RemoveLeftoversBeside(path_);
          return;
        }
        Fail(SystemErrorLine(name_, errno));
      }
      if (::fstat(fd_.get(), &status_) != 0) Fail(SystemErrorLine(name_, errno));
      if (!S_ISREG(status_.st_mode)) Fail(SystemErrorLine(name_, platform::kNotRegularFile));
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      if (StillNamed()) break;
      if (attempt == 100) Fail(name_ + ": keeps changing\n");
    }
    // A file its owner made read-only is not replaced behind their back.
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) Fail(SystemErrorLine(name_, errno));
    // Nor is a shared one taken from its group.
    platform::CheckGroupCanBeKept(name_, status_);
    // Locked: what a killed change left beside the file goes now, whether
    // this one changes it or not.
    platform::RemoveLeftoversBeside(path_);
  }

  // Calls f(line, index, begin, end) for each line of the text: line
  // without its LF (CRs still in), index from 0, begin and end the offsets
  // of its first byte and just past its LF. A last line without a line end
  // counts; an empty rest after the last LF does not. f returns false to
  // stop; the counts of the result then stop there too.
  template <class F>
  TextScan Scan(F&& f) {
    TextScan scan;
    if (fd_.get() < 0) return scan;
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::string carry;  // a line that began in an earlier block
    std::uint64_t carry_begin = 0;
    std::uint64_t offset = 0;
    bool text_done = false;
    const auto line = [&](std::string_view l, std::uint64_t begin, std::uint64_t end, bool ended) {
      scan.last_ended = ended;
      if (ended) scan.last_crlf = !l.empty() && l.back() == '\r';
      scan.ends_in_cr = !ended && !l.empty() && l.back() == '\r';
      ++scan.lines;
      return f(l, scan.lines - 1, begin, end);
    };
    while (!text_done) {
      const ssize_t n = ::pread(fd_.get(), block.get(), kBlock, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(SystemErrorLine(name_, errno));
      if (n == 0) break;
      std::string_view b(block.get(), static_cast<std::size_t>(n));
      if (const std::size_t z = b.find(kCtrlZ); z != std::string_view::npos) {
        b = b.substr(0, z);
        text_done = true;
      }
      for (std::size_t at = 0; at < b.size();) {
        const std::size_t lf = b.find('\n', at);
        if (lf == std::string_view::npos) {
          if (carry.empty()) carry_begin = offset + at;
          carry.append(b.substr(at));
          break;
        }
        bool go_on = false;
        if (carry.empty()) {
          go_on = line(b.substr(at, lf - at), offset + at, offset + lf + 1, true);
        } else {
          carry.append(b.substr(at, lf - at));
          go_on = line(carry, carry_begin, offset + lf + 1, true);
          carry.clear();
        }
        if (!go_on) return scan;
        at = lf + 1;
      }
      offset += b.size();
    }
    scan.text_end = offset;
    if (!carry.empty()) line(carry, carry_begin, offset, false);
    return scan;
  }

  // Puts a file of these parts, in order, in the file's place. Returns
  // false when the file did not exist and another change created it
  // meanwhile: the caller starts again. run_ends: the change is what the
  // run was for, and it ends once the file is replaced.
  bool Replace(std::initializer_list<Part> parts, bool run_ends) {
    const bool existed = fd_.get() >= 0;
    platform::BesideFile copy;
    copy.Create(path_, name_);
    const int out = copy.Fd();
    int err = 0;
    for (const Part& part : parts) {
      if (err != 0) break;
      if (!part.old_bytes) {
        err = platform::WriteAll(out, part.text.data(), part.text.size());
      } else if (existed) {
        err = CopyOld(out, part.from, part.to);
      }
    }
    if (err == 0) {
      if (existed) {
        platform::PrepareCopy(out, fd_.get(), status_);
      } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out, 0666 & ~mask);
      }
      if (::fsync(out) != 0) err = errno;
    }
    if (err == kChanged) Fail(name_ + ": changed by another program meanwhile; not changed\n");
    if (err != 0) Fail(SystemErrorLine(name_, err));
    switch (platform::ReplaceByBeside(copy, path_, existed ? &status_ : nullptr, run_ends, name_)) {
      case platform::Replaced::kDone: return true;
      case platform::Replaced::kExists: return false;
      case platform::Replaced::kChanged: break;
    }
    // Another program (an editor) saved the file meanwhile; its version is
    // not overwritten.
    Fail(name_ + ": changed by another program meanwhile; not changed\n");
  }

 private:
  static constexpr int kChanged = -2;

  // Whether the path still names the file that is open and locked.
  bool StillNamed() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino;
  }

  // The old file's bytes from..to onto out; kernel copies first, plain
  // reads and writes where the file system has none. Returns 0 or the
  // errno; kChanged when the file turns out shorter than its text was.
  int CopyOld(int out, std::uint64_t from, std::uint64_t to) {
    loff_t in_off = static_cast<loff_t>(from);
    bool kernel_copy = true;
    std::unique_ptr<char[]> buffer;
    while (static_cast<std::uint64_t>(in_off) < to) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - static_cast<std::uint64_t>(in_off), kBlock * 16));
      ssize_t n = -1;
      if (kernel_copy) {
        n = ::copy_file_range(fd_.get(), &in_off, out, nullptr, want, 0);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP)) {
          kernel_copy = false;
          continue;
        }
      } else {
        if (!buffer) buffer.reset(new char[kBlock]);
        n = ::pread(fd_.get(), buffer.get(), std::min(want, kBlock), in_off);
        if (n > 0) {
          if (const int err = platform::WriteAll(out, buffer.get(), static_cast<std::size_t>(n)); err != 0) return err;
          in_off += n;
        }
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return to == kToEnd ? 0 : kChanged;
    }
    return 0;
  }

  std::string name_;  // as given, for the reports
  std::string path_;  // the file that is replaced
  UniqueFd fd_;     // -1 when the file does not exist yet
  struct stat status_ {};
};

// The line end for new lines: that of the text's last line ("\r\n" or
// "\n"; "\n" with none), and what completes a last line that has none.
struct LineEnds {
  std::string_view eol = "\n";
  std::string_view completion;
};

LineEnds LineEndsOf(const TextScan& scan) {
  LineEnds e;
  if (scan.last_crlf) e.eol = "\r\n";
  if (!scan.last_ended) {
    // A lone CR at the very end is the first half of a CR LF.
    if (scan.ends_in_cr) {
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

std::vector<AddResult> AddTaglines(const std::string& name, const std::vector<std::string>& taglines,
                                   AfterChange after) {
  std::vector<std::string> keys;
  keys.reserve(taglines.size());
  for (const std::string& t : taglines) keys.push_back(TaglineKey(t));
  for (;;) {
    LockedFile file(name);
    std::vector<AddResult> results(taglines.size());
    std::vector<bool> found(taglines.size(), false);
    std::size_t missing = taglines.size();
    const TextScan scan = file.Scan([&](std::string_view line, std::int64_t index, std::uint64_t, std::uint64_t) {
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

    const LineEnds ends = LineEndsOf(scan);
    std::string added;
    std::int64_t lines = scan.lines;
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
    if (file.Replace({OldBytes(0, scan.text_end), Text(ends.completion), Text(added), OldBytes(scan.text_end, kToEnd)},
                     after == AfterChange::kRunEnds)) {
      return results;
    }
  }
}

bool DeleteTaglineLine(const std::string& name, std::int64_t line, std::string_view expected) {
  if (line < 0) return false;
  LockedFile file(name);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  file.Scan([&](std::string_view l, std::int64_t index, std::uint64_t begin, std::uint64_t end) {
    if (index < line) return true;
    std::string shown;
    for (const char c : l) {
      if (c == '\0') break;
      if (c != '\r') shown += c;
    }
    if (shown == expected) range.emplace(begin, end);
    return false;
  });
  if (!range) return false;
  // The picker goes on after a deletion.
  file.Replace({OldBytes(0, range->first), OldBytes(range->second, kToEnd)}, false);
  return true;
}

}  // namespace zarpo::taglines
