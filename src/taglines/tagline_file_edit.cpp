// Changing a tagline file: the duplicate rule, the taglines of a message,
// and the safe replacement of the file by a changed copy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"
#include "taglines/reading.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {
namespace {

using platform::Fail;
using platform::SystemErrorLine;
using platform::UniqueFd;


// The key form of text, written through put(c) a byte at a time, at most
// limit bytes: CRs dropped, blanks, tabs, underscores and control
// characters (which go out as blanks) as one blank between words and none
// at the ends, ASCII letters in lower case. Every
// blank written stands for at least one byte read, so the key is never
// longer than the text. Returns the bytes written.
// What each byte is to the key: itself (in lower case for an ASCII letter),
// a blank, or nothing (a CR).
constexpr std::uint16_t kKeyBlank = 0x100;
constexpr std::uint16_t kKeyNothing = 0x200;
constexpr auto kKeyByte = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const char c = static_cast<char>(b);
    table[b] = platform::IsControlByte(c) ? kKeyBlank : static_cast<std::uint16_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  table[' '] = table['\t'] = table['_'] = kKeyBlank;
  table['\r'] = kKeyNothing;
  return table;
}();

template <class Put>
std::size_t WriteKey(std::string_view text, std::size_t limit, Put&& put) {
  std::size_t n = 0;
  bool blank = false;
  // A C1 control goes out as a blank only in valid UTF-8 (BlankControls);
  // whether text is, is found when the first one is met.
  int utf8 = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::uint16_t k = kKeyByte[static_cast<unsigned char>(c)];
    if (c == '\xc2' && platform::C1ControlLength(text.substr(i)) != 0) {
      if (utf8 < 0) utf8 = platform::IsValidUtf8(text) ? 1 : 0;
      if (utf8 == 1) {
        k = kKeyBlank;
        ++i;
      }
    }
    if (k >= kKeyBlank) {
      if (k == kKeyBlank) blank = n != 0;
      continue;
    }
    if (blank) {
      if (n == limit) break;
      put(' ');
      ++n;
    }
    blank = false;
    if (n == limit) break;
    put(static_cast<char>(k));
    ++n;
  }
  return n;
}

// The key form of text into key (its buffer kept from call to call): one
// pass, no allocation once the buffer is large enough.
void KeyInto(std::string_view text, std::string& key) {
  if (key.size() < text.size()) key.resize(text.size());
  char* out = key.data();
  key.resize(WriteKey(text, text.size(), [&out](char c) { *out++ = c; }));
}

// The first eight bytes of a key, zero-padded when it is shorter, as one
// number.
std::uint64_t PrefixOfKey(std::string_view key) {
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, key.data(), std::min(key.size(), sizeof prefix));
  return prefix;
}

// The same for the key form of text, made from its first few bytes only.
std::uint64_t KeyPrefix(std::string_view text) {
  char out[8] = {};
  std::size_t n = 0;
  WriteKey(text, sizeof out, [&](char c) { out[n++] = c; });
  return PrefixOfKey(std::string_view(out, n));
}

// The hash that tells keys apart; equal hashes are checked by the keys.
std::uint64_t KeyHash(std::string_view key) { return IdOf(key).hash; }

// The keys of a batch of new taglines, each once, found by their hash
// (equal hashes told apart by the keys themselves), with the line that
// holds that key (-1 while none does). The keys' first eight bytes are kept
// too: most lines of a file are told apart by them before their whole key
// is made. The vectors are reserved for the
// whole budget once and kept from batch to batch, so memory stays the same
// however many batches an input takes (pages never written cost nothing).
class KeyBatch {
 public:
  // The memory of one tagline of the batch, and of one key besides its
  // bytes: its end, line, next key of the same hash, and the nodes and
  // buckets of its hash and prefix.
  static constexpr std::size_t kPerTagline = sizeof(std::uint32_t);
  static constexpr std::size_t kPerKey =
      sizeof(std::size_t) + sizeof(std::int64_t) + sizeof(std::uint32_t) + 10 * sizeof(std::uint64_t);

  explicit KeyBatch(std::size_t budget) : budget_(budget) {
    keys_.reserve(budget);
    key_of_.reserve(budget / kPerTagline + 1);
    ends_.reserve(budget / kPerKey + 1);
    line_.reserve(budget / kPerKey + 1);
    same_hash_.reserve(budget / kPerKey + 1);
  }

  std::size_t Size() const { return key_of_.size(); }

  // Whether the batch may take one more tagline, whose key has this size;
  // it always takes its first, however long.
  bool Fits(std::size_t key_size) const {
    return Size() == 0 || keys_.size() + key_size + (Size() + 1) * kPerTagline + (ends_.size() + 1) * kPerKey <= budget_;
  }

