// The random choice over files far beyond the 16-bit range: the draws must
// reach every part of the file, lines above 32767 and 65535 included, and
// spread evenly. Seeds are consecutive clock seconds, as runs get them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "taglines/reading.h"

namespace {

using zarpo::taglines::RandomBelow;
using zarpo::taglines::RandomState;

constexpr std::uint32_t kFirstSeed = 1766448000;  // a second in December 2025

// Number of draws that fall into each of `bins` equal parts of 0 .. n-1.
std::vector<int> Spread(std::uint64_t n, int draws, int bins, std::uint64_t* highest) {
  std::vector<int> counts(static_cast<std::size_t>(bins));
  *highest = 0;
  for (int i = 0; i < draws; ++i) {
    RandomState state{kFirstSeed + static_cast<std::uint32_t>(i)};
    const std::uint64_t r = RandomBelow(state, n);
    EXPECT_LT(r, n);
    *highest = std::max(*highest, r);
    ++counts[static_cast<std::size_t>(r * static_cast<std::uint64_t>(bins) / n)];
  }
  return counts;
}

TEST(RandomSpread, DrawsCoverLargeCountsEvenly) {
  for (const std::uint64_t n : {std::uint64_t{65535}, std::uint64_t{100000}, std::uint64_t{1000000},
                                std::uint64_t{40000000}}) {
    std::uint64_t highest = 0;
    const std::vector<int> counts = Spread(n, 20000, 20, &highest);
    for (std::size_t b = 0; b < counts.size(); ++b) {
      // 1000 expected per part; a fair draw stays well within 15 %.
      EXPECT_GT(counts[b], 850) << "n " << n << " part " << b;
      EXPECT_LT(counts[b], 1150) << "n " << n << " part " << b;
    }
    EXPECT_GT(highest, n - n / 200) << "n " << n;
  }
}

class NumberedFile {
 public:
  // Line k holds the number k; every seventh line ends in CR LF.
  explicit NumberedFile(int lines) {
    char name[] = "/tmp/zarpo-spread-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    name_ = name;
    std::string text;
    for (int k = 1; k <= lines; ++k) text += std::to_string(k) + (k % 7 == 0 ? "\r\n" : "\n");
    std::ofstream(name_, std::ios::binary) << text;
  }
  ~NumberedFile() { ::unlink(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

TEST(RandomSpread, ChooseRandomTaglineReachesTheWholeOfA100kLineFile) {
  constexpr int kLines = 100000;
  const NumberedFile file(kLines);
  ASSERT_EQ(zarpo::taglines::CountLines(file.name()), kLines + 1);

  constexpr int kDraws = 150;
  int above_16_bits = 0;
  int above_32767 = 0;
  std::vector<int> quarters(4);
  for (int i = 0; i < kDraws; ++i) {
    RandomState state{kFirstSeed + static_cast<std::uint32_t>(i)};
    RandomState same = state;
    std::string tagline;
    zarpo::taglines::ChooseRandomTagline(file.name(), state, tagline);
    ASSERT_FALSE(tagline.empty());
    ASSERT_EQ(tagline.back(), '\n');
    const int line = std::stoi(tagline);
    // The line read is the one drawn: number below the count less one, plus one.
    ASSERT_EQ(static_cast<std::uint64_t>(line), RandomBelow(same, kLines) + 1) << "seed " << i;
    ASSERT_EQ(tagline, std::to_string(line) + "\n");
    above_32767 += line > 32767;
    above_16_bits += line > 65535;
    ++quarters[static_cast<std::size_t>((line - 1) * 4 / kLines)];
  }
  // About two thirds of the draws lie above 32767 and a third above 65535.
  EXPECT_GT(above_32767, kDraws / 2);
  EXPECT_GT(above_16_bits, kDraws / 5);
  for (const int q : quarters) {
    EXPECT_GT(q, kDraws / 8);  // 37.5 expected in each quarter
    EXPECT_LT(q, kDraws * 3 / 8);
  }
}

// Small files of every shape: over a bounded number of seeded draws every
// line comes up, the last one included whether or not it has a line end,
// and none much more often than another, however long the lines are. Under
// a column limit the same holds for the lines that fit, also when so few
// fit that most draws come from counting them.
TEST(RandomSpread, EveryLineOfAFileComesUp) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // joined by LF
    bool final_end;
    std::uint64_t max_columns = 0;
  };
  const Case cases[] = {
      {"three_no_final_end", {"Alpha", "Bravo", "Charlie"}, false},
      {"three_final_end", {"Alpha", "Bravo", "Charlie"}, true},
      {"long_lines_no_final_end", {std::string(300, 'a'), "b", std::string(70000, 'c'), std::string(250, 'd')}, false},
      {"one_no_final_end", {"only"}, false},
      {"max_leaves_three", {"Alpha", std::string(300, 'a'), "Bravo", std::string(21, 'b'), "Charlie"}, true, 20},
      {"max_leaves_two_of_sixty", {}, true, 20},
  };
  constexpr int kDraws = 600;
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lines.empty()) {
      c.lines.assign(60, std::string(40, 'x'));
      c.lines[17] = "short one";
      c.lines[59] = "short two";
    }
    std::vector<std::string> fit;
    for (const std::string& line : c.lines) {
      if (c.max_columns == 0 || line.size() <= c.max_columns) fit.push_back(line);
    }
    char name[] = "/tmp/zarpo-spread-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      text += c.lines[i];
      if (i + 1 < c.lines.size() || c.final_end) text += '\n';
    }
    std::ofstream(name, std::ios::binary) << text;
    std::vector<int> hits(fit.size());
    for (int i = 0; i < kDraws; ++i) {
      RandomState state{kFirstSeed + static_cast<std::uint32_t>(i)};
      std::string tagline;
      zarpo::taglines::ChooseRandomTagline(name, state, tagline, {c.max_columns, {}});
      if (!tagline.empty() && tagline.back() == '\n') tagline.pop_back();
      const auto at = std::find(fit.begin(), fit.end(), tagline);
      ASSERT_NE(at, fit.end()) << tagline.substr(0, 40);
      ++hits[static_cast<std::size_t>(at - fit.begin())];
    }
    ::unlink(name);
    const int expected = kDraws / static_cast<int>(fit.size());
    for (std::size_t k = 0; k < hits.size(); ++k) {
      EXPECT_GT(hits[k], expected / 2) << "line " << k + 1;
      EXPECT_LT(hits[k], expected * 3 / 2 + 1) << "line " << k + 1;
    }
  }
}

