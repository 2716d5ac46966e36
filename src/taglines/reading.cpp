// Counting and reading tagline files, and the random choice.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/charset.h"
#include "platform/hash.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/records.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {
namespace {

[[noreturn]] void FailRead(const std::string& name, const platform::TextReader& in) {
  platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
}

[[noreturn]] void FailNoTagline(const std::string& name, std::string_view what = "in the file") {
  platform::Fail(platform::Printable(name) + ": no tagline " + std::string(what) + "\n");
}

// Whether text holds c (memchr, which an empty view must not be given).
bool Holds(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// Opens name for reading its taglines, past its charset line; gives that
// line's name as written.
std::optional<std::string> OpenTaglines(platform::TextReader& in, const std::string& name) {
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  return SkipCharsetLine(in);
}

// IdOf's hash of a word's bytes: the generator's values and its seed, so
// that counts, and seeds close in time and process id, give unrelated
// values.
std::uint64_t HashOf(std::uint64_t word) {
  return platform::Hash64(std::string_view(reinterpret_cast<const char*>(&word), sizeof word));
}

}  // namespace

std::int64_t CountLines(const std::string& name) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) return -1;
  SkipCharsetLine(in);
  const std::uint64_t count = in.SkipPieces(platform::TextReader::kWholeLine, UINT64_MAX);
  if (in.Error()) FailRead(name, in);
  return static_cast<std::int64_t>(count);
}

void SeedRandom(RandomState& state) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  state.value = HashOf(ns ^ HashOf(static_cast<std::uint64_t>(::getpid())));
}

std::uint64_t RandomBelow(RandomState& state, std::uint64_t n) {
  if (n == 0) return 0;
  // The values below the first multiple of n that fits are left out, so
  // that each remainder has the same chance.
  const std::uint64_t skip = (0 - n) % n;
  for (;;) {
    state.value += 0x9E3779B97F4A7C15u;
    const std::uint64_t x = HashOf(state.value);
    if (x >= skip) return x % n;
  }
}

TaglineId IdOf(std::string_view text) { return {platform::Hash64(text), text.size(), HeadOf(text)}; }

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

// A lower bound of text's columns, counted no further than past limit: an
// ASCII byte followed by another or by the end always ends a cluster of its
// own (nothing joins two ASCII characters), which takes at least a column.
std::uint64_t LeastColumns(std::string_view text, std::uint64_t limit) {
  std::uint64_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i + 1 < size && n <= limit; ++i) n += static_cast<std::uint64_t>((p[i] | p[i + 1]) < 0x80);
  if (size != 0 && p[size - 1] < 0x80) ++n;
  return n;
}

}  // namespace

// The rules of the draw applied to one line at a time.
class Candidates {
 public:
  // charset: the one the columns are counted in (empty: the bytes as they
  // are); eight_bit gives that of the file's lines that are not UTF-8.
  Candidates(const DrawRules& rules, std::string_view charset, std::function<std::string()> eight_bit)
      : rules_(rules), charset_(charset), eight_bit_(std::move(eight_bit)) {
    for (std::size_t k = 0; k < rules.recent.size(); ++k) {
      by_key_.push_back({rules.recent[k].size, rules.recent[k].head, k});
      recent_sizes_[rules.recent[k].size % kSizeBits / 64] |= std::uint64_t{1} << (rules.recent[k].size % 64);
    }
    std::sort(by_key_.begin(), by_key_.end());
  }
  // Whether any line may be other than a fresh candidate once it is not
  // blank.
  bool Rules() const { return rules_.max_columns != 0 || !rules_.recent.empty() || !rules_.unlike.empty(); }
  // Whether Of is quicker for knowing that a line holds no CR but one right
  // before its line end.
  bool EndsOnlyHelps() const { return rules_.max_columns == 0; }
  static constexpr std::size_t kFresh = SIZE_MAX;
  static constexpr std::size_t kNot = SIZE_MAX - 1;  // not blank, but the rules leave it out
  static constexpr std::size_t kBlank = SIZE_MAX - 2;
  // The line like rules.unlike: after every recent draw.
  std::size_t Unlike() const { return rules_.recent.size(); }

