// The bulk paths of the text streams (SkipPieces, TakeLines, TakeBlockLines)
// and their users (CountLines, the list, the random draw, the message rewriting) against a plain
// model of the text-stream rules, read one character at a time. Random texts
// cross the 64 KiB blocks, and are dense in what
// the bulk paths must not miss: CRs anywhere and in runs, lines at and around
// the piece limits, a Ctrl-Z, lines that begin "... ", "---" or a CR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/reading.h"
#include "taglines/tagline_list.h"

namespace {

using zarpo::platform::TextReader;
using zarpo::platform::TextWriter;

// ---------------------------------------------------------------------------
// The model.

// The text a stream delivers: everything before the first Ctrl-Z, CRs dropped.
std::string Cook(std::string_view raw) {
  std::string out;
  for (const char c : raw.substr(0, raw.find('\x1a'))) {
    if (c != '\r') out += c;
  }
  return out;
}

struct Read {
  std::string text;
  bool eof = false;
  bool operator==(const Read&) const = default;
};

// The reads of a piece loop with the given limit until one sets the
// end-of-file flag (that one included).
std::vector<Read> ModelReads(std::string_view raw, std::size_t limit) {
  const std::string text = Cook(raw);
  std::vector<Read> reads;
  std::size_t pos = 0;
  for (;;) {
    Read r;
    while (r.text.size() < limit) {
      if (pos == text.size()) {
        r.eof = true;
        break;
      }
      r.text += text[pos++];
      if (r.text.back() == '\n') break;
    }
    reads.push_back(r);
    if (r.eof) return reads;
  }
}

constexpr std::size_t kWhole = TextReader::kWholeLine;

// One read of the given limit: ReadPiece, or ReadLine for whole lines.
Read ReadOne(TextReader& in, std::size_t limit) {
  if (limit == kWhole) {
    std::string line;
    in.ReadLine(line);
    return {line, in.Eof()};
  }
  std::vector<char> buffer(limit);
  const std::size_t n = in.ReadPiece(buffer);
  return {std::string(buffer.data(), n), in.Eof()};
}

// ---------------------------------------------------------------------------
// Texts.

struct Gen {
  std::mt19937_64 rng;
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

  std::size_t LineLength() {
    switch (Below(6)) {
      case 0: return Below(4);
      case 1: return 244 + Below(14);  // around the piece limits
      case 2: return 300 + Below(500);
      default: return 10 + Below(200);
    }
  }

  std::string Line() {
    static const char* const kStarts[] = {"... ", "...", "--- ", "---\r\n", "---", "----", "\r--- ", "-\r-- ",
                                          "\r\r... ", "\r", ".", "-", "-- \n", "-- \r\n", "--\r \n"};
    std::string line;
    if (Below(4) == 0) line += kStarts[Below(std::size(kStarts))];
    const std::size_t length = LineLength();
    while (line.size() < length) {
      const std::size_t r = Below(40);
      line += r == 0 ? '\r' : r == 1 ? ' ' : r == 2 ? '_' : static_cast<char>('a' + Below(26));
    }
    // At a piece boundary of a long line a piece may begin "--- ".
    if (line.size() > 249 && Below(3) == 0) line.replace(249, 4, Below(2) ? "--- " : "... ");
    switch (Below(5)) {
      case 0: line += "\r\n"; break;
      case 1: line += "\r\r\n"; break;
      default: line += '\n';
    }
    return line;
  }

