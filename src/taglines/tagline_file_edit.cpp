// Changing a tagline file: the duplicate rule, the taglines of a message,
// and the safe replacement of the file by a changed copy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/reading.h"
#include "taglines/records.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {
namespace {

using platform::Fail;
using platform::SystemErrorLine;
using platform::UniqueFd;


// What each byte is to the key: itself (in lower case for an ASCII
// letter), a blank (kKeyBlank, with the blank it goes out as), or nothing
// (a CR).
constexpr std::uint16_t kKeyBlank = 0x100;
constexpr std::uint16_t kKeyNothing = 0x200;
constexpr auto kKeyByte = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const char c = static_cast<char>(b);
    table[b] = platform::IsControlByte(c) ? kKeyBlank | ' ' : static_cast<std::uint16_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  table[' '] = table['\t'] = table['_'] = kKeyBlank | ' ';
  table['\r'] = kKeyNothing;
  return table;
}();

// The key form of text into out (room for text.size() bytes), or its first
// limit bytes: CRs dropped, blanks, tabs, underscores and control
// characters as one blank between words and none at the ends, ASCII
// letters in lower case. Returns its size. One plain loop: each byte is
// written, and the count moves past it unless it is a CR or a blank after
// a blank; a blank at the end then goes. Every byte written stands for at
// least one byte read, so the key is never longer than the text.
std::size_t WriteKey(std::string_view text, char* out, std::size_t limit) {
  std::size_t n = 0;
  bool blank = true;  // the last byte counted is a blank, or none is
  // A C1 control goes out as a blank only in valid UTF-8 (BlankControls);
  // whether text is, is found when the first one is met.
  int utf8 = -1;
  // Past the limit by one byte: the limit's last byte, a blank or not, is
  // then known to be followed by a word.
  for (std::size_t i = 0; i < text.size() && n <= limit; ++i) {
    const char c = text[i];
    std::uint16_t k = kKeyByte[static_cast<unsigned char>(c)];
    if (c == '\xc2' && platform::C1ControlLength(text.substr(i)) != 0) {
      if (utf8 < 0) utf8 = platform::IsValidUtf8(text) ? 1 : 0;
      if (utf8 == 1) {
        k = kKeyBlank | ' ';
        ++i;
      }
    }
    const bool is_blank = (k & kKeyBlank) != 0;
    const bool nothing = k == kKeyNothing;
    out[n] = static_cast<char>(k);
    n += static_cast<std::size_t>(!nothing && !(is_blank && blank));
    blank = nothing ? blank : is_blank;
  }
  if (n > limit) return limit;
  return n - static_cast<std::size_t>(n != 0 && blank);
}

// The key form of text into key (its buffer kept from call to call): one
// pass, no allocation once the buffer is large enough.
void KeyInto(std::string_view text, std::string& key) {
  if (key.size() < text.size()) key.resize(text.size());
  key.resize(WriteKey(text, key.data(), text.size()));
}

// The first kPrefixBytes bytes of a key, zero-padded when it is shorter, as
// one number: enough to tell most lines of a file apart from a few new
// taglines before their whole key is made.
constexpr std::size_t kPrefixBytes = 4;
std::uint64_t PrefixOfKey(std::string_view key) {
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, key.data(), std::min(key.size(), kPrefixBytes));
  return prefix;
}

// The same for the key form of text, made from its first few bytes only.
std::uint64_t KeyPrefix(std::string_view text) {
  char out[kPrefixBytes + 1];
  return PrefixOfKey(std::string_view(out, WriteKey(text, out, kPrefixBytes)));
}

// The first byte of the key form of text when text's first byte stands for
// itself in it (no blank, CR or C1 control: most lines begin so), else 0
// (never such a byte).
unsigned char LeadingKeyByte(std::string_view text) {
  if (text.empty() || platform::C1ControlLength(text) != 0) return 0;
  const std::uint16_t k = kKeyByte[static_cast<unsigned char>(text[0])];
  return (k & (kKeyBlank | kKeyNothing)) != 0 ? 0 : static_cast<unsigned char>(k);
}

// The hash that tells keys apart; equal hashes are checked by the keys.
std::uint64_t KeyHash(std::string_view key) { return IdOf(key).hash; }