  // For a line as read, CRs still in or not, with or without its line end:
  // kBlank for a blank one, kNot for another that is no candidate, kFresh for one not among the recent
  // draws, else the index of its entry in recent. With ends_only the line
  // holds no CR but one right before its line end (its text's size is then
  // known without a look at its bytes).
  std::size_t Of(std::string_view raw, bool ends_only = false) {
    if (IsBlankTagline(raw)) return kBlank;
    if (!Rules()) return kFresh;
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    std::string_view text = raw;
    if (text.ends_with('\r')) text.remove_suffix(1);
    const std::uint64_t max = rules_.max_columns;
    // Most lines are told by a look at a few of their bytes: max + 1 plain
    // bytes, each followed by another, are as many columns at least (no
    // character joins them), however the rest counts.
    if (max != 0 && text.size() >= max + 2 && Plain(text.substr(0, static_cast<std::size_t>(max) + 2))) return kNot;
    if (ends_only && max == 0 && !RecentSize(text.size())) return Like(text, kFresh);
    if (Plain(text)) {
      if (max != 0 && !FitsAscii(text)) return kNot;
      return Like(text, Recent(text));
    }
    text = raw;
    if (Holds(text, '\r')) {
      clean_.assign(text);
      std::erase(clean_, '\r');
      text = clean_;
    }
    if (max != 0 && !Fits(text)) return kNot;
    return Like(text, Recent(text));
  }

 private:
  // judged, or Unlike() for a fresh text (no CRs, no line end) whose key is
  // rules.unlike. Up to a NUL, as the tagline goes out.
  std::size_t Like(std::string_view text, std::size_t judged) {
    if (judged != kFresh || rules_.unlike.empty()) return judged;
    key_ = TaglineKey(text.substr(0, text.find('\0')));
    return key_ == rules_.unlike ? Unlike() : kFresh;
  }

  // Whether text (no CRs, no line end) takes at most the limit's columns
  // as it goes out. ASCII is the same in every charset a tagline goes into,
  // and takes a column a byte, a tab more.
  bool Fits(std::string_view text) {
    const std::uint64_t limit = rules_.max_columns;
    if (Holds(text, '\0')) text = text.substr(0, text.find('\0'));
    if (platform::IsAscii(text)) return FitsAscii(text);
    if (!charset_.empty()) {
      const bool utf8 = platform::IsValidUtf8(text);
      std::optional<platform::TextConversion>& conversion = utf8 ? from_utf8_ : from_eight_bit_;
      if (!conversion) conversion.emplace(utf8 ? std::string(platform::kUtf8) : eight_bit_(), charset_);
      converted_ = conversion->Convert(text);
      text = converted_;
    }
    // Without a tab a text takes at most a column a byte (a wide character
    // is more bytes than columns), and a tab at most 8.
    const auto tabs = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\t'));
    if (text.size() + 7 * tabs <= limit) return true;
    if (LeastColumns(text, limit) > limit) return false;
    if (charset_.empty()) return platform::TaglineColumns(text) <= limit;
    // As the wrap counts it in that charset.
    const bool utf8 = platform::CountsAsUtf8(text, charset_);
    std::size_t col = 0;
    for (std::size_t at = 0; at < text.size() && col <= limit;) {
      const platform::TextStep step = platform::StepText(text, utf8, at, col);
      col += step.columns;
      at = step.end;
    }
    return col <= limit;
  }

  // The same for ASCII text without a NUL: a column a byte, a tab more.
  bool FitsAscii(std::string_view text) const {
    return text.size() <= rules_.max_columns && platform::TaglineColumns(text) <= rules_.max_columns;
  }