  std::string Text(std::size_t min_size) {
    std::string text;
    while (text.size() < min_size) text += Line();
    if (Below(3) == 0 && !text.empty()) text.resize(text.size() - 1 - Below(std::min<std::size_t>(text.size(), 3)));
    if (Below(6) == 0 && !text.empty()) text.insert(Below(text.size()), "\x1a");
    if (Below(6) == 0) text += std::string(Below(4), '\r');
    return text;
  }
};

std::vector<std::string> Texts() {
  std::vector<std::string> texts = {
      "",
      "\r",
      "\r\r\r",
      "\n",
      "\r\n",
      "A\nB\n",
      "A\nB",
      "A\r\nB\r\n\x1a" "C\r\nD\r\n",
      "\x1a" "A\n",
      std::string(248, 'a') + "\n",
      std::string(248, 'a') + "\r\n",
      std::string(249, 'a') + "\n",
      std::string(249, 'a') + "\r\n",
      std::string(249, 'a'),
      std::string(249, 'a') + "\r",
      std::string(250, 'a') + "\n",
      std::string(252, 'a') + "\n",
      std::string(253, 'a') + "\n",
      std::string(300, 'a') + "\n",
      std::string(200, 'a') + std::string(100, '\r') + "\n",
      std::string(65535, 'x') + "\n" + std::string(10, 'y') + "\n",
      std::string(70000, '\r') + "A\n",
  };
  // Lines that end exactly at a block boundary, or near one.
  for (const std::size_t at : {63u, 64u, 65u, 65535u, 65536u, 65537u, 131071u, 131072u, 131073u}) {
    std::string text;
    while (text.size() + 100 < at) text += std::string(99, 'b') + "\n";
    text += std::string(at - text.size() - 1, 'c') + "\n" + "--- tear\n" + "after\n";
    texts.push_back(text);
  }
  Gen gen{std::mt19937_64(20261223)};
  // Texts whose lines are all short enough to be one piece, across several
  // blocks, with and without a line end at the end.
  for (int i = 0; i < 4; ++i) {
    std::string text;
    while (text.size() < 150000) {
      std::string line(gen.Below(200), 'a');
      for (char& c : line) c = gen.Below(30) == 0 ? '\r' : static_cast<char>('a' + gen.Below(26));
      text += line + (gen.Below(3) == 0 ? "\r\n" : "\n");
    }
    if (i % 2 == 1) text += "last line";
    if (i == 3) text += "\r\r";
    texts.push_back(text);
  }
  for (int i = 0; i < 40; ++i) texts.push_back(gen.Text(gen.Below(3) == 0 ? gen.Below(3000) : 60000 + gen.Below(150000)));
  return texts;
}

const std::vector<std::string>& AllTexts() {
  static const std::vector<std::string> texts = Texts();
  return texts;
}

// Short texts of the lines a tagline block is made of and those around
// it, in any order: for the message copy under /again.
const std::vector<std::string>& BlockTexts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> texts;
    Gen blocks{std::mt19937_64(20270104)};
    static const char* const kBlockLines[] = {"", "", "~~", "... t", "... t", "...   u_v", "... ", "--- x", "---",
                                              "-- ", "text", "x~~", "\r", "\r\r"};
    for (int i = 0; i < 300; ++i) {
      std::string text;
      for (std::size_t n = blocks.Below(7); n > 0; --n) {
        text += kBlockLines[blocks.Below(std::size(kBlockLines))];
        text += blocks.Below(3) == 0 ? "\r\n" : "\n";
      }
      if (blocks.Below(4) == 0 && !text.empty()) text.pop_back();
      if (blocks.Below(8) == 0) text.insert(text.begin() + static_cast<std::ptrdiff_t>(blocks.Below(text.size() + 1)), '\x1a');
      texts.push_back(text);
    }
    return texts;
  }();
  return all;
}

// ---------------------------------------------------------------------------

TEST(TextReaderBulk, ReadPieceFollowsTheModel) {
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    for (const std::size_t limit : {std::size_t{249}, std::size_t{253}, kWhole}) {
      TextReader in = TextReader::FromMemory(raw);
      std::vector<Read> got;
      do {
        got.push_back(ReadOne(in, limit));
      } while (!in.Eof());
      ASSERT_EQ(got, ModelReads(raw, limit)) << "text " << t << " limit " << limit;
    }
  }
}

TEST(TextReaderBulk, SkipPiecesCountsTheReadsOfTheModel) {
  std::mt19937_64 rng(7);
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    for (const std::size_t limit : {std::size_t{249}, std::size_t{253}, kWhole}) {
      const std::vector<Read> model = ModelReads(raw, limit);
      TextReader all = TextReader::FromMemory(raw);
      ASSERT_EQ(all.SkipPieces(limit, UINT64_MAX), model.size()) << "text " << t;
      EXPECT_TRUE(all.Eof());

      // Stopping after k reads leaves the reader where the k-th read did.
      for (int trial = 0; trial < 6; ++trial) {
        const std::uint64_t k = rng() % (model.size() + 2);
        TextReader in = TextReader::FromMemory(raw);
        const std::uint64_t made = in.SkipPieces(limit, k);
        ASSERT_EQ(made, std::min<std::uint64_t>(k, model.size())) << "text " << t << " k " << k;
        ASSERT_EQ(in.Eof(), made > 0 && model[made - 1].eof) << "text " << t << " k " << k;
        if (made < model.size()) {
          ASSERT_EQ(ReadOne(in, limit), model[made]) << "text " << t << " k " << k;
        }
      }
    }
  }
}

