// Counting and reading tagline files, and the random choice.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

[[noreturn]] void FailRead(const std::string& name, const platform::TextReader& in) {
  platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
}

// Whether text holds c (memchr, which an empty view must not be given).
bool Holds(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

std::uint32_t Step(RandomState& state) {
  state.value = state.value * 1103515245u + 12345u;
  return state.value >> 16;
}

// The count of CountLines, or -1 when name cannot be opened; in stays at
// the end of the file, open for a second pass.
std::int64_t OpenAndCount(platform::TextReader& in, const std::string& name) {
  if (!in.OpenRegular(name)) return -1;
  const std::uint64_t count = in.SkipPieces(platform::TextReader::kWholeLine, UINT64_MAX);
  if (in.Error()) FailRead(name, in);
  return static_cast<std::int64_t>(count);
}

// Line n (from 1) of in, read from its start; false when it has fewer.
bool ReadLineNumber(platform::TextReader& in, const std::string& name, std::int64_t n, std::string& tagline) {
  in.SkipPieces(platform::TextReader::kWholeLine, static_cast<std::uint64_t>(n - 1));
  if (in.Error()) FailRead(name, in);
  if (in.Eof()) return false;
  const std::size_t got = in.ReadLine(tagline);
  if (in.Error()) FailRead(name, in);
  return got > 0;
}

// A mixing function with good avalanche, so that seeds close in time and
// process id give unrelated generator states.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::int64_t CountLines(const std::string& name) {
  platform::TextReader in;
  return OpenAndCount(in, name);
}

void ReadTagline(const std::string& name, std::int64_t n, std::string& tagline) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  if (n <= 0) return;
  if (ReadLineNumber(in, name, n, tagline)) return;
  if (!in.Rewind()) FailRead(name, in);
  // Fewer than n lines: the buffer gets the last one.
  for (std::int64_t i = 0; i < n && !in.Eof(); ++i) {
    in.ReadLine(tagline);
    if (in.Error()) FailRead(name, in);
  }
}

void SeedRandom(RandomState& state) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  const std::uint64_t mixed = Mix(ns ^ Mix(static_cast<std::uint64_t>(::getpid())));
  state.value = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

std::uint64_t RandomBelow(RandomState& state, std::uint64_t n) {
  if (n <= 0xFFFF) return (static_cast<std::uint64_t>(Step(state)) * n) >> 16;
  std::uint64_t h = 0;
  for (int i = 0; i < 4; ++i) h = (h << 16) | Step(state);
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(h) * n) >> 64);
}

TaglineId IdOf(std::string_view text) {
  // Eight bytes a step, each step mixed in by a multiplication: a few
  // hundred entries never meet by chance, and the size is compared first
  // anyway. (Words in the machine's byte order: the state stays on the
  // machine it was made on.)
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ text.size();
  const auto step = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    step(word);
  }
  std::uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  step(tail);
  return {Mix(h), text.size(), HeadOf(text)};
}

std::uint64_t HeadOf(std::string_view text) {
  std::uint64_t head = 0;
  if (!text.empty()) std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
  return head;
}

bool IsBlankTagline(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return c == '\n' || c == '\0';
  }
  return true;
}

namespace {

// How the rules judge one line.
class Judge {
 public:
  explicit Judge(const DrawRules& rules) : rules_(rules) {
    for (const TaglineId& id : rules.recent) {
      if (id.size < kSmallSizes) {
        small_sizes_[static_cast<std::size_t>(id.size)] = true;
      } else {
        large_sizes_.push_back(id.size);
      }
    }
    std::sort(large_sizes_.begin(), large_sizes_.end());
    for (std::size_t k = 0; k < rules.recent.size(); ++k) {
      by_key_.push_back({rules.recent[k].size, rules.recent[k].head, k});
      // The head holds the text's first byte in its lowest address.
      char first = 0;
      std::memcpy(&first, &rules.recent[k].head, 1);
      first_and_size_[FirstAndSize(static_cast<std::size_t>(rules.recent[k].size), first)] = true;
    }
    std::sort(by_key_.begin(), by_key_.end());
  }
  static constexpr std::size_t kFresh = SIZE_MAX;
  static constexpr std::size_t kNot = SIZE_MAX - 1;

