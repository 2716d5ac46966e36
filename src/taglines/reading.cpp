// Counting and reading tagline files, and the random choice.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "taglines/taglines.h"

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

std::uint32_t Step(RandomState& state) {
  state.value = state.value * 1103515245u + 12345u;
  return state.value >> 16;
}

// Opens name for reading its taglines, past its charset line; gives that
// line's name as written.
std::optional<std::string> OpenTaglines(platform::TextReader& in, const std::string& name) {
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  return SkipCharsetLine(in);
}

// The count of CountLines, or -1 when name cannot be opened; in stays at
// the end of the file, open for a second pass.
std::int64_t OpenAndCount(platform::TextReader& in, const std::string& name) {
  if (!in.OpenRegular(name)) return -1;
  SkipCharsetLine(in);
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
  OpenTaglines(in, name);
  if (n <= 0) return;
  if (ReadLineNumber(in, name, n, tagline)) return;
  if (!in.Rewind()) FailRead(name, in);
  SkipCharsetLine(in);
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

// A lower bound of text's columns, counted no further than past limit: an
// ASCII byte followed by another or by the end always ends a cluster of its
// own (nothing joins two ASCII characters), which takes at least a column.
std::uint64_t LeastColumns(std::string_view text, std::uint64_t limit) {
  std::uint64_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  // Eight pairs a step: a byte's high bit or its neighbour's rules it out.
  for (; i + 9 <= size && n <= limit; i += 8) {
    std::uint64_t here = 0;
    std::uint64_t next = 0;
    std::memcpy(&here, p + i, 8);
    std::memcpy(&next, p + i + 1, 8);
    // The high bits moved to the bytes' lowest, summed into the top byte.
    const std::uint64_t ruled_out = (((here | next) & 0x8080808080808080u) >> 7) * 0x0101010101010101u >> 56;
    n += 8 - ruled_out;
  }
  for (; i + 1 < size; ++i) n += static_cast<std::uint64_t>((p[i] | p[i + 1]) < 0x80);
  if (size != 0 && p[size - 1] < 0x80) ++n;
  return n;
}

// How the rules judge one line.
class Judge {
 public:
  // charset: the one the columns are counted in (empty: the bytes as they
  // are); eight_bit gives that of the file's lines that are not UTF-8.
  explicit Judge(const DrawRules& rules, std::string_view charset = {},
                 std::function<std::string()> eight_bit = nullptr)
      : rules_(rules), charset_(charset), eight_bit_(std::move(eight_bit)) {
    if (!rules.recent.empty()) key_bits_.assign(kKeyBits / 64, 0);
    for (const TaglineId& id : rules.recent) {
      // A CR before the line end makes the raw size one more. (The head
      // holds the text's first byte in its lowest address.)
      char first = 0;
      std::memcpy(&first, &id.head, 1);
      for (const std::uint64_t size : {id.size, id.size + 1}) {
        const std::size_t key = platform::TextReader::SieveKey(static_cast<std::size_t>(size), first) % kKeyBits;
        key_bits_[key / 64] |= std::uint64_t{1} << (key % 64);
      }
    }
    for (std::size_t k = 0; k < rules.recent.size(); ++k) by_key_.push_back({rules.recent[k].size, rules.recent[k].head, k});
    std::sort(by_key_.begin(), by_key_.end());
  }
  static constexpr std::size_t kFresh = SIZE_MAX;
  static constexpr std::size_t kNot = SIZE_MAX - 1;

  // What the sieve of a block's lines must set aside for Of: lines that may
  // be too long or be recent draws.
  platform::TextReader::LineSieve Sieve() const {
    platform::TextReader::LineSieve sieve;
    if (rules_.max_columns != 0) {
      sieve.max_size = static_cast<std::size_t>(rules_.max_columns);
      sieve.tabs = true;
      // Into an 8-bit charset a character may become several ("½" as
      // " 1/2 "); into UTF-8 none does.
      sieve.high = !charset_.empty() && !platform::EqualIgnoringAsciiCase(charset_, platform::kUtf8);
    }
    if (!rules_.recent.empty()) {
      sieve.inner_crs = true;
      sieve.keys = key_bits_;
    }
    return sieve;
  }

  // For a line, with or without its line end, CRs still in or not: kNot
  // when it is no candidate, kFresh for one not among the recent draws,
  // else the index of its entry in recent.
  std::size_t Of(std::string_view raw) {
    if (IsBlankTagline(raw)) return kNot;
    ++not_blank_;
    if (rules_.max_columns == 0 && rules_.recent.empty()) return kFresh;
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    std::string_view text = raw;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (Holds(text, '\r')) {
      clean_.clear();
      for (const char c : text) {
        if (c != '\r') clean_ += c;
      }
      text = clean_;
    }
    if (rules_.max_columns != 0 && !Fits(text)) return kNot;
    return Recent(text);
  }

  // Lines seen so far that are not blank, and more of them.
  std::uint64_t NotBlank() const { return not_blank_; }
  void AddNotBlank(std::uint64_t n) { not_blank_ += n; }

 private:
  static constexpr std::size_t kKeyBits = std::size_t{1} << 16;

  // Whether text (no CRs, no line end) takes at most the limit's columns
  // as it goes out. Without a tab a text takes at most a column a byte (a
  // wide character or an emoji is more bytes than columns), and a tab at
  // most 8. ASCII is the same in every charset a tagline goes into.
  bool Fits(std::string_view text) {
    const std::uint64_t limit = rules_.max_columns;
    if (Holds(text, '\0')) text = text.substr(0, text.find('\0'));
    if (platform::IsAscii(text)) {
      // A column a byte, and a tab more.
      return text.size() <= limit && platform::TaglineColumns(text) <= limit;
    }
    if (!charset_.empty()) {
      const bool utf8 = platform::IsValidUtf8(text);
      std::optional<platform::TextConversion>& conversion = utf8 ? from_utf8_ : from_eight_bit_;
      if (!conversion) conversion.emplace(utf8 ? std::string(platform::kUtf8) : eight_bit_(), charset_);
      converted_ = conversion->Convert(text);
      text = converted_;
    }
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

  std::size_t Recent(std::string_view text) const {
    if (rules_.recent.empty()) return kFresh;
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
  std::string_view charset_;
  // The raw sizes and first bytes a recent draw's line may have.
  std::vector<std::uint64_t> key_bits_;  // made only when there are recent draws
  std::vector<Key> by_key_;
  std::string clean_;
  std::string converted_;
  std::function<std::string()> eight_bit_;
  // To charset_ from UTF-8 and from the file's 8-bit charset, made when
  // first needed.
  std::optional<platform::TextConversion> from_utf8_;
  std::optional<platform::TextConversion> from_eight_bit_;
  std::uint64_t not_blank_ = 0;
};

// The candidates seen so far: all of them, and those not drawn recently.
struct Counts {
  std::uint64_t all = 0;
  std::uint64_t fresh = 0;
};

// The candidate to read again: the fresh one with that number (from 0),
// or, with fresh false, the first one whose recent entry is that index.
struct Target {
  bool fresh = true;
  std::uint64_t number = 0;
  bool Is(const Counts& before, std::size_t judged) const {
    if (judged == Judge::kNot) return false;
    if (fresh) return judged == Judge::kFresh && before.fresh == number;
    return judged == number;
  }
};

void Count(Counts& counts, std::size_t judged) {
  if (judged == Judge::kNot) return;
  ++counts.all;
  if (judged == Judge::kFresh) ++counts.fresh;
}

// Reads in's lines from where it stands, the candidates before it being
// counts, up to the target, which goes into tagline. False when the text
// ends first. The lines of a read block are judged as the bytes they were
// read from, as the count judged them.
bool ReadTarget(platform::TextReader& in, const std::string& name, Judge& judge, Counts counts,
                const Target& target, std::string& tagline) {
  std::string line;
  for (;;) {
    const std::string_view lines = in.TakeBlockLines();
    for (std::size_t from = 0; from < lines.size();) {
      const std::string_view raw = lines.substr(from, lines.find('\n', from) + 1 - from);
      const std::size_t judged = judge.Of(raw);
      if (target.Is(counts, judged)) {
        // As text: without its CRs, as ReadLine gives it.
        tagline.assign(raw);
        std::erase(tagline, '\r');
        return true;
      }
      Count(counts, judged);
      from += raw.size();
    }
    // The line into the next block, or the end; read as text, without CRs.
    const std::size_t got = in.ReadLine(line);
    if (in.Error()) FailRead(name, in);
    if (got == 0) return false;
    const std::size_t judged = judge.Of(line);
    if (target.Is(counts, judged)) {
      tagline.swap(line);
      return true;
    }
    Count(counts, judged);
  }
}

// Where each read block's run of lines begins, with the counts before it,
// so that a draw is found again by reading at most a block and the line
// that ends in it, wherever it lies.
struct Mark {
  Counts before;
  std::uint64_t offset;  // its raw offset
};

// The candidates of a whole file, as a judge tells them.
struct CountedFile {
  Counts counts;
  std::vector<Mark> marks;  // thinned to every other one as they grow: a few kilobytes whatever the size
  // The recent entry of the oldest draw among the candidates, and where the
  // block of its first line begins, for a file in which nothing fresh is left.
  std::size_t oldest = Judge::kFresh;
  std::uint64_t oldest_offset = 0;
};

// Counts in's candidates one read block at a time, from its start.
CountedFile CountCandidates(platform::TextReader& in, const std::string& name, Judge& judge) {
  CountedFile file;
  const platform::TextReader::LineSieve sieve = judge.Sieve();
  const auto note = [&](std::size_t judged) {
    if (judged < file.oldest) {
      file.oldest = judged;
      file.oldest_offset = file.marks.back().offset;
    }
    Count(file.counts, judged);
  };
  std::string line;
  std::vector<std::uint32_t> others;  // lines of a block that the sieve set aside
  for (;;) {
    if (file.marks.size() == 4096) {
      for (std::size_t k = 0; k < file.marks.size() / 2; ++k) file.marks[k] = file.marks[2 * k];
      file.marks.resize(file.marks.size() / 2);
    }
    file.marks.push_back({file.counts, in.Offset()});
    // The block's lines are raw bytes: most are told to be fresh candidates
    // by the sieve alone, the others are judged whole.
    const std::string_view lines = in.TakeBlockLines();
    const platform::TextReader::SieveCount sorted = platform::TextReader::SieveLines(lines, sieve, others);
    file.counts.all += sorted.sure;
    file.counts.fresh += sorted.sure;
    judge.AddNotBlank(sorted.sure + sorted.too_long);
    for (std::size_t k = 0; k < sorted.others; ++k) {
      const std::size_t from = others[k];
      const std::size_t end = lines.find('\n', from);
      note(judge.Of(lines.substr(from, end + 1 - from)));
    }
    // The line into the next block, or the end; read as text, without CRs.
    const std::size_t got = in.ReadLine(line);
    if (in.Error()) FailRead(name, in);
    if (got > 0) note(judge.Of(line));
    if (in.Eof()) return file;
  }
}

// The candidate that target names among those counted, read into line.
void ReadCounted(platform::TextReader& in, const std::string& name, Judge& judge, const CountedFile& file,
                 const Target& target, std::string& line) {
  Mark from{{}, file.oldest_offset};
  if (target.fresh) {
    const auto after = std::upper_bound(file.marks.begin(), file.marks.end(), target.number,
                                        [](std::uint64_t number, const Mark& m) { return number < m.before.fresh; });
    from = *(after - 1);  // the first mark has no candidate before it
  }
  if (in.SeekTo(from.offset) && ReadTarget(in, name, judge, from.before, target, line)) return;
  // The file changed under us, or could not be read again: a fresh read from
  // the start decides, and reports a read error.
  in.Close();
  OpenTaglines(in, name);
  if (!ReadTarget(in, name, judge, {}, target, line)) FailNoTagline(name);
}

}  // namespace

void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline, const DrawRules& rules,
                         std::string_view charset) {
  platform::TextReader in;
  const std::optional<std::string> charset_line = OpenTaglines(in, name);
  // Asked for by the first 8-bit line a limit counts in another charset:
  // loading a charset costs more than the draw of a small file.
  const auto eight_bit = [&] { return EightBitCharset(CharsetOfLine(charset_line, name)); };
  // First the lines that are not blank, which the sieve counts without
  // looking at most of them.
  const DrawRules none;
  Judge any(none);
  const CountedFile all = CountCandidates(in, name, any);
  if (all.counts.all == 0) FailNoTagline(name);
  // One of them drawn that the rules take is a draw from the candidates with
  // the same chance for each; unless few are candidates, a try or two finds
  // one.
  Judge judge(rules, charset, eight_bit);
  std::string line;
  for (std::uint64_t tries = DrawTries(all.counts.all); tries > 0; --tries) {
    ReadCounted(in, name, any, all, {true, RandomBelow(state, all.counts.all)}, line);
    if (judge.Of(line) == Judge::kFresh) return tagline.swap(line);
  }
  // Few or none: the candidates are counted.
  Judge exact(rules, charset, eight_bit);
  in.Close();
  OpenTaglines(in, name);
  const CountedFile file = CountCandidates(in, name, exact);
  if (file.counts.all == 0) {
    if (exact.NotBlank() > 0) FailNoTagline(name, "of at most " + std::to_string(rules.max_columns) + " columns");
    FailNoTagline(name);
  }
  Target target{false, file.oldest};
  if (file.counts.fresh > 0) target = {true, RandomBelow(state, file.counts.fresh)};
  ReadCounted(in, name, exact, file, target, line);
  tagline.swap(line);
}

}  // namespace zarpo::taglines