// The new taglines of a batch by their keys, each key once: hash maps from
// the 64-bit hash of a key to the keys that have it, and for each key
// its first bytes (KeyPrefix: most lines of a file are told apart by
// them before their whole key is made), where its first tagline is in the
// spool, and the line that holds it (-1 while none does). Keys of equal
// hash and prefix are told apart by the keys themselves, made again from
// the spool, so two taglines are never the same by their numbers alone.
// Memory goes with the number of keys, and with 4 bytes a tagline.
class KeyBatch {
 public:
  // About 90 bytes a key, and 4 bytes a tagline (kAddBatchTaglines): a
  // batch stays within 32 MiB.
  static constexpr std::size_t kMostKeys = std::size_t{1} << 18;

  // Room for as many keys as a batch may get (a tagline takes at least its
  // LF), so that the vector is not copied as it grows; pages it does not
  // use cost nothing.
  explicit KeyBatch(const Spool& spool) : spool_(spool) {
    keys_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kMostKeys, spool.Size() / 2 + 1)));
  }

  std::size_t Size() const { return key_of_.size(); }
  bool Full(std::size_t most_taglines) const { return keys_.size() >= kMostKeys || Size() >= most_taglines; }

  void Clear() {
    keys_.clear();
    key_of_.clear();
    by_hash_.clear();
    more_.clear();
    prefixes_.clear();
    first_bytes_.reset();
    sorted_ = false;
    found_ = 0;
  }

  // The next tagline, at offset at of the spool, with its key.
  void Add(std::string_view key, std::uint64_t at) {
    const std::uint64_t prefix = PrefixOfKey(key);
    const std::uint64_t hash = KeyHash(key);
    const auto k = static_cast<std::uint32_t>(keys_.size());
    if (!key.empty()) first_bytes_.set(static_cast<unsigned char>(key[0]));
    // Most keys are new, and take one step of the map.
    if (const auto [first, fresh] = by_hash_.try_emplace(hash, k); !fresh) {
      if (const std::uint32_t same = Find(key, prefix, hash, false); same != kNone) {
        key_of_.push_back(same);
        return;
      }
      more_.emplace(hash, k);
    }
    keys_.push_back({prefix, hash, at, kNoLine});
    key_of_.push_back(k);
  }

  // Whether some key may be that of text: one that begins as its key does.
  // Most lines are told apart by their first byte alone.
  bool MayHold(std::string_view text) {
    if (const unsigned char first = LeadingKeyByte(text); first != 0 && !first_bytes_.test(first)) return false;
    const std::uint64_t prefix = KeyPrefix(text);
    if (!sorted_) {
      for (const Key& key : keys_) prefixes_.push_back(key.prefix);
      std::sort(prefixes_.begin(), prefixes_.end());
      sorted_ = true;
    }
    return std::binary_search(prefixes_.begin(), prefixes_.end(), prefix);
  }
  bool HasHash(std::uint64_t hash) const { return by_hash_.contains(hash); }

  // Line index holds key (a key form) unless an earlier line does.
  void Found(std::string_view key, std::int64_t index) {
    if (const std::uint32_t k = Find(key, PrefixOfKey(key), KeyHash(key), true); k != kNone) {
      keys_[k].line = index;
      ++found_;
    }
  }
  // Whether lines hold all the keys.
  bool AllFound() const { return found_ == keys_.size(); }

  std::uint64_t HashOf(std::size_t t) const { return keys_[key_of_[t]].hash; }

  // The line of tagline t (in the order they were added): the one that
  // holds its key, else next (and true: it is new).
  std::pair<std::int64_t, bool> Place(std::size_t t, std::int64_t next) {
    std::int64_t& line = keys_[key_of_[t]].line;
    if (line >= 0) return {line, false};
    line = next;
    return {line, true};
  }

 private:
  static constexpr std::int64_t kNoLine = -1;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Key {
    std::uint64_t prefix;
    std::uint64_t hash;
    std::uint64_t at;  // its first tagline's offset in the spool
    std::int64_t line;
  };

  // The batch's key that is key, kNone when there is none; unplaced: only
  // among the keys no line holds yet.
  std::uint32_t Find(std::string_view key, std::uint64_t prefix, std::uint64_t hash, bool unplaced) {
    const auto is_key = [&](std::uint32_t k) {
      if (keys_[k].prefix != prefix || (unplaced && keys_[k].line != kNoLine)) return false;
      KeyInto(spool_.LineAt(keys_[k].at, text_), key_);
      return key_ == key;
    };
    const auto first = by_hash_.find(hash);
    if (first == by_hash_.end()) return kNone;
    if (is_key(first->second)) return first->second;
    const auto [from, to] = more_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      if (is_key(it->second)) return it->second;
    }
    return kNone;
  }

  const Spool& spool_;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> key_of_;  // for each tagline of the batch
  std::unordered_map<std::uint64_t, std::uint32_t> by_hash_;  // a key of each hash
  std::unordered_multimap<std::uint64_t, std::uint32_t> more_;  // the others: two keys seldom share a hash
  std::bitset<256> first_bytes_;  // of the keys
  std::vector<std::uint64_t> prefixes_;  // of the keys, sorted once the file is read
  bool sorted_ = false;
  std::size_t found_ = 0;  // keys that lines hold
  std::string text_;
  std::string key_;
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