TEST(TextReaderBulk, TakeLinesHandsOutWholePiecesThatDoNotBeginWithAStopByte) {
  std::mt19937_64 rng(11);
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    for (const std::size_t limit : {std::size_t{249}, kWhole}) {
    const std::vector<Read> model = ModelReads(raw, limit);
    for (const std::string_view stop : {std::string_view(".-"), std::string_view()}) {
      TextReader in = TextReader::FromMemory(raw);
      std::vector<Read> got;
      std::uint64_t bulk_lines = 0;
      do {
        const TextReader::LineRun run = in.TakeLines(limit, 1 + rng() % 5000, stop);
        const std::string text = Cook(run.raw);
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(run.lines));
        bulk_lines += run.lines;
        for (std::size_t from = 0; from < text.size();) {
          const std::size_t nl = text.find('\n', from);
          ASSERT_EQ(stop.find(text[from]), std::string_view::npos) << "text " << t;
          got.push_back({text.substr(from, nl + 1 - from), false});
          from = nl + 1;
        }
        got.push_back(ReadOne(in, limit));
      } while (!in.Eof());
      ASSERT_EQ(got, model) << "text " << t << " stop \"" << stop << "\"";
      // The bulk path must carry most of a text of ordinary lines.
      if (t == AllTexts().size() - 1) {
        EXPECT_GT(bulk_lines, model.size() / 4);
      }
    }
    }
  }
}

// The list load's bulk path: the rest of the block's whole lines, then one
// line read, gives the model's lines in order.
TEST(TextReaderBulk, TakeBlockLinesHandsOutTheBlocksWholeLines) {
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    TextReader in = TextReader::FromMemory(raw);
    std::vector<Read> got;
    do {
      const std::string text = Cook(in.TakeBlockLines());
      for (std::size_t from = 0; from < text.size();) {
        const std::size_t nl = text.find('\n', from);
        ASSERT_NE(nl, std::string::npos) << "text " << t;
        got.push_back({text.substr(from, nl + 1 - from), false});
        from = nl + 1;
      }
      got.push_back(ReadOne(in, kWhole));
    } while (!in.Eof());
    ASSERT_EQ(got, ModelReads(raw, kWhole)) << "text " << t;
  }
}