// Each line's share of many draws from a small file, against the same
// chance for every candidate: chi-square over the lines, with a fixed run of
// seeds. A draw that made one line twice as likely as another would put it
// far past the bound. Blank lines, a CHRS line and lines too long for the
// limit are no candidates; CR LF lines, a line end missing at the end and
// blank lines in between must not move the others' shares either.
TEST(RandomSpread, EachCandidateHasTheSameChance) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t max_columns;
    std::vector<std::string> candidates;  // as drawn, line end dropped
  };
  const Case cases[] = {
      {"plain", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n", 0,
       {"one", "two", "three", "four", "five", "six", "seven", "eight"}},
      {"blanks_crs_and_no_final_end", "\x01" "CHRS: CP437 2\r\none\r\n\n  \ntwo\n\t\r\nthree\r\nfour\n\nfive", 0,
       {"one", "two", "three", "four", "five"}},
      {"under_a_limit", "short\na line far too long for it\nfits\nanother line too long\nok\n", 6,
       {"short", "fits", "ok"}},
      // Records of one line and of many, with empty ones between, and one
      // too long for the limit.
      {"records", "one\n%\n%\r\ntwo\r\nlines\n%\n \n%\nthree\n%\nfar too long for it\n%\nfour\nof\nthem", 14,
       {"one", "two lines", "three", "four of them"}},
  };
  constexpr int kDraws = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[] = "/tmp/zarpo-spread-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(name, std::ios::binary) << c.text;
    std::vector<int> hits(c.candidates.size());
    for (int i = 0; i < kDraws; ++i) {
      RandomState state{kFirstSeed + static_cast<std::uint32_t>(i)};
      std::string tagline;
      zarpo::taglines::ChooseRandomTagline(name, state, tagline, {c.max_columns, {}});
      if (!tagline.empty() && tagline.back() == '\n') tagline.pop_back();
      const auto at = std::find(c.candidates.begin(), c.candidates.end(), tagline);
      ASSERT_NE(at, c.candidates.end()) << tagline;
      ++hits[static_cast<std::size_t>(at - c.candidates.begin())];
    }
    ::unlink(name);
    const double expected = static_cast<double>(kDraws) / static_cast<double>(hits.size());
    const double chi2 = std::accumulate(hits.begin(), hits.end(), 0.0, [expected](double sum, int h) {
      return sum + (h - expected) * (h - expected) / expected;
    });
    // The 99.9 % point for 7 degrees of freedom is 24.3; one line at twice
    // the chance of the others gives several hundred at these counts.
    EXPECT_LT(chi2, 24.3) << "hits of the first line " << hits[0];
  }
}