  // No byte beyond ASCII, no NUL, no CR: every byte a column or more, in
  // every charset. A loop the compiler vectorises.
  static bool Plain(std::string_view text) {
    unsigned char odd = 0;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      odd |= static_cast<unsigned char>((u & 0x80) | (u == 0) | (u == '\r'));
    }
    return odd == 0;
  }

  // Whether a recent draw's text may have that size.
  bool RecentSize(std::size_t size) const { return ((recent_sizes_[size % kSizeBits / 64] >> (size % 64)) & 1) != 0; }

  std::size_t Recent(std::string_view text) const {
    if (by_key_.empty() || !RecentSize(text.size())) return kFresh;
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

  static constexpr std::size_t kSizeBits = 4096;

  const DrawRules& rules_;
  std::string_view charset_;
  std::array<std::uint64_t, kSizeBits / 64> recent_sizes_{};  // the sizes of the recent texts, modulo kSizeBits
  std::function<std::string()> eight_bit_;
  std::vector<Key> by_key_;
  std::string clean_;
  std::string converted_;
  std::string key_;
  // To charset_ from UTF-8 and from the file's 8-bit charset, made when
  // first needed.
  std::optional<platform::TextConversion> from_utf8_;
  std::optional<platform::TextConversion> from_eight_bit_;
};

ColumnRule::ColumnRule(std::uint64_t max_columns, std::string_view charset, std::function<std::string()> eight_bit)
    : rules_{max_columns, {}}, candidates_(std::make_unique<Candidates>(rules_, charset, std::move(eight_bit))) {}

ColumnRule::~ColumnRule() = default;

bool ColumnRule::Admits(std::string_view text) { return candidates_->Of(text) == Candidates::kFresh; }

namespace {

// Whether line (with or without its line end, CRs in or not) ends a record.
bool EndsRecord(std::string_view line) {
  return line.starts_with('%') && IsRecordEnd(line.substr(0, line.find('\n')));
}

// Calls visit for each line of lines (each ended by a line end) until it
// returns true; whether one did.
template <class Visit>
bool ForEachLine(std::string_view lines, Visit visit) {
  for (std::size_t from = 0; from < lines.size();) {
    const auto* nl = static_cast<const char*>(std::memchr(lines.data() + from, '\n', lines.size() - from));
    const auto end = static_cast<std::size_t>(nl - lines.data()) + 1;
    if (visit(lines.substr(from, end - from))) return true;
    from = end;
  }
  return false;
}

// Whether a line that begins with c is looked at on its own by a count
// without rules: it may be blank (c is a blank, a tab, a CR or another byte
// of 0x20 or below), or end a record ("%", 0x25). The four bytes between
// come along: one comparison keeps the count at the speed of wc -l, where
// a second one for "%" cost a fifth more on 1M lines.
constexpr bool LooksAtLine(unsigned char c) { return c <= '%'; }
// Of those, the lines that must be looked at: the others ("!" to "$", a
// quotation's opening mark among them) are counted as any other line.
constexpr bool MustLookAtLine(unsigned char c) { return c <= ' ' || c == '%'; }

// The lines of lines (each ended by a line end) that begin with a byte
// MustLookAtLine passes over; each of the others is handed to low. Looked at a
// stretch at a time, in loops the compiler vectorises; only a stretch in
// which a line begins with such a byte is looked at line by line. (A plain
// draw on 1M lines took 1.7 times as long as wc -l with a memchr for every
// line, 1.05 times with this.)
template <class Low>
std::uint64_t CountLinesAboveBlank(std::string_view lines, Low low) {
  // Fewer than 256 bytes, so that a count of a stretch fits a byte, which
  // the vectorised loop then sums a byte a lane.
  constexpr std::size_t kStretch = 240;
  const auto* p = reinterpret_cast<const unsigned char*>(lines.data());
  const std::size_t n = lines.size();
  if (n == 0) return 0;
  const auto low_at = [&](std::size_t from) { low(lines.substr(from, lines.find('\n', from) + 1 - from)); };
  // The first line's end is counted below like every other.
  const bool first_low = MustLookAtLine(p[0]);
  if (first_low) low_at(0);
  std::uint64_t count = 0;
  for (std::size_t at = 0; at < n; at += kStretch) {
    const std::size_t end = std::min(n, at + kStretch);
    // The line ends of the stretch, and those followed (within lines) by a
    // low byte.
    unsigned char ends = 0;
    unsigned char lows = 0;
    const std::size_t inner = std::min(end, n - 1);
    for (std::size_t i = at; i < inner; ++i) {
      ends = static_cast<unsigned char>(ends + (p[i] == '\n'));
      lows = static_cast<unsigned char>(lows + ((p[i] == '\n') & LooksAtLine(p[i + 1])));
    }
    count += static_cast<std::uint64_t>(inner < end);  // the last line end of lines
    count += ends - lows;
    for (std::size_t i = at; lows != 0; ++i) {
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(std::memchr(p + i, '\n', inner - i)) - p);
      if (LooksAtLine(p[i + 1])) {
        if (MustLookAtLine(p[i + 1])) {
          low_at(i + 1);
        } else {
          ++count;
        }
        --lows;
      }
    }
  }
  return count - static_cast<std::uint64_t>(first_low);
}