// ---------------------------------------------------------------------------
// Through the files: CountLines, the list and the random draw.

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/zarpo-bulk-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    name_ = name;
    std::ofstream(name_, std::ios::binary) << bytes;
  }
  ~TempFile() { ::unlink(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

TEST(TaglineFileBulk, CountLinesFollowsTheModel) {
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    const TempFile file(raw);
    ASSERT_EQ(zarpo::taglines::CountLines(file.name()), static_cast<std::int64_t>(ModelReads(raw, kWhole).size()))
        << "text " << t;
  }
}

// The tagline list: entry k is line k + 1 without its line end, as the C
// string it is; each line once (no text at all: one empty entry).
std::vector<std::string> ModelEntries(std::string_view raw) {
  std::vector<std::string> entries;
  for (const Read& r : ModelReads(raw, kWhole)) {
    if (r.text.empty()) {
      if (entries.empty()) entries.emplace_back();
      continue;
    }
    std::string e = r.text.substr(0, r.text.find('\0'));
    if (!e.empty() && e.back() == '\n') e.pop_back();
    entries.push_back(e);
  }
  return entries;
}

std::vector<std::string> ListTexts() {
  std::vector<std::string> texts = AllTexts();
  // CR LF, a lone CR, or a NUL at the edges of 64-byte stretches and
  // the 64 KiB read blocks: the CR of a CR LF as the last byte of a stretch or
  // a block, with its line end in the next one.
  for (const std::size_t at : {62u, 63u, 64u, 65u, 127u, 65534u, 65535u, 65536u, 65537u}) {
    for (const char* end : {"\r\n", "\rx\n", "\0x\n", "\r\r\n"}) {
      std::string text;
      while (text.size() + 80 < at) text += std::string(77, 'b') + "\r\n";
      text += std::string(at - text.size(), 'c') + end;
      for (int i = 0; i < 3; ++i) text += std::string(70, 'd') + "\r\n";
      texts.push_back(text);
    }
  }
  // Lines of 251-255 characters between short CR LF lines, in every
  // ending; NULs in lines of a bulk run.
  for (const std::size_t n : {251u, 252u, 253u, 254u, 255u}) {
    for (const char* end : {"\n", "\r\n", "\r\r\n", ""}) {
      std::string text;
      for (int i = 0; i < 40; ++i) text += "short line\r\n" + std::string(n, static_cast<char>('e' + i % 3)) + end;
      texts.push_back(text);
    }
  }
  std::string nuls;
  for (int i = 0; i < 3000; ++i) {
    nuls += i % 7 == 0 ? std::string("ab\0cd\r\n", 8) : std::string(static_cast<std::size_t>(i % 90), 'f') + "\n";
  }
  texts.push_back(nuls);
  return texts;
}

TEST(TaglineListBulk, LoadFollowsTheModel) {
  const std::vector<std::string> texts = ListTexts();
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& raw = texts[t];
    const TempFile file(raw);
    const zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(file.name());
    const std::vector<std::string> want = ModelEntries(raw);
    ASSERT_EQ(list.Count(), static_cast<std::int64_t>(want.size())) << "text " << t;
    for (std::int64_t k = 0; k < list.Count(); ++k) {
      ASSERT_EQ(list.Entry(k), want[static_cast<std::size_t>(k)]) << "text " << t << " entry " << k;
    }
  }
}

// The random choice finds lines in the later half from the end of the file;
// whatever way it takes, it must read the line the draw names: one of the
// lines that put more than blanks into the block, the last one included
// with or without its line end.
std::vector<std::string> ModelCandidates(std::string_view raw) {
  std::vector<std::string> candidates;
  for (const Read& r : ModelReads(raw, kWhole)) {
    const std::string shown = r.text.substr(0, r.text.find_first_of(std::string("\0\n", 2)));
    if (shown.find_first_not_of(" \t") != std::string::npos) candidates.push_back(r.text);
  }
  return candidates;
}

// The draw on raw with the state seed, as the model has it: the candidate
// RandomBelow names, or "fails" when there is none.
std::string ModelDraw(std::string_view raw, std::uint32_t seed) {
  const std::vector<std::string> candidates = ModelCandidates(raw);
  if (candidates.empty()) return "fails";
  zarpo::taglines::RandomState same{seed};
  return candidates[zarpo::taglines::RandomBelow(same, candidates.size())];
}

std::string Draw(const std::string& name, std::uint32_t seed) {
  zarpo::taglines::RandomState state{seed};
  std::string tagline = "before\n";
  try {
    zarpo::taglines::ChooseRandomTagline(name, state, tagline);
  } catch (const zarpo::platform::Fatal&) {
    return tagline == "before\n" ? "fails" : "fails, yet changed the tagline";
  }
  return tagline;
}

TEST(TaglineFileBulk, ChooseRandomTaglineReadsTheLineItDraws) {
  for (std::size_t t = 0; t < AllTexts().size(); ++t) {
    const std::string& raw = AllTexts()[t];
    const TempFile file(raw);
    const auto lines = ModelCandidates(raw).size();
    for (std::uint32_t seed = 0; seed < (lines < 8 ? 16u : 12u); ++seed) {
      ASSERT_EQ(Draw(file.name(), seed * 2654435761u), ModelDraw(raw, seed * 2654435761u)) << "text " << t;
    }
  }
  // Lines that begin with a blank, a tab, a CR or their line end, and blank
  // lines, at every offset of a 240-byte stretch and across the blocks:
  // each must be judged, and none counted twice.
  {
    std::string raw;
    const char* const starts[] = {"\n", " \n", " y\n", "\t\n", "\r\n", "\tz\r\n", " \r \n"};
    for (std::size_t k = 0; raw.size() < 200000; ++k) {
      raw += std::string(k % 61, 'x') + "\n";
      raw += starts[k % std::size(starts)];
    }
    const TempFile file(raw);
    for (std::uint32_t seed = 0; seed < 48; ++seed) {
      ASSERT_EQ(Draw(file.name(), seed * 2654435761u), ModelDraw(raw, seed * 2654435761u)) << "seed " << seed;
    }
  }
  // Short files, each line drawn: the first and the last line, without and
  // with a line end after the last, CRs and a Ctrl-Z at the end, blank
  // lines at the edges.
  for (const std::string raw : {"A\nB\nC\n", "A\nB\nC", "A\r\nB\r\nC\r\n\r\r", "A\nB\nC\n\x1a" "D\n", "A", "\r\r",
                                "\n\n\n", "\n \nA\n\t\n", " \nA\nB\n \t"}) {
    const TempFile file(raw);
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
      ASSERT_EQ(Draw(file.name(), seed * 2654435761u), ModelDraw(raw, seed * 2654435761u)) << "\"" << raw << "\"";
    }
  }
}