// One unit of a tagline file's text: a line of a file of lines, or a
// record of a file of records (its lines and the "%" line that ends it).
// The charset line is no unit, nor is a stray CR after the last line end.
struct Unit {
  // A line as it stands (CRs in, no LF); a record's tagline (RecordJoin).
  std::string_view text;
  // Which tagline of the file it is, from 0: a line's index among the
  // lines (the charset line counted); a record's among the records that
  // hold a tagline, -1 for one that holds none.
  std::int64_t index = -1;
  std::uint64_t begin = 0;  // its first byte
  std::uint64_t end = 0;    // just past its line end, or its "%" line's
  bool record = false;
  bool record_end = false;  // a record ended by its "%" line
  bool record_blank = false;  // a record of blanks only

  // No text: a blank line (IsBlankTagline), a record of blanks only. (Not
  // found out for each line of a scan: most never ask.)
  bool Blank() const { return record ? record_blank : IsBlankTagline(text); }
};

// What a scan of the units found out.
struct UnitScan {
  TextScan text;
  bool records = false;
  // The index of a tagline appended now.
  std::int64_t next_index = 0;
  std::int64_t record_ends = 0;  // "%" lines
  // The last record has text but no "%" line: an append ends it first.
  bool open_record = false;
};

// Whether line is the charset line a tagline file may begin with.
bool IsCharsetLine(std::string_view line) {
  CharsetLineScan scan;
  scan.Feed(line);
  return scan.Name().has_value();
}

// Whether the line that a Scan gives with these offsets is the text's last
// one without a line end, holding only CRs: no line by the text rules.
bool IsStrayCr(std::string_view line, std::uint64_t begin, std::uint64_t end) {
  return end - begin == line.size() && !line.empty() && line.find_first_not_of('\r') == std::string_view::npos;
}