// Whether every CR of bytes stands right before a line end. A loop the
// compiler vectorises.
bool CrsOnlyBeforeLineEnds(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned char lone = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) lone |= static_cast<unsigned char>((p[i] == '\r') & (p[i + 1] != '\n'));
  return lone == 0 && !bytes.ends_with('\r');
}

// Hands in's text from where it stands to visit: the whole lines of each
// read block as the bytes they were read from, CRs still in
// (block(offset, lines), offset being where they begin), the line that
// crosses into the next block as ReadLine gives it, without CRs (line(text,
// from, to), from and to being where its bytes begin and end).
// A visit that returns true stops the walk, which then returns true; false
// at the end of the text.
template <class Block, class Line>
bool WalkText(platform::TextReader& in, const std::string& name, Block block, Line line) {
  std::string crossing;
  for (;;) {
    const std::uint64_t offset = in.Offset();
    if (block(offset, in.TakeBlockLines())) return true;
    const std::uint64_t from = in.Offset();
    const std::size_t got = in.ReadLine(crossing);
    if (in.Error()) FailRead(name, in);
    if (got == 0) return false;
    if (line(std::string_view(crossing), from, in.Offset())) return true;
  }
}

// Hands visit the tagline of each record of in's text from where it stands
// (RecordJoin's, empty for one without text), until visit returns true;
// whether one did. Lines are joined from their bytes, CRs still in.
template <class Visit>
bool ForEachRecord(platform::TextReader& in, const std::string& name, Visit visit) {
  RecordJoin join;
  bool open = false;  // a line was added since the last record end
  const auto add = [&](std::string_view line) {
    if (!EndsRecord(line)) {
      if (line.ends_with('\n')) line.remove_suffix(1);
      join.Add(line);
      open = true;
      return false;
    }
    open = false;
    const bool found = visit(join.Tagline());
    join.Clear();
    return found;
  };
  std::string raw;
  const auto crossing = [&](std::string_view text, std::uint64_t from, std::uint64_t to) {
    return add(LineBytes(in, name, text, from, to, raw));
  };
  if (WalkText(in, name, [&](std::uint64_t, std::string_view lines) { return ForEachLine(lines, add); }, crossing)) {
    return true;
  }
  if (in.Error()) FailRead(name, in);
  return open && visit(join.Tagline());
}

// Where a read block's lines begin, with the fresh candidates before it:
// a draw is found again by reading from the last mark before it.
struct Mark {
  std::uint64_t fresh_before;
  std::uint64_t offset;
};

// The candidates of a whole file as a judge tells them: the fresh ones,
// and the oldest recent draw among the others, for a file in which nothing
// fresh is left.
struct Counted {
  std::uint64_t fresh = 0;
  std::size_t oldest = Candidates::kFresh;
  std::uint64_t oldest_block = 0;  // the mark of the oldest's block
  std::vector<Mark> marks;
  bool records = false;  // a line ends a record: the file is one of records
  bool any = false;      // a tagline that is not blank is there

  // Takes in one tagline as judged, read from the block marked at.
  void Note(std::size_t judged, std::uint64_t at) {
    any = any || judged != Candidates::kBlank;
    if (judged == Candidates::kFresh) {
      ++fresh;
    } else if (judged < Candidates::kBlank && judged < oldest) {  // a recent draw's index
      oldest = judged;
      oldest_block = at;
    }
  }
};