// The same under a column limit and recent draws, against the rules
// applied to the model's lines: the candidates are the lines that are not
// blank and whose text up to a NUL takes at most max columns. Where at
// least a sixteenth of the first 512 lines that are not blank are fresh
// candidates, the draw tries the line RandomBelow names among those that
// are not blank, up to 32 times, until one is a fresh candidate; then (or
// at once) the fresh one RandomBelow names, or, with none fresh, the
// candidate of the oldest recent draw.
std::string ModelRulesDraw(std::string_view raw, std::uint32_t seed, std::uint64_t max,
                           const std::vector<zarpo::taglines::TaglineId>& recent) {
  std::vector<std::string> not_blank;
  std::vector<bool> taken;  // of not_blank: a fresh candidate
  std::vector<std::string> fresh;
  std::string oldest_line;
  std::size_t oldest = SIZE_MAX;
  for (const Read& r : ModelReads(raw, kWhole)) {
    const std::string shown = r.text.substr(0, r.text.find_first_of(std::string("\0\n", 2)));
    if (shown.find_first_not_of(" \t") == std::string::npos) continue;
    not_blank.push_back(r.text);
    taken.push_back(false);
    if (max != 0 && zarpo::platform::TaglineColumns(shown) > max) continue;
    std::string text = r.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto at = std::find(recent.begin(), recent.end(), zarpo::taglines::IdOf(text));
    if (at == recent.end()) {
      fresh.push_back(r.text);
      taken.back() = true;
    } else if (static_cast<std::size_t>(at - recent.begin()) < oldest) {
      oldest = static_cast<std::size_t>(at - recent.begin());
      oldest_line = r.text;
    }
  }
  if (not_blank.empty()) return "fails";
  zarpo::taglines::RandomState same{seed};
  const std::size_t probed = std::min<std::size_t>(512, taken.size());
  const auto probed_fresh = static_cast<std::size_t>(std::count(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(probed), true));
  if ((max != 0 || !recent.empty()) && probed_fresh * 16 >= probed) {
    for (int tries = 32; tries > 0; --tries) {
      const std::size_t k = zarpo::taglines::RandomBelow(same, not_blank.size());
      if (taken[k]) return not_blank[k];
    }
  }
  if (!fresh.empty()) return fresh[zarpo::taglines::RandomBelow(same, fresh.size())];
  return oldest == SIZE_MAX ? "fails" : oldest_line;
}