// The tagline file, found (a symbolic link followed), opened and locked
// against other changes. Its lines are read with Scan, which holds one
// block and one line at a time, and the changed copy goes in through
// Replace, which copies the unchanged stretches inside the kernel. A change
// that most likely comes (an addition) has the copy made before the scans
// (CopyWhileScanning): the text goes into it as it is read, and is not
// read a second time.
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
      if (copy_ && offset <= copied_ && copied_ < offset + b.size()) {
        const std::string_view rest = b.substr(static_cast<std::size_t>(copied_ - offset));
        // A write that fails is the failure of the change, if one comes.
        write_err_ = platform::WriteAll(copy_->Fd(), rest.data(), rest.size());
        copied_ += rest.size();
        if (write_err_ != 0) DropCopy();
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

  // Calls f(unit) for each Unit of the text, in order, until f returns
  // false. Which kind the file is shows only where its first "%" line is
  // met: when that comes after units were given as lines, restart() is
  // called and they come again as records. The kind is kept for the scans
  // after (a scan that f stopped tells it only when it found records).
  template <class F, class Restart>
  UnitScan Units(F&& f, Restart&& restart) {
    UnitScan units;
    if (!records_) {
      bool record_end = false;
      units.text = Scan([&](std::string_view line, std::int64_t index, std::uint64_t begin, std::uint64_t end) {
        if (IsRecordEnd(line)) {
          record_end = true;
          return false;
        }
        if ((index == 0 && IsCharsetLine(line)) || IsStrayCr(line, begin, end)) return true;
        return f(Unit{line, index, begin, end});
      });
      if (!record_end) {
        units.next_index = units.text.lines - (units.text.last_only_cr ? 1 : 0);
        return units;
      }
      records_ = true;
      restart();
    }
    units.records = true;
    RecordJoin join;
    std::uint64_t record_begin = 0;
    bool in_record = false;
    const auto record = [&](std::uint64_t end, bool record_end) {
      const std::string tagline = join.Tagline();
      const bool blank = tagline.empty() && !join.Over();
      const bool go_on =
          f(Unit{tagline, tagline.empty() ? -1 : units.next_index, record_begin, end, true, record_end, blank});
      if (!tagline.empty()) ++units.next_index;
      units.open_record = !record_end && join.HasText();
      join.Clear();
      in_record = false;
      return go_on;
    };
    bool stopped = false;
    units.text = Scan([&](std::string_view line, std::int64_t index, std::uint64_t begin, std::uint64_t end) {
      if ((index == 0 && IsCharsetLine(line)) || IsStrayCr(line, begin, end)) return true;
      if (!in_record) record_begin = begin;
      in_record = true;
      if (!IsRecordEnd(line)) {
        join.Add(line);
        return true;
      }
      ++units.record_ends;
      stopped = !record(end, true);
      return !stopped;
    });
    if (in_record && !stopped) record(units.text.text_end, false);
    return units;
  }

  bool Exists() const { return fd_.get() >= 0; }

  // From now on the text the scans read goes into the copy that Replace
  // puts in the file's place. A copy that cannot be made now is no failure
  // yet: Replace makes it, or fails.
  void CopyWhileScanning() {
    if (!Exists()) return;
    int err = 0;
    copy_.emplace(path_, name_, err);
    if (err != 0) copy_.reset();
  }
  // No change comes after all: the copy goes.
  void DropCopy() {
    copy_.reset();
    copied_ = 0;
  }

  // The bytes from..to of the file, as a scan found them.
  std::string Bytes(std::uint64_t from, std::uint64_t to) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    for (std::size_t got = 0; got < bytes.size();) {
      const ssize_t n = platform::RetryInterrupted([&] {
        return ::pread(fd_.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
      });
      if (n < 0) Fail(SystemErrorLine(name_, errno));
      if (n == 0) Fail(platform::Printable(name_) + ": changed by another program meanwhile; not changed\n");
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  // Puts a file of these parts, in order, in the file's place. Returns
  // false when the file did not exist and another change created it
  // meanwhile: the caller starts again. run_ends: the change is what the
  // run was for, and it ends once the file is replaced.
  bool Replace(std::initializer_list<Part> parts, bool run_ends) {
    return Replace(
        [&](const std::function<int(const Part&)>& put) {
          for (const Part& part : parts) {
            if (const int err = put(part); err != 0) return err;
          }
          return 0;
        },
        run_ends);
  }
  // The same with the parts that write(put) hands to put in order; write
  // returns the first error put returned, else 0.
  bool Replace(const std::function<int(const std::function<int(const Part&)>&)>& write, bool run_ends) {
    const bool existed = fd_.get() >= 0;
    if (write_err_ != 0) Fail(SystemErrorLine(name_, write_err_));
    if (!copy_) copy_.emplace(path_, name_);
    const int out = copy_->Fd();
    // The copy holds the file's first copied_ bytes (the scans wrote them):
    // a first part of the file's bytes that holds them goes on from there,
    // anything else begins the copy anew.
    bool first = true;
    const int err = write([&](const Part& part) {
      if (std::exchange(first, false) && copied_ > 0) {
        if (part.old_bytes && part.fd < 0 && part.from == 0 && part.to >= copied_) {
          return CopyBytes(fd_.get(), out, copied_, part.to);
        }
        if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) < 0) return errno;
      }
      if (!part.old_bytes) return platform::WriteAll(out, part.text.data(), part.text.size());
      if (part.fd >= 0) return CopyBytes(part.fd, out, part.from, part.to);
      return existed ? CopyBytes(fd_.get(), out, part.from, part.to) : 0;
    });
    if (err == kChanged) Fail(platform::Printable(name_) + ": changed by another program meanwhile; not changed\n");
    if (err != 0) Fail(SystemErrorLine(name_, err));
    const platform::Replaced replaced = copy_->Commit(fd_.get(), existed ? &status_ : nullptr, run_ends);
    DropCopy();
    switch (replaced) {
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
  bool records_ = false;  // found to be a file of records
  std::optional<platform::Rewrite> copy_;  // made before Replace
  std::uint64_t copied_ = 0;  // the file's bytes in it, from 0
  int write_err_ = 0;         // of a write into it while scanning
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

// What ends a last record without a "%" line, at the text's end: its line
// end where it has none, and a "%" line (after a stray CR, on a line of its
// own).
std::string RecordEndAtTextEnd(const TextScan& scan) {
  const LineEnds ends = LineEndsOf(scan);
  std::string text(ends.completion);
  if (scan.last_only_cr) text += ends.eol;
  text += '%';
  text += ends.eol;
  return text;
}

// How a new tagline stands in the file: as it is, but a lone "%" (which
// would end a record) after a blank, which the reading drops.
std::string_view StoredText(std::string_view tagline, std::string& buffer) {
  if (!IsRecordEnd(tagline)) return tagline;
  buffer.assign(1, ' ');
  buffer.append(tagline.begin(), tagline.end());
  return buffer;
}

// The units a change takes out of a file, in file order, and the copy
// without them. Their byte ranges go to a spool, joined where they meet,
// so that any number of them passes in bounded memory.
class Removal {
 public:
  void Take(const Unit& unit) {
    ++count_;
    if (unit.record_end) {
      ++record_ends_;
    } else {
      open_taken_ = true;
    }
    if (pending_ && unit.begin == to_) {
      to_ = unit.end;
      return;
    }
    Flush();
    from_ = unit.begin;
    to_ = unit.end;
    pending_ = true;
  }
  std::int64_t Count() const { return count_; }

  // Puts the copy without the units in the file's place: every other byte
  // as it was. Where a file of records would keep no "%" line, a last
  // record without one gets one, so that the file stays one of records.
  void Commit(LockedFile& file, const UnitScan& units, bool run_ends) {
    Flush();
    const bool end_record = units.records && units.open_record && !open_taken_ && record_ends_ == units.record_ends;
    const std::string record_end = end_record ? RecordEndAtTextEnd(units.text) : "";
    const std::uint64_t text_end = units.text.text_end;
    file.Replace(
        [&](const std::function<int(const Part&)>& put) {
          SpoolNumbers ranges(ranges_);
          std::uint64_t at = 0;
          for (std::int64_t i = 0; i < ranges_count_; ++i) {
            const std::uint64_t from = ranges.Next();
            if (const int err = put(OldBytes(at, from)); err != 0) return err;
            at = ranges.Next();
          }
          if (!record_end.empty()) {
            if (const int err = put(OldBytes(at, text_end)); err != 0) return err;
            if (const int err = put(Text(record_end)); err != 0) return err;
            at = text_end;
          }
          return put(OldBytes(at, kToEnd));
        },
        run_ends);
  }

 private:
  void Flush() {
    if (!pending_) return;
    AppendNumber(ranges_, from_);
    AppendNumber(ranges_, to_);
    ++ranges_count_;
    pending_ = false;
  }

  Spool ranges_;  // from and to of each range
  std::int64_t ranges_count_ = 0;
  bool pending_ = false;  // from_..to_ is a range not spooled yet
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
  std::int64_t count_ = 0;
  std::int64_t record_ends_ = 0;  // "%" lines that go with their records
  bool open_taken_ = false;       // a record without its "%" line goes
};

// Takes unit out with removal, and counts it.
void DropUnit(Removal& removal, const Unit& unit, std::int64_t& count) {
  removal.Take(unit);
  ++count;
}

// What a list of the file shows of a unit: up to a NUL, CRs dropped.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\0') break;
    if (c != '\r') shown += c;
  }
  return shown;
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
                             std::size_t batch_taglines) {
  for (;;) {
    LockedFile file(name);
    // Most additions add.
    file.CopyWhileScanning();
    UnitScan units;
    LineEnds ends;
    std::string_view record_end;  // after each new tagline in a file of records
    std::string head;             // what goes before the first new line
    std::int64_t next_line = 0;
    Spool added;       // the new lines, line ends and "%" lines and all
    Spool added_keys;  // for each: the hash of its key and its offset in added
    Spool results;     // for each tagline: its line, the top bit set when it is new
    AddCounts counts;
    std::string key;  // the buffer of every key made below
    std::string text;
    std::string stored;
    KeyBatch keys(taglines);
    bool one_batch = false;  // the batch is of every tagline
    // The keys of the taglines from offset from on, as many as the batch
    // takes; returns the offset of the first one left out.
    const auto fill = [&](std::uint64_t from) {
      keys.Clear();
      SpoolLines lines(taglines, from);
      std::string_view t;
      for (std::uint64_t at = from; !keys.Full(batch_taglines) && lines.Next(t); at = lines.Offset()) {
        KeyInto(t, key);
        keys.Add(key, at);
      }
      one_batch = from == 0 && lines.Offset() == taglines.Size();
      return lines.Offset();
    };
    const auto look_up = [&](std::string_view line, std::int64_t index) {
      if (!keys.MayHold(line)) return;
      KeyInto(line, key);
      keys.Found(key, index);
      // The file holds every tagline: it stays as it is.
      if (one_batch && keys.AllFound()) file.DropCopy();
    };
    for (std::uint64_t batch_from = 0, batch_end = 0; batch_from < taglines.Size(); batch_from = batch_end) {
      batch_end = fill(batch_from);
      const UnitScan s = file.Units(
          [&](const Unit& unit) {
            if (unit.index >= 0) look_up(unit.text, unit.index);
            return true;
          },
          // Lines taken for taglines were a record's: their marks go.
          [&] { batch_end = fill(batch_from); });
      if (batch_from == 0) {
        units = s;
        ends = LineEndsOf(units.text);
        head = ends.completion;
        if (units.records) {
          record_end = ends.eol == "\n" ? "%\n" : "%\r\n";
          if (units.open_record) head = RecordEndAtTextEnd(units.text);
        }
        next_line = units.next_index;
      }
      // The taglines earlier batches add are in the file as far as this one
      // is concerned. Their key hashes were kept, so only one whose hash is
      // among this batch's is read again and has its key made.
      SpoolNumbers earlier(added_keys);
      for (std::int64_t index = units.next_index; index < next_line; ++index) {
        const std::uint64_t hash = earlier.Next();
        const std::uint64_t at = earlier.Next();
        if (keys.HasHash(hash)) look_up(added.LineAt(at, text), index);
      }

      SpoolLines again(taglines, batch_from);
      std::string_view t;
      for (std::size_t k = 0; k < keys.Size(); ++k) {
        again.Next(t);
        const auto [line, is_new] = keys.Place(k, next_line);
        std::uint64_t result = static_cast<std::uint64_t>(line);
        if (is_new) {
          ++counts.added;
          ++next_line;
          result |= kNewBit;
          // A later batch looks the new tagline up.
          if (batch_end < taglines.Size()) {
            AppendNumber(added_keys, keys.HashOf(k));
            AppendNumber(added_keys, added.Size());
          }
          added.Append(StoredText(t, stored));
          added.Append(ends.eol);
          added.Append(record_end);
        } else {
          ++counts.held;
        }
        if (each) AppendNumber(results, result);
      }
    }
    if (counts.added > 0 &&
        !file.Replace({OldBytes(0, units.text.text_end), Text(head), SpoolFile(added),
                       Text(added.InMemory()), OldBytes(units.text.text_end, kToEnd)},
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

bool DeleteTagline(const std::string& name, std::int64_t index, std::string_view expected) {
  if (index < 0) return false;
  LockedFile file(name);
  std::optional<Unit> found;
  Removal removal;
  const UnitScan units = file.Units(
      [&](const Unit& unit) {
        if (unit.index == index && Shown(unit.text) == expected) found = unit;
        return true;
      },
      [&] { found.reset(); });
  if (!found) return false;
  removal.Take(*found);
  // The picker goes on after a deletion.
  removal.Commit(file, units, false);
  return true;
}

std::int64_t DeleteSameTaglines(const std::string& name, std::string_view utf8, std::string_view eight_bit,
                                AfterChange after) {
  LockedFile file(name);
  if (!file.Exists()) Fail(SystemErrorLine(name, ENOENT));
  const std::string utf8_key = TaglineKey(utf8);
  const std::string eight_bit_key = TaglineKey(eight_bit);
  const std::uint64_t utf8_prefix = PrefixOfKey(utf8_key);
  const std::uint64_t eight_bit_prefix = PrefixOfKey(eight_bit_key);
  std::string key;
  Removal removal;
  const UnitScan units = file.Units(
      [&](const Unit& unit) {
        if (unit.index < 0) return true;
        if (const std::uint64_t prefix = KeyPrefix(unit.text); prefix != utf8_prefix && prefix != eight_bit_prefix) {
          return true;
        }
        KeyInto(unit.text, key);
        const std::string& same = platform::IsValidUtf8(unit.text) ? utf8_key : eight_bit_key;
        if (!same.empty() && key == same) removal.Take(unit);
        return true;
      },
      [&] { removal = Removal(); });
  if (removal.Count() > 0) removal.Commit(file, units, after == AfterChange::kRunEnds);
  return removal.Count();
}

TidyCounts TidyTaglines(const std::string& name, AfterChange after, std::size_t batch_bytes) {
  LockedFile file(name);
  if (!file.Exists()) Fail(SystemErrorLine(name, ENOENT));
  // A batch: the KeyHash of each of its taglines' keys, sorted, each once,
  // and for each the unit that holds it first (its bytes; none yet:
  // end 0), so that a later one with the same hash is confirmed against
  // that unit's key.
  struct Holder {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool record_end = false;
  };
  constexpr std::size_t kPerTagline = sizeof(std::uint64_t) + sizeof(Holder);
  std::vector<std::uint64_t> hashes;
  std::vector<Holder> holders;
  hashes.reserve(batch_bytes / kPerTagline + 1);
  holders.reserve(batch_bytes / kPerTagline + 1);
  std::string key;
  std::string held_key;
  Removal removal;
  TidyCounts counts;
  UnitScan units;
  // Whether the unit holder names has key as its key (whose key is kept
  // for the next ones that its hash brings).
  std::uint64_t held_at = UINT64_MAX;
  const auto holds_key = [&](const Holder& holder) {
    if (holder.begin == held_at) return held_key == key;
    held_at = holder.begin;
    std::string bytes = file.Bytes(holder.begin, holder.end);
    std::string_view text(bytes);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (units.records) {
      // The record's lines, without its "%" line.
      if (holder.record_end) text = text.substr(0, text.rfind('\n') + 1);
      KeyInto(RecordTagline(text), held_key);
    } else {
      KeyInto(text, held_key);
    }
    return held_key == key;
  };
  // Units are told apart by their place among all units (from 0). Each scan
  // settles one batch, the units begin..end (end -1: to the last): every
  // unit up to its end is looked up in file order, and one of the batch is
  // a later duplicate when an earlier unit holds its key. From the batch's
  // end on, a scan collects the next batch's hashes; the first scan, which
  // only collects, then reads on to the end, for what the changes need to
  // know of the file.
  std::int64_t begin = 0;
  std::int64_t end = 0;
  for (bool first = true, more = true; more; first = false) {
    std::int64_t at = 0;
    bool collecting = false;
    bool full = false;            // the next batch is
    std::int64_t next_end = -1;  // where it ends; -1: at the last unit
    const auto settle = [&](const Unit& unit) {
      const std::int64_t place = at++;
      if (full) return first;
      if (!collecting && place == end) {
        collecting = true;
        hashes.clear();
      }
      if (collecting) {
        if (unit.index < 0 || unit.Blank()) return true;
        if (!hashes.empty() && (hashes.size() + 1) * kPerTagline > batch_bytes) {
          next_end = place;
          full = true;
          return first;
        }
        KeyInto(unit.text, key);
        hashes.push_back(KeyHash(key));
        return true;
      }
      const bool in_batch = place >= begin;
      if (unit.Blank()) {
        if (in_batch) DropUnit(removal, unit, counts.blanks);
        return true;
      }
      if (unit.index < 0) return true;
      KeyInto(unit.text, key);
      const std::uint64_t hash = KeyHash(key);
      const auto found = std::lower_bound(hashes.begin(), hashes.end(), hash);
      if (found == hashes.end() || *found != hash) return true;
      Holder& holder = holders[static_cast<std::size_t>(found - hashes.begin())];
      if (holder.end == 0) {
        holder = {unit.begin, unit.end, unit.record_end};
      } else if (in_batch && holds_key(holder)) {
        DropUnit(removal, unit, counts.duplicates);
      }
      return true;
    };
    const UnitScan scan = file.Units(settle, [&] {
      // The lines were a record's: all over again.
      at = 0;
      collecting = false;
      full = false;
      next_end = -1;
      hashes.clear();
    });
    if (first) units = scan;
    more = collecting;
    begin = end;
    end = next_end;
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    holders.assign(hashes.size(), Holder{});
  }
  if (removal.Count() > 0) removal.Commit(file, units, after == AfterChange::kRunEnds);
  return counts;
}

}  // namespace zarpo::taglines
