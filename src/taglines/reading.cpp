// Counting and reading tagline files, and the random choice.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

[[noreturn]] void FailRead(const std::string& name, const platform::TextReader& in) {
  platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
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
  // FNV-1a, widened by a final mix: a few hundred entries never meet by
  // chance, and the size is compared first anyway.
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3u;
  }
  return {Mix(h), text.size()};
}

bool IsBlankTagline(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return c == '\n' || c == '\0';
  }
  return true;
}

namespace {

// The columns of a tagline's text as the block holds it. Plain ASCII
// without tabs, the common case, takes a column a byte.
std::uint64_t Columns(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\t'; })) {
    return text.size();
  }
  return platform::TaglineColumns(text);
}

// How the rules judge one line.
class Judge {
 public:
  explicit Judge(const DrawRules& rules) : rules_(rules) {
    for (const TaglineId& id : rules.recent) sizes_.push_back(id.size);
    std::sort(sizes_.begin(), sizes_.end());
  }
  static constexpr std::size_t kFresh = SIZE_MAX;
  static constexpr std::size_t kNot = SIZE_MAX - 1;
  // For a line (CRs may still be in it; with or without its line end):
  // kNot when it is no candidate, kFresh for one not among the recent
  // draws, else the index of its entry in recent.
  std::size_t Of(std::string_view raw) {
    if (IsBlankTagline(raw)) return kNot;
    ++not_blank_;
    if (rules_.max_columns == 0 && sizes_.empty()) return kFresh;
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    std::string_view text = raw;
    if (text.find('\r') != std::string_view::npos) {
      clean_.clear();
      for (const char c : text) {
        if (c != '\r') clean_ += c;
      }
      text = clean_;
    }
    if (rules_.max_columns != 0 && Columns(text.substr(0, text.find('\0'))) > rules_.max_columns) return kNot;
    if (!std::binary_search(sizes_.begin(), sizes_.end(), text.size())) return kFresh;
    const TaglineId id = IdOf(text);
    const auto at = std::find(rules_.recent.begin(), rules_.recent.end(), id);
    return at == rules_.recent.end() ? kFresh : static_cast<std::size_t>(at - rules_.recent.begin());
  }
  // Lines seen so far that are not blank.
  std::uint64_t NotBlank() const { return not_blank_; }

 private:
  const DrawRules& rules_;
  std::vector<std::uint64_t> sizes_;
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
    const std::size_t judged = judge.Of(line);
    if (target.Is(counts, judged)) {
      tagline.swap(line);
      return true;
    }
    Count(counts, judged);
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
  const auto take = [&](std::string_view raw) {
    const std::size_t judged = judge.Of(raw);
    if (judged < oldest) {
      oldest = judged;
      oldest_number = counts.all;
    }
    Count(counts, judged);
  };
  std::string line;
  for (;;) {
    if (marks.size() == 4096) {
      for (std::size_t k = 0; k < marks.size() / 2; ++k) marks[k] = marks[2 * k];
      marks.resize(marks.size() / 2);
    }
    marks.push_back({counts, in.Offset()});
    std::string_view lines = in.TakeBlockLines();
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n') + 1;
      take(lines.substr(0, end));
      lines.remove_prefix(end);
    }
    // The line into the next block, or the end.
    const std::size_t got = in.ReadLine(line);
    if (in.Error()) FailRead(name, in);
    if (got > 0) take(line);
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