  // For a line, with or without its line end, that may hold CRs only when
  // crs is set: kNot when it is no candidate, kFresh for one not among the
  // recent draws, else the index of its entry in recent.
  std::size_t Of(std::string_view raw, bool crs) {
    if (IsBlankTagline(raw)) return kNot;
    ++not_blank_;
    if (rules_.max_columns == 0 && rules_.recent.empty()) return kFresh;
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    std::string_view text = raw;
    if (crs) {
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (Holds(text, '\r')) {
        clean_.clear();
        for (const char c : text) {
          if (c != '\r') clean_ += c;
        }
        text = clean_;
      }
    }
    if (rules_.max_columns != 0 && !Fits(text, Holds(text, '\t'), true)) {
      return kNot;
    }
    return Recent(text);
  }

  // For a line whose text (no CRs, no line end) begins with a byte other
  // than a blank, a tab or a NUL, and holds a tab only when tabs is set,
  // bytes beyond ASCII only when wide is set and a NUL only when nuls is
  // set: the same as Of, without looking at more than it must.
  std::size_t OfPlain(std::string_view text, bool tabs, bool wide, bool nuls) {
    ++not_blank_;
    if (rules_.max_columns != 0) {
      // Plain ASCII takes a column a byte.
      if (!tabs && !wide && !nuls) {
        if (text.size() > rules_.max_columns) return kNot;
      } else if (!Fits(text, tabs && Holds(text, '\t'), nuls)) {
        return kNot;
      }
    }
    return Recent(text);
  }

  // Lines seen so far that are not blank, and more of them.
  std::uint64_t NotBlank() const { return not_blank_; }
  void AddNotBlank(std::uint64_t n) { not_blank_ += n; }
  // False when no recent draw has a text of this size beginning with this
  // byte (most lines of a file, at a glance).
  bool MayBeRecent(std::size_t size, char first) const { return first_and_size_[FirstAndSize(size, first)]; }

 private:
  static constexpr std::size_t kSmallSizes = 4096;
  static constexpr std::size_t kFirstAndSize = std::size_t{1} << 16;
  static std::size_t FirstAndSize(std::size_t size, char first) {
    return (size * 131 + static_cast<unsigned char>(first)) & (kFirstAndSize - 1);
  }

  // Without a tab a text takes at most a column a byte (a wide character or
  // an emoji is more bytes than columns), so a short one fits uncounted.
  // Whether text, holding a tab only when tabs is set and a NUL only when
  // nuls is set, takes at most the limit's columns.
  bool Fits(std::string_view text, bool tabs, bool nuls) const {
    if (text.size() <= rules_.max_columns && !tabs) return true;
    if (nuls) text = text.substr(0, text.find('\0'));
    if (AsciiBeforeAscii(text) > rules_.max_columns) return false;
    return platform::TaglineColumns(text) <= rules_.max_columns;
  }

  // A lower bound of the columns, cheap to count: an ASCII byte followed by
  // another or by the end always ends a cluster of its own (nothing joins
  // two ASCII characters), which takes at least a column.
  static std::uint64_t AsciiBeforeAscii(std::string_view text) {
    std::uint64_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i + 1 < text.size(); ++i) n += static_cast<std::uint64_t>((p[i] | p[i + 1]) < 0x80);
    if (!text.empty() && p[text.size() - 1] < 0x80) ++n;
    return n;
  }

  std::size_t Recent(std::string_view text) const {
    if (rules_.recent.empty()) return kFresh;
    const bool size_seen = text.size() < kSmallSizes
                               ? small_sizes_[text.size()]
                               : std::binary_search(large_sizes_.begin(), large_sizes_.end(), text.size());
    if (!size_seen) return kFresh;
    const Key key{text.size(), HeadOf(text), 0};
    auto at = std::lower_bound(by_key_.begin(), by_key_.end(), key);
    if (at == by_key_.end() || at->size != key.size || at->head != key.head) return kFresh;
    const TaglineId id = IdOf(text);
    for (; at != by_key_.end() && at->size == key.size && at->head == key.head; ++at) {
      if (rules_.recent[at->index] == id) return at->index;
    }
    return kFresh;
  }