// Random files of every awkward shape against a plain model of which lines
// are candidates: the distinct draws of many seeds are exactly the model's
// lines. Blank runs push the lines across the ends of the 64 KiB blocks the
// file is read in; lines begin with blanks, tabs, CRs and NULs, hold lone
// CRs and control bytes, and a Ctrl-Z ends the text. Under a column limit
// the lines are ASCII, whose columns the model counts with tab stops.
TEST(RandomSpread, DrawsAreTheCandidatesOfAPlainModel) {
  using namespace std::string_literals;  // for the pieces that hold a NUL
  const std::string kAscii[] = {""s,     " "s,      "\t"s,      "\r"s,       "  \t"s,      "word"s,  "two words"s,
                                "\tin"s, " in"s,    "\rcr in"s, "mid\rcr"s,  "a\tb\tc"s,  "\x01" "ctl"s, "\x1b[1m"s,
                                "x"s,    "\0"s,     "\0after"s, " \0after"s, "abcdefghijkl"s};
  const std::string kHigh[] = {"\xe9t\xe9"s, "caf\xc3\xa9 \xc2\xbd"s, "\xff"s};
  static const char* const kEnds[] = {"\n", "\r\n", "\r\r\n"};
  std::mt19937 rng(20270104);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  char name[] = "/tmp/zarpo-spread-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t max_columns = pick(2) == 0 ? 0 : std::vector<std::uint64_t>{1, 3, 5, 8, 12, 20}[pick(6)];
    std::string text;
    if (pick(4) == 0) text = "\x01" "CHRS: CP437 2\r\n";
    std::vector<std::string> lines;  // each with its line end, if it has one
    const std::size_t count = 1 + pick(8);
    for (std::size_t i = 0; i < count; ++i) {
      // Blank lines enough to move what follows into another block.
      if (pick(3) == 0) lines.insert(lines.end(), 60000 / 6 + pick(2000), "    \r\n");
      std::string line;
      for (std::size_t k = 1 + pick(3); k > 0; --k) {
        line += max_columns == 0 && pick(4) == 0 ? kHigh[pick(std::size(kHigh))] : kAscii[pick(std::size(kAscii))];
      }
      if (pick(12) == 0) line += std::string(70000, 'L');
      lines.push_back(line + (i + 1 < count || pick(2) == 0 ? kEnds[pick(std::size(kEnds))] : ""));
    }
    if (pick(5) == 0) lines[pick(lines.size())] += "\x1a" "after the end\n";
    for (const std::string& line : lines) text += line;
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;

    // The model: each line before the Ctrl-Z that holds something before
    // its end or a NUL other than blanks, tabs and CRs, as read (CRs out);
    // under the limit its text up to a NUL must fit.
    std::set<std::string> want;
    for (std::string line : lines) {
      const std::size_t z = line.find('\x1a');
      if (z != std::string::npos) line.resize(z);
      std::erase(line, '\r');
      const std::size_t body = line.find_first_not_of(" \t");
      const bool blank = body == std::string::npos || line[body] == '\n' || line[body] == '\0';
      std::size_t columns = 0;
      for (const char c : line.substr(0, line.find_first_of(std::string("\n\0", 2)))) {
        columns = c == '\t' ? ((columns + 4) / 8 + 1) * 8 - 4 : columns + 1;
      }
      if (!blank && (max_columns == 0 || columns <= max_columns) && !line.starts_with("\x01" "CHRS")) want.insert(line);
      if (z != std::string::npos) break;
    }
    std::set<std::string> got;
    bool failed = false;
    for (int i = 0; i < 300 && !failed; ++i) {
      RandomState state{kFirstSeed + static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(round) * 1000u};
      std::string tagline;
      try {
        zarpo::taglines::ChooseRandomTagline(name, state, tagline, {max_columns, {}});
        got.insert(tagline);
      } catch (const zarpo::platform::Fatal&) {
        failed = true;
      }
    }
    ASSERT_EQ(failed, want.empty()) << "round " << round;
    ASSERT_EQ(got, want) << "round " << round << " max " << max_columns;
  }
  ::unlink(name);
}

}  // namespace