  void Add(std::string_view key) {
    const std::uint64_t hash = KeyHash(key);
    const auto [at, fresh] = first_.try_emplace(hash, static_cast<std::uint32_t>(ends_.size()));
    if (!fresh) {
      std::uint32_t k = at->second;
      for (;; k = same_hash_[k]) {
        if (KeyOf(k) == key) {
          key_of_.push_back(k);
          return;
        }
        if (same_hash_[k] == kNone) break;
      }
      same_hash_[k] = static_cast<std::uint32_t>(ends_.size());
    }
    key_of_.push_back(static_cast<std::uint32_t>(ends_.size()));
    prefixes_.insert(PrefixOfKey(key));
    keys_.append(key);
    ends_.push_back(keys_.size());
    line_.push_back(-1);
    same_hash_.push_back(kNone);
  }

  bool HasHash(std::uint64_t hash) const { return first_.contains(hash); }
  // Whether some key begins as the text whose KeyPrefix this is.
  bool MayHold(std::uint64_t prefix) const { return prefixes_.contains(prefix); }

  // Line index holds key (a key form) unless an earlier line does.
  void Found(std::string_view key, std::uint64_t hash, std::int64_t index) {
    const auto at = first_.find(hash);
    if (at == first_.end()) return;
    for (std::uint32_t k = at->second; k != kNone; k = same_hash_[k]) {
      if (KeyOf(k) == key) {
        if (line_[k] < 0) line_[k] = index;
        return;
      }
    }
  }

  // The line of the key of the batch's tagline t, to be set once the key
  // is placed.
  std::int64_t& LineOf(std::size_t t) { return line_[key_of_[t]]; }
  std::uint64_t HashOf(std::size_t t) const { return KeyHash(KeyOf(key_of_[t])); }