  // The recent entries by size and head, the oldest first among equals.
  struct Key {
    std::uint64_t size;
    std::uint64_t head;
    std::size_t index;
    auto operator<=>(const Key&) const = default;
  };

  const DrawRules& rules_;
  std::bitset<kSmallSizes> small_sizes_;
  std::vector<std::uint64_t> large_sizes_;
  std::vector<Key> by_key_;
  std::bitset<kFirstAndSize> first_and_size_;
  std::string clean_;
  std::uint64_t not_blank_ = 0;
};

// The candidates seen so far: all of them, and those not drawn recently.
struct Counts {
  std::uint64_t all = 0;
  std::uint64_t fresh = 0;
};

// The candidate to read again: the fresh one with that number (from 0),
// or, with fresh false, the candidate with that number among all.
struct Target {
  bool fresh = true;
  std::uint64_t number = 0;
  bool Is(const Counts& before, std::size_t judged) const {
    if (judged == Judge::kNot) return false;
    if (fresh) return judged == Judge::kFresh && before.fresh == number;
    return before.all == number;
  }
};

void Count(Counts& counts, std::size_t judged) {
  if (judged == Judge::kNot) return;
  ++counts.all;
  if (judged == Judge::kFresh) ++counts.fresh;
}

// Reads in's lines from where it stands, the candidates before it being
// counts, up to the target, which goes into tagline. False when the text
// ends first.
bool ReadTarget(platform::TextReader& in, const std::string& name, Judge& judge, Counts counts,
                const Target& target, std::string& tagline) {
  std::string line;
  for (;;) {
    const std::size_t got = in.ReadLine(line);
    if (in.Error()) FailRead(name, in);
    if (got == 0) return false;
    const std::size_t judged = judge.Of(line, false);
    if (target.Is(counts, judged)) {
      tagline.swap(line);
      return true;
    }
    Count(counts, judged);
  }
}

// A line that may be blank begins with a byte of 0x20 or below (a blank,
// a tab, a NUL, a CR, which is no character, or its line end): it is looked
// at whole.
bool MayBeBlank(char first) { return static_cast<unsigned char>(first) <= 0x20; }

// Judges the lines of a block (raw bytes, CRs still in them) by the
// rules, each outcome given to note. A line that does not begin with a byte
// of MayBeBlank, and holds no CR but the one of a CR LF, is looked at no
// further than the rules need; the others are judged whole.
template <class Note>
void JudgeBlockLines(std::string_view lines, std::uint64_t max_columns, bool recent, Judge& judge,
                     std::vector<std::uint32_t>& ends, const Note& note) {
  const platform::TextReader::LineScan scan = platform::TextReader::ScanLines(lines, ends);
  const std::size_t count = scan.lines;
  const bool crs = scan.crs;
  // Bytes beyond ASCII or NULs may make a line's columns fewer than its bytes.
  const bool wide = scan.high || scan.nuls;
  std::size_t from = 0;
  if (!crs && (max_columns == 0 || (!scan.tabs && !wide))) {
    // Every line's size is its columns: most are judged by their size and
    // first byte alone.
    std::uint64_t not_blank = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t end = ends[k];
      const std::size_t size = end - from;
      const char first = lines[from];
      if (MayBeBlank(first)) {
        note(judge.Of(lines.substr(from, size + 1), false));
      } else if (max_columns != 0 && size > max_columns) {
        ++not_blank;
      } else if (recent && judge.MayBeRecent(size, first)) {
        note(judge.OfPlain(lines.substr(from, size), false, false, false));
      } else {
        ++not_blank;
        note(Judge::kFresh);
      }
      from = end + 1;
    }
    judge.AddNotBlank(not_blank);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t end = ends[k];
    const char first = lines[from];
    std::size_t text_end = end;
    if (crs && end > from && lines[end - 1] == '\r') --text_end;
    const bool plain = !MayBeBlank(first) &&
                       (!crs || !Holds(lines.substr(from, text_end - from), '\r'));
    if (plain) {
      note(judge.OfPlain(lines.substr(from, text_end - from), scan.tabs, scan.high, scan.nuls));
    } else {
      note(judge.Of(lines.substr(from, end + 1 - from), crs));
    }
    from = end + 1;
  }
}

}  // namespace