TEST(TaglineFileBulk, ChooseRandomTaglineKeepsToTheRules) {
  std::vector<std::string> texts = AllTexts();
  // UTF-8, wide characters and tabs around the limits, over several blocks.
  std::string mixed;
  const char* const words[] = {"word", "\xe6\xbc\xa2\xe5\xad\x97", "caf\xc3\xa9", "\t", " ", "_", "x\ty"};
  std::mt19937_64 rng(5);
  while (mixed.size() < 200000) {
    std::string line;
    const std::size_t n = rng() % 40;
    for (std::size_t w = 0; w < n; ++w) line += words[rng() % 7];
    mixed += line + (rng() % 4 == 0 ? "\r\n" : "\n");
  }
  texts.insert(texts.begin(), mixed);
  for (std::size_t t = 0; t < texts.size(); t += 3) {
    const std::string& raw = texts[t];
    const TempFile file(raw);
    // Recent draws from the text's own lines (and one from none of them).
    std::vector<zarpo::taglines::TaglineId> recent = {zarpo::taglines::IdOf("not a line of it")};
    const std::vector<std::string> lines = ModelCandidates(raw);
    for (const std::size_t k : {std::size_t{0}, lines.size() / 2, lines.size() - 1, std::size_t{1}}) {
      if (k >= lines.size()) continue;
      std::string text = lines[k];
      if (!text.empty() && text.back() == '\n') text.pop_back();
      recent.push_back(zarpo::taglines::IdOf(text));
    }
    for (const std::uint64_t max : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{40}, std::uint64_t{150}}) {
      for (const bool with_recent : {false, true}) {
        const std::vector<zarpo::taglines::TaglineId> used = with_recent ? recent : std::vector<zarpo::taglines::TaglineId>{};
        const zarpo::taglines::DrawRules rules{max, used};
        for (std::uint32_t seed = 0; seed < 6; ++seed) {
          zarpo::taglines::RandomState state{seed * 2654435761u};
          std::string tagline = "before\n";
          std::string got;
          try {
            zarpo::taglines::ChooseRandomTagline(file.name(), state, tagline, rules);
            got = tagline;
          } catch (const zarpo::platform::Fatal&) {
            got = tagline == "before\n" ? "fails" : "fails, yet changed the tagline";
          }
          ASSERT_EQ(got, ModelRulesDraw(raw, seed * 2654435761u, max, used))
              << "text " << t << " max " << max << " recent " << with_recent;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The message copy against the rewriting rules applied to the message's
// lines, one whole line at a time.

struct Rewritten {
  std::string file;
  int prompts = 0;
  int chosen = 0;
};

// A line of the text from start: where the next begins, whether it has a
// line end (and where its LF is), and its characters (CRs dropped).
struct ModelLine {
  std::size_t next = 0, lf = 0;
  bool has_end = false;
  std::string text;
  bool tear = false, sig = false, tagline = false;
};
ModelLine LineAt(const std::string& raw, std::size_t start, std::size_t text_end, bool beforesig) {
  ModelLine l;
  l.lf = raw.find('\n', start);
  l.has_end = l.lf < text_end;
  l.next = l.has_end ? l.lf + 1 : text_end;
  l.text = Cook(raw.substr(start, l.next - start));
  const std::string& t = l.text;
  l.tear = t.starts_with("---") && (t.size() == 3 ? !l.has_end : t[3] == ' ' || t[3] == '\n');
  l.sig = beforesig && (t == "-- \n" || (t == "-- " && !l.has_end));
  l.tagline = t.starts_with("... ");
  return l;
}

// Under again: where the old block begins whose tagline lines begin at
// start, with the lines above them a block writes, each exactly so.
std::size_t ModelOldBlock(const std::string& raw, std::size_t start, bool addblank) {
  const auto above = [&](std::size_t at, std::string_view text) -> std::size_t {
    for (const std::string_view line_end : {"\r\n", "\n"}) {
      const std::size_t size = text.size() + line_end.size();
      if (at < size) continue;
      const std::string_view line = std::string_view(raw).substr(at - size, size);
      if (line.starts_with(text) && line.ends_with(line_end) && (at == size || raw[at - size - 1] == '\n')) {
        return at - size;
      }
    }
    return std::string::npos;
  };
  std::size_t at = above(start, "");
  if (at == std::string::npos) return start;
  const std::size_t second = above(at, "");
  if (second != std::string::npos && (addblank || above(second, "~~") != std::string::npos)) at = second;
  if (const std::size_t mark = above(at, "~~"); mark != std::string::npos) at = mark;
  return at;
}

Rewritten ModelRewrite(const std::string& raw, const zarpo::driver::RunOptions& options, const std::string& tagline,
                       const char* tearline) {
  Rewritten r;
  const std::size_t text_end = std::min(raw.find('\x1a'), raw.size());
  const std::size_t first_lf = raw.find('\n');
  const bool crlf = first_lf < text_end && first_lf > 0 && raw[first_lf - 1] == '\r';
  const auto ends = [&](std::string text) {
    std::string out;
    for (const char c : text) out += c == '\n' && crlf ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  std::string block;
  if (options.timed) block += "~~\n";
  if (options.addblank) block += "\n";
  block += zarpo::driver::WrapTagline(tagline);
  std::size_t block_at = std::string::npos;  // under again: where the old block begins
  for (std::size_t start = 0; start < text_end;) {
    ModelLine line = LineAt(raw, start, text_end, options.beforesig);
    if (line.tagline) {
      // Under again, the run of tagline lines in front of the insertion
      // point is the old block; anywhere else a tagline line is a prompt.
      std::size_t after = start;
      while (options.again && after < text_end && LineAt(raw, after, text_end, false).tagline) {
        after = LineAt(raw, after, text_end, false).next;
      }
      // CRs after the last line end are no line.
      const bool at_end = Cook(raw.substr(after, text_end - after)).empty();
      const ModelLine next = LineAt(raw, after, text_end, options.beforesig);
      if (!options.again || (!at_end && !next.tear && !next.sig)) {
        r.prompts = 1;
        r.file = raw;
        return r;
      }
      block_at = ModelOldBlock(raw, start, options.addblank);
      if (at_end) {
        r.chosen = 1;
        r.file = raw.substr(0, block_at) + ends(block) + raw.substr(after);
        return r;
      }
      start = after;
      line = next;
    }
    if (line.tear || line.sig) {
      r.chosen = 1;
      r.file = raw.substr(0, block_at == std::string::npos ? start : block_at) + ends(block);
      if (line.tear && options.tear && tearline != nullptr) {
        const std::string line_end = !line.has_end ? "" : line.lf > start && raw[line.lf - 1] == '\r' ? "\r\n" : "\n";
        r.file += std::string("--- ") + tearline + line_end + raw.substr(line.next);
      } else {
        r.file += raw.substr(start);
      }
      return r;
    }
    start = line.next;
  }
  r.chosen = 1;
  const std::string text = Cook(raw);
  r.file = raw.substr(0, text_end) + (!text.empty() && text.back() != '\n' ? ends("\n") : "") + ends(block) +
           raw.substr(text_end);
  return r;
}

TEST(RewriteMessageBulk, CopiesLikeTheLineByLineRules) {
  const std::string tagline = "Ideas_are cheap; the trouble is that nobody ever agrees on which one of them to build first.\n";
  std::vector<std::string> texts = AllTexts();
  texts.insert(texts.end(), BlockTexts().begin(), BlockTexts().end());
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& raw = texts[t];
    for (int flags = 0; flags < 32; ++flags) {
      zarpo::driver::RunOptions options;
      options.timed = (flags & 1) != 0;
      options.addblank = (flags & 1) != 0 || (flags & 16) != 0;
      options.tear = (flags & 2) != 0;
      options.beforesig = (flags & 4) != 0;
      options.again = (flags & 8) != 0;
      const char* tearline = options.tear ? "Writer 2" : nullptr;

      Rewritten got;
      TextReader in = TextReader::FromMemory(raw);
      auto out = TextWriter::ToString(&got.file);
      // In a run's order: up to the insertion point, the block unless a
      // tagline line came first, the rest.
      const zarpo::driver::InsertionPoint at = zarpo::driver::CopyToInsertionPoint(in, *out, options, "MSG.TXT");
      const char* value = nullptr;
      if (at.stop == zarpo::driver::CopyStop::kTaglineLine) {
        ++got.prompts;
      } else {
        ++got.chosen;
        zarpo::driver::WriteTaglineBlock(*out, at, options, tagline);
        if (at.stop == zarpo::driver::CopyStop::kTearLine && options.tear) value = tearline;
      }
      zarpo::driver::CopyRest(in, *out, at, value, "MSG.TXT");
      ASSERT_TRUE(out->Finish());

      const Rewritten want = ModelRewrite(raw, options, tagline, tearline);
      ASSERT_EQ(got.prompts, want.prompts) << "text " << t << " flags " << flags << ": " << ::testing::PrintToString(raw);
      ASSERT_EQ(got.chosen, want.chosen) << "text " << t << " flags " << flags;
      ASSERT_EQ(got.file, want.file) << "text " << t << " flags " << flags << ": " << ::testing::PrintToString(raw);
    }
  }
}

}  // namespace