  void Clear() {
    keys_.clear();
    key_of_.clear();
    ends_.clear();
    line_.clear();
    same_hash_.clear();
    first_.clear();
    prefixes_.clear();
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::string_view KeyOf(std::uint32_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(keys_).substr(begin, ends_[k] - begin);
  }

  std::size_t budget_;
  std::string keys_;                    // the keys one after the other
  std::vector<std::uint32_t> key_of_;   // for each tagline of the batch
  std::vector<std::size_t> ends_;       // where each key ends in keys_
  std::vector<std::int64_t> line_;
  std::vector<std::uint32_t> same_hash_;  // the next key of the same hash, or kNone
  std::unordered_map<std::uint64_t, std::uint32_t> first_;  // hash: its first key
  std::unordered_set<std::uint64_t> prefixes_;
};

// The eight-byte numbers of a spool one after the other, read a block at a
// time.
class SpoolNumbers {
 public:
  explicit SpoolNumbers(const Spool& spool) : spool_(spool) {}
  std::uint64_t Next() {
    if (pos_ == got_) {
      got_ = spool_.Read(at_, block_);
      at_ += got_;
      pos_ = 0;
    }
    std::uint64_t v = 0;
    std::memcpy(&v, block_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }

 private:
  const Spool& spool_;
  std::array<char, 8 << 13> block_{};
  std::uint64_t at_ = 0;
  std::size_t got_ = 0;
  std::size_t pos_ = 0;
};

void AppendNumber(Spool& spool, std::uint64_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  spool.Append(std::string_view(bytes, sizeof bytes));
}

// What a scan of the file's text found out.
struct TextScan {
  std::uint64_t text_end = 0;  // offset of the first Ctrl-Z, else the size
  std::int64_t lines = 0;
  bool last_ended = true;       // the last line has a line end (or none is there)
  bool last_crlf = false;       // the last line end is CR LF
  bool ends_in_cr = false;      // the text's last byte is a CR of no LF yet
  bool last_only_cr = false;    // the last line has no line end and holds only CRs
};

// A piece of the new copy: bytes, the old file's bytes from..to (to at
// kToEnd: up to the end of the file, Ctrl-Z and all), or a spool's bytes.
inline constexpr std::uint64_t kToEnd = UINT64_MAX;
struct Part {
  std::string_view text;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool old_bytes = false;
  int fd = -1;  // for file bytes: another file's, not the old file's
};
Part Text(std::string_view text) { return {text, 0, 0, false}; }
Part OldBytes(std::uint64_t from, std::uint64_t to) { return {{}, from, to, true}; }
// A spool's file part; its memory part goes as Text.
Part SpoolFile(const Spool& spool) { return {{}, 0, spool.InFile(), true, spool.FileFd()}; }

constexpr std::size_t kBlock = 1 << 20;
constexpr std::uint64_t kNewBit = std::uint64_t{1} << 63;

// The tagline file, found (a symbolic link followed), opened and locked
// against other changes. Its lines are read with Scan, which holds one
// block and one line at a time, and the changed copy goes in through
// Replace, which copies the unchanged stretches inside the kernel.
class LockedFile {
 public:
  explicit LockedFile(const std::string& name) : name_(name), path_(platform::ReplacementTarget(name)) {
    // Locked under its name: another change may put a new copy there while
    // this one waits.
    int err = 0;
    fd_ = platform::OpenLockedUnderName(path_, O_RDONLY | O_NONBLOCK, 0, status_, err);
    if (!fd_) {
      if (err == ENOENT) {  // created by the first change
        platform::RemoveLeftoversBeside(path_);
        return;
      }
      Fail(SystemErrorLine(name_, err));
    }
    // Locked: what a killed change left beside the file goes now, whether
    // this one changes it or not.
    platform::CheckReplaceable(path_, name_, status_);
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
    std::vector<char> block(kBlock);
    std::string carry;  // a line that began in an earlier block
    std::uint64_t carry_begin = 0;
    std::uint64_t offset = 0;
    bool text_done = false;
    const auto line = [&](std::string_view l, std::uint64_t begin, std::uint64_t end, bool ended) {
      scan.last_ended = ended;
      if (ended) scan.last_crlf = !l.empty() && l.back() == '\r';
      scan.ends_in_cr = !ended && !l.empty() && l.back() == '\r';
      scan.last_only_cr = !ended && !l.empty() && l.find_first_not_of('\r') == std::string_view::npos;
      ++scan.lines;
      return f(l, scan.lines - 1, begin, end);
    };
    while (!text_done) {
      const ssize_t n =
          platform::RetryInterrupted([&] { return ::pread(fd_.get(), block.data(), kBlock, static_cast<off_t>(offset)); });
      if (n < 0) Fail(SystemErrorLine(name_, errno));
      if (n == 0) break;
      std::string_view b(block.data(), static_cast<std::size_t>(n));
      text_done = platform::CutAtCtrlZ(b);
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
    platform::Rewrite copy(path_, name_);
    const int out = copy.Fd();
    int err = 0;
    for (const Part& part : parts) {
      if (err != 0) break;
      if (!part.old_bytes) {
        err = platform::WriteAll(out, part.text.data(), part.text.size());
      } else if (part.fd >= 0) {
        err = CopyBytes(part.fd, out, part.from, part.to);
      } else if (existed) {
        err = CopyBytes(fd_.get(), out, part.from, part.to);
      }
    }
    if (err == kChanged) Fail(platform::Printable(name_) + ": changed by another program meanwhile; not changed\n");
    if (err != 0) Fail(SystemErrorLine(name_, err));
    switch (copy.Commit(fd_.get(), existed ? &status_ : nullptr, run_ends)) {
      case platform::Replaced::kDone: return true;
      case platform::Replaced::kExists: return false;
      case platform::Replaced::kBusy:
        Fail(platform::Printable(name_) + ": open for writing by another program; not changed\n");
      case platform::Replaced::kChanged: break;
    }
    // Another program (an editor) saved the file meanwhile; its version is
    // not overwritten.
    Fail(platform::Printable(name_) + ": changed by another program meanwhile; not changed\n");
  }

 private:
  static constexpr int kChanged = -2;

  // The bytes from..to of the file in onto out; kernel copies first, plain
  // reads and writes where the file system has none. Returns 0 or the
  // errno; kChanged when the file turns out shorter than its text was.
  static int CopyBytes(int in, int out, std::uint64_t from, std::uint64_t to) {
    loff_t in_off = static_cast<loff_t>(from);
    bool kernel_copy = true;
    std::vector<char> buffer;
    while (static_cast<std::uint64_t>(in_off) < to) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - static_cast<std::uint64_t>(in_off), kBlock * 16));
      ssize_t n = -1;
      if (kernel_copy) {
        n = ::copy_file_range(in, &in_off, out, nullptr, want, 0);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP)) {
          kernel_copy = false;
          continue;
        }
      } else {
        buffer.resize(kBlock);
        n = ::pread(in, buffer.data(), std::min(want, kBlock), in_off);
        if (n > 0) {
          if (const int err = platform::WriteAll(out, buffer.data(), static_cast<std::size_t>(n)); err != 0) return err;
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
    // A stray CR after the last line end is no line by the text rules: the
    // new line follows it, and the CR stays where it was.
    if (scan.last_only_cr) return e;
    // A lone CR at the end of a line is the first half of a CR LF.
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
  KeyInto(text, key);
  return key;
}

bool SameTagline(std::string_view a, std::string_view b) { return TaglineKey(a) == TaglineKey(b); }

std::string CleanTagline(std::string_view text) {
  // Control characters become blanks, and blanks and tabs at the ends go.
  std::string t = platform::BlankControls(text);
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  // Nothing but what the key leaves out: no tagline.
  if (t.find_first_not_of(" \t_") == std::string::npos) return {};
  return t;
}

std::vector<AddResult> AddTaglines(const std::string& name, const std::vector<std::string>& taglines,
                                   AfterChange after) {
  Spool spool;
  for (const std::string& t : taglines) {
    spool.Append(t);
    spool.Append("\n");
  }
  std::vector<AddResult> results;
  results.reserve(taglines.size());
  AddSpooledTaglines(name, spool, [&](std::string_view, const AddResult& r) { results.push_back(r); }, after);
  return results;
}

AddCounts AddSpooledTaglines(const std::string& name, const Spool& taglines,
                             const std::function<void(std::string_view, const AddResult&)>& each, AfterChange after,
                             std::size_t batch_bytes) {
  for (;;) {
    LockedFile file(name);
    TextScan scan;
    LineEnds ends;
    std::int64_t first_new = 0;
    std::int64_t next_line = 0;
    Spool added;    // the new lines, line ends and all
    Spool added_hashes;  // the KeyHash of each new line's key
    Spool results;  // for each tagline: its line, the top bit set when it is new
    AddCounts counts;
    SpoolLines batch(taglines);
    std::uint64_t batch_from = 0;
    std::string key;  // the buffer of every key made below
    std::string next_key;  // the key of a tagline read but left to the next batch
    bool have_next = false;
    std::uint64_t next_from = 0;  // where that tagline begins
    KeyBatch keys(batch_bytes);
    const auto look_up = [&](std::string_view line, std::int64_t index) {
      if (!keys.MayHold(KeyPrefix(line))) return;
      KeyInto(line, key);
      keys.Found(key, KeyHash(key), index);
    };
    for (bool first = true; have_next || batch.Offset() < taglines.Size(); first = false) {
      keys.Clear();
      std::string_view t;
      for (;;) {
        if (!have_next) {
          next_from = batch.Offset();
          if (!batch.Next(t)) break;
          KeyInto(t, next_key);
          have_next = true;
        }
        if (!keys.Fits(next_key.size())) break;
        keys.Add(next_key);
        have_next = false;
      }

      const TextScan s = file.Scan([&](std::string_view line, std::int64_t index, std::uint64_t, std::uint64_t) {
        look_up(line, index);
        return true;
      });
      if (first) {
        scan = s;
        ends = LineEndsOf(scan);
        // A stray CR at the end is no line: the first new one takes its place.
        first_new = scan.lines - (scan.last_only_cr ? 1 : 0);
        next_line = first_new;
      }
      // The lines earlier batches add are in the file as far as this one is
      // concerned. Their key hashes were kept, so only a line whose hash is
      // among this batch's needs its key made again.
      std::int64_t index = first_new;
      SpoolLines earlier(added);
      SpoolNumbers hashes(added_hashes);
      for (std::string_view line; earlier.Next(line); ++index) {
        if (keys.HasHash(hashes.Next())) look_up(line, index);
      }

      SpoolLines again(taglines, batch_from);
      for (std::size_t k = 0; k < keys.Size(); ++k) {
        again.Next(t);
        std::int64_t& line = keys.LineOf(k);
        std::uint64_t result = 0;
        if (line >= 0) {
          ++counts.held;
          result = static_cast<std::uint64_t>(line);
        } else {
          ++counts.added;
          line = next_line++;
          result = static_cast<std::uint64_t>(line) | kNewBit;
          added.Append(t);
          added.Append(ends.eol);
          AppendNumber(added_hashes, keys.HashOf(k));
        }
        if (each) AppendNumber(results, result);
      }
      batch_from = have_next ? next_from : batch.Offset();
    }
    if (counts.added > 0 && !file.Replace({OldBytes(0, scan.text_end), Text(ends.completion), SpoolFile(added),
                                           Text(added.InMemory()), OldBytes(scan.text_end, kToEnd)},
                                          after == AfterChange::kRunEnds)) {
      continue;
    }
    if (!each) return counts;
    SpoolLines done(taglines);
    SpoolNumbers done_results(results);
    for (std::string_view t; done.Next(t);) {
      const std::uint64_t result = done_results.Next();
      each(t, {(result & kNewBit) != 0, static_cast<std::int64_t>(result & ~kNewBit)});
    }
    return counts;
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