void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline, const DrawRules& rules) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  Judge judge(rules);
  // The candidates are counted one read block at a time. Where each block's
  // run of lines begins is noted with the counts before it, so that the
  // draw is found again by reading at most a block and the line that ends
  // in it, wherever it lies. The notes are thinned to every other one when
  // they grow, so they stay a few kilobytes however large the file is.
  struct Mark {
    Counts before;
    std::uint64_t offset;  // its raw offset
  };
  std::vector<Mark> marks;
  Counts counts;
  // The recent entry of the oldest draw among the candidates, and its
  // number among them, for a file in which nothing fresh is left.
  std::size_t oldest = Judge::kFresh;
  std::uint64_t oldest_number = 0;
  const auto note = [&](std::size_t judged) {
    if (judged < oldest) {
      oldest = judged;
      oldest_number = counts.all;
    }
    Count(counts, judged);
  };
  std::string line;
  std::vector<std::uint32_t> ends;  // of lines in a block
  for (;;) {
    if (marks.size() == 4096) {
      for (std::size_t k = 0; k < marks.size() / 2; ++k) marks[k] = marks[2 * k];
      marks.resize(marks.size() / 2);
    }
    marks.push_back({counts, in.Offset()});
    // The block's lines are raw bytes. A line that begins with a byte other
    // than a blank, a tab, a NUL, a CR or its line end, and holds no CR but
    // the one of a CR LF, is looked at no further than the rules need; the
    // others are judged whole.
    const std::string_view lines = in.TakeBlockLines();
    if (rules.max_columns == 0 && rules.recent.empty()) {
      const bool crs = Holds(lines, '\r');
      // Every line that does not begin so is a candidate.
      const std::uint64_t sure = platform::TextReader::CountLinesBeginningAboveBlank(lines, ends);
      counts.all += sure;
      counts.fresh += sure;
      for (const std::size_t from : ends) {
        const std::size_t end = lines.find('\n', from);
        note(judge.Of(lines.substr(from, end + 1 - from), crs));
      }
    } else {
      JudgeBlockLines(lines, rules.max_columns, !rules.recent.empty(), judge, ends, note);
    }
    // The line into the next block, or the end; read as text, without CRs.
    const std::size_t got = in.ReadLine(line);
    if (in.Error()) FailRead(name, in);
    if (got > 0) note(judge.Of(line, false));
    if (in.Eof()) break;
  }
  if (counts.all == 0) {
    if (judge.NotBlank() > 0) {
      platform::Fail(name + ": no tagline of at most " + std::to_string(rules.max_columns) + " columns\n");
    }
    platform::Fail(name + ": no tagline in the file\n");
  }
  const Target target = counts.fresh > 0 ? Target{true, RandomBelow(state, counts.fresh)}
                                         : Target{false, oldest_number};

  const auto after = std::upper_bound(marks.begin(), marks.end(), target, [](const Target& t, const Mark& m) {
    return t.fresh ? t.number < m.before.fresh : t.number < m.before.all;
  });
  const Mark& from = *(after - 1);  // the first mark has no candidate before it
  if (in.SeekTo(from.offset) && ReadTarget(in, name, judge, from.before, target, tagline)) return;
  // The file changed under us, or could not be read again: a fresh read from
  // the start decides, and reports a read error.
  in.Close();
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  if (!ReadTarget(in, name, judge, {}, target, tagline)) platform::Fail(name + ": no tagline in the file\n");
}

}  // namespace zarpo::taglines