// Counts in's candidates from where it stands to the end, one a line, and
// tells whether a line ends a record.
Counted Count(platform::TextReader& in, const std::string& name, Candidates& candidates) {
  Counted c;
  // A record end stops the count: the records are counted instead.
  const auto note = [&](std::string_view line, bool ends_only = false, std::string_view bytes = {}) {
    c.records = c.records || EndsRecord(bytes.empty() ? line : bytes);
    c.Note(candidates.Of(line, ends_only), c.marks.back().offset);
    return c.records;
  };
  std::string raw;
  WalkText(
      in, name,
      [&](std::uint64_t offset, std::string_view lines) {
        c.marks.push_back({c.fresh, offset});
        // Without rules a line that begins above a blank is a fresh candidate.
        if (candidates.Rules()) {
          const bool ends_only = candidates.EndsOnlyHelps() && CrsOnlyBeforeLineEnds(lines);
          return ForEachLine(lines, [&](std::string_view line) { return note(line, ends_only); });
        }
        const std::uint64_t above = CountLinesAboveBlank(lines, [&](std::string_view line) { note(line); });
        c.fresh += above;
        c.any = c.any || above != 0;
        return c.records;
      },
      [&](std::string_view line, std::uint64_t from, std::uint64_t to) {
        return note(line, true, line.starts_with('%') ? LineBytes(in, name, line, from, to, raw) : line);
      });
  return c;
}

// The same for a file of records, one a record with text, from the start
// of its taglines (start), in one read that draws as it goes: into drawn,
// with a line end after it, the k-th fresh record (from 1) takes the place
// of the one drawn before with a chance of 1 in k, so that each of the c
// fresh ones is left there with the same chance; with none fresh, the
// oldest recent draw's record is.
Counted DrawRecords(platform::TextReader& in, const std::string& name, Candidates& candidates, std::uint64_t start,
                    RandomState& state, std::string& drawn) {
  Counted c;
  c.records = true;
  if (!in.SeekTo(start)) FailRead(name, in);
  ForEachRecord(in, name, [&](const std::string& tagline) {
    const std::size_t judged = candidates.Of(tagline);
    const std::size_t oldest = c.oldest;
    c.Note(judged, start);
    if (judged == Candidates::kFresh ? RandomBelow(state, c.fresh) == 0 : c.fresh == 0 && c.oldest != oldest) {
      drawn = tagline + '\n';
    }
    return false;
  });
  return c;
}

// Reads into tagline, as ReadLine gives it, the fresh candidate numbered
// number (from 0) of those counted, or with none fresh the oldest.
void ReadCounted(platform::TextReader& in, const std::string& name, Candidates& candidates, const Counted& c,
                 std::uint64_t number, std::string& tagline) {
  const bool fresh = c.fresh > 0;
  Mark from{0, c.oldest_block};
  if (fresh) {
    from = *(std::upper_bound(c.marks.begin(), c.marks.end(), number,
                              [](std::uint64_t n, const Mark& m) { return n < m.fresh_before; }) -
             1);  // the first mark has no candidate before it
  }
  const auto read_from = [&](Mark mark) {
    std::uint64_t seen = mark.fresh_before;
    const auto is_it = [&](std::string_view line) {
      const std::size_t judged = candidates.Of(line);
      return fresh ? judged == Candidates::kFresh && seen++ == number : judged == c.oldest;
    };
    return in.SeekTo(mark.offset) &&
           WalkText(
               in, name,
               [&](std::uint64_t, std::string_view lines) {
                 return ForEachLine(lines, [&](std::string_view line) {
                   if (!is_it(line)) return false;
                   tagline.assign(line);
                   std::erase(tagline, '\r');  // as text, as ReadLine gives it
                   return true;
                 });
               },
               [&](std::string_view line, std::uint64_t, std::uint64_t) {
                 if (!is_it(line)) return false;
                 tagline.assign(line);
                 return true;
               });
  };
  if (read_from(from)) return;
  // The file changed under us, or could not be read again: a fresh read
  // from the start decides, and reports a read error.
  in.Close();
  OpenTaglines(in, name);
  if (!read_from({0, in.Offset()})) FailNoTagline(name);
}

// Lines drawn from those that are not blank that the rules are tried on
// before the candidates are counted.
constexpr int kTries = 32;

// The lines that are not blank MostAreCandidates looks at.
constexpr std::uint64_t kProbeLines = 512;

// Whether the rules leave fresh candidates among at least a sixteenth of
// the first kProbeLines lines of in that are not blank (after which in
// starts again at start), none of those lines ending a record: then kTries
// draws from all lines miss them all with a chance of 13 % at most (less
// than 0.01 % where most lines fit), and cost much less than a count of
// them.
bool MostAreCandidates(platform::TextReader& in, const std::string& name, Candidates& candidates,
                       std::uint64_t start) {
  if (!candidates.Rules()) return false;
  std::uint64_t lines = 0;
  std::uint64_t fresh = 0;
  bool records = false;
  for (std::string line; lines < kProbeLines && !records && in.ReadLine(line) != 0;) {
    const std::size_t judged = candidates.Of(line);
    lines += static_cast<std::uint64_t>(judged != Candidates::kBlank);
    fresh += static_cast<std::uint64_t>(judged == Candidates::kFresh);
    records = EndsRecord(line);
  }
  if (in.Error()) FailRead(name, in);
  if (!in.SeekTo(start)) FailRead(name, in);
  return !records && lines != 0 && fresh * 16 >= lines;
}

}  // namespace

std::string ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline,
                                const DrawRules& rules, std::string_view charset) {
  platform::TextReader in;
  const std::optional<std::string> charset_line = OpenTaglines(in, name);
  const std::uint64_t start = in.Offset();
  const auto eight_bit = [&] { return EightBitCharset(CharsetOfLine(charset_line, name)); };
  // Asked for by the first 8-bit line a limit counts in another charset:
  // loading a charset costs more than the draw of a small file.
  Candidates candidates(rules, charset, eight_bit);
  std::string line;
  const auto give = [&] {
    tagline.swap(line);
    // Its charset is judged on its text up to a NUL, as it goes out.
    return TaglineCharset(std::string_view(tagline).substr(0, tagline.find('\0')), eight_bit);
  };
  if (MostAreCandidates(in, name, candidates, start)) {
    // A line drawn from those that are not blank, and kept only when the
    // rules make it a fresh candidate, is a draw from the candidates with
    // the same chance for each: where most lines are, a try or two finds
    // one, with the plain count's cost. (Counting the candidates costs 1.5
    // to 2.7 times that on 1M lines, the more the more lines fit.)
    const DrawRules none;
    Candidates any(none, {}, nullptr);
    const Counted all = Count(in, name, any);
    if (!all.records) {
      if (!all.any) FailNoTagline(name);
      for (int tries = kTries; tries > 0; --tries) {
        ReadCounted(in, name, any, all, RandomBelow(state, all.fresh), line);
        if (candidates.Of(line) == Candidates::kFresh) return give();
      }
    }
    // Few after all: they are counted.
    if (!in.SeekTo(start)) FailRead(name, in);
  }
  Counted c = Count(in, name, candidates);
  if (c.records) c = DrawRecords(in, name, candidates, start, state, line);
  if (!c.any) FailNoTagline(name);
  if (c.fresh == 0 && c.oldest == Candidates::kFresh) {
    FailNoTagline(name, "of at most " + std::to_string(rules.max_columns) + " columns");
  }
  if (!c.records) ReadCounted(in, name, candidates, c, c.fresh > 0 ? RandomBelow(state, c.fresh) : 0, line);
  return give();
}

std::string TaglineCharset(std::string_view tagline, const std::function<std::string()>& eight_bit) {
  if (platform::IsAscii(tagline) || platform::IsValidUtf8(tagline)) return std::string(platform::kUtf8);
  return eight_bit();
}

}  // namespace zarpo::taglines
