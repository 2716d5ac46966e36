// The case-insensitive pattern search: the cases that pin down its rules,
// texts and patterns of any length, and a differential run against a plain
// search.
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picker/picker.h"
#include "platform/charset.h"
#include "taglines/tagline_list.h"
#include "test_support.h"

namespace zarpo::picker {
namespace {

// Index of the match in text, or -1.
std::int64_t Find(const SearchPattern& sp, const std::string& text) {
  const char* at = FindPattern(sp, text.data(), static_cast<std::int64_t>(text.size()));
  return at == nullptr ? -1 : at - text.data();
}

struct Case {
  const char* name;
  std::string pattern;
  std::string text;
  std::int64_t index;  // -1: not found
};

const Case kCases[] = {
    {"single char later", "x", "abcX", 3},
    {"single char leftmost", "x", "XaX", 0},
    {"pattern longer than text", "abc", "ab", -1},
    {"empty text", "abc", "", -1},
    {"empty text single char", "x", "", -1},
    {"other case whole text", "abc", "ABC", 0},
    {"mixed case both sides", "Xy", "xY", 0},
    {"at the start", "abc", "abcxx", 0},
    {"at the end", "abc", "xxabc", 2},
    {"repeated chars", "aaa", "aaaa", 0},
    {"repeated chars after a miss", "aaa", "aabaaa", 3},
    {"mixed case pattern", "Ab", "xaB", 1},
    {"last byte also earlier", "abcb", "xbcbabcb", 4},
    {"overlapping prefix", "abab", "aabab", 1},
    {"bracket is not a brace", "[", "{", -1},
    {"brace is not a bracket", "{", "[", -1},
    {"at sign is not backquote", "\x40", "\x60", -1},
    {"backquote is not at sign", "\x60", "\x40", -1},
    {"high byte first", "\x82" "a", "x\x82" "a", 1},
    {"high byte last", "a\x82", "xa\x82", 1},
    {"high byte is only itself", "\x82", "\x83", -1},
    {"high bytes do not fold", "\xE1", "\xC1", -1},
    {"high byte 32 apart", "\x82", "\xA2", -1},
    {"no occurrence at all", "quirk", "the quick brown fox", -1},
    {"last char present, rest not", "zzq", "aqbqcq", -1},
};

void ExpectFinds(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchPattern sp;
    PreparePattern(sp, c.pattern);
    EXPECT_EQ(Find(sp, c.text), c.index);
  }
}

TEST(FindPattern, Cases) { ExpectFinds(kCases); }

TEST(FindPattern, ReadsOnlyTheGivenBytes) {
  SearchPattern sp;
  PreparePattern(sp, "abc");
  const std::string text = "xxabc";
  EXPECT_EQ(FindPattern(sp, text.data(), 4), nullptr);  // "xxab"
  EXPECT_EQ(FindPattern(sp, text.data(), 0), nullptr);
}

TEST(FindPattern, PreparingAgainReplacesEverything) {
  SearchPattern sp;
  PreparePattern(sp, "abc");
  PreparePattern(sp, "x");
  EXPECT_EQ(Find(sp, "abc"), -1);
  EXPECT_EQ(Find(sp, "abX"), 2);
}

// No length is too long: a match at the very end of a text far beyond any
// 16-bit index, a miss by one byte there, and a pattern of 20000 bytes.
TEST(FindPattern, AnyLength) {
  SearchPattern sp;
  PreparePattern(sp, "tag");
  std::string text(100000, 'g');
  text.replace(text.size() - 3, 3, "TAG");
  EXPECT_EQ(Find(sp, text), static_cast<std::int64_t>(text.size() - 3));
  text.back() = 'x';
  EXPECT_EQ(Find(sp, text), -1);

  std::string pattern(20000, 'a');
  pattern.back() = 'b';
  PreparePattern(sp, pattern);
  std::string long_text(70000, 'A');
  EXPECT_EQ(Find(sp, long_text), -1);
  long_text.replace(50000 - pattern.size(), pattern.size(), pattern);
  EXPECT_EQ(Find(sp, long_text), static_cast<std::int64_t>(50000 - pattern.size()));
}

// A match, and a miss in its last byte, at every place of a text that spans
// several of the search's blocks, the text ending right after it or not.
TEST(FindPattern, FindsAMatchAtEveryPlace) {
  SearchPattern sp;
  PreparePattern(sp, "needle");
  for (const std::size_t size : {6u, 63u, 64u, 65u, 70u, 200u}) {
    for (std::size_t at = 0; at + 6 <= size; ++at) {
      std::string text(size, 'n');
      text.replace(at, 6, "NeEdLf");
      ASSERT_EQ(Find(sp, text), -1) << size << " at " << at;
      text[at + 5] = 'E';
      ASSERT_EQ(Find(sp, text), static_cast<std::int64_t>(at)) << size << " at " << at;
    }
  }
}

// Reference: the leftmost window whose bytes equal the pattern's when the
// 26 ASCII letters are folded.
std::int64_t PlainFind(const std::string& pattern, const std::string& text) {
  auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  if (pattern.size() > text.size()) return -1;
  for (std::size_t pos = 0; pos + pattern.size() <= text.size(); ++pos) {
    std::size_t i = 0;
    while (i < pattern.size() && fold(static_cast<unsigned char>(text[pos + i])) ==
                                     fold(static_cast<unsigned char>(pattern[i])))
      ++i;
    if (i == pattern.size()) return static_cast<std::int64_t>(pos);
  }
  return -1;
}

TEST(FindPattern, AgreesWithPlainSearch) {
  // Both cases of a few letters, the bytes right next to the letters that
  // must not fold with them, and high bytes (0xC1/0xE1 and 0x82/0xA2 are 32
  // apart). Texts may also hold NUL; patterns end at the first one.
  static const char kAlphabet[] = "aAbBzZ[{@`\x82\xA2\xC1\xE1";
  constexpr std::size_t kLetters = sizeof kAlphabet - 1;
  std::mt19937 rng(20261223);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  SearchPattern sp;
  int found = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::size_t m = 1 + pick(6);
    std::string pattern;
    // Small sub-alphabets now and then make long partial matches likely.
    const std::size_t letters = pick(4) == 0 ? 2 : kLetters;
    for (std::size_t i = 0; i < m; ++i) pattern += kAlphabet[pick(letters)];
    std::string text;
    // Texts longer than the blocks the search tries window starts in.
    const std::size_t n = pick(4) == 0 ? pick(200) : pick(48);
    for (std::size_t i = 0; i < n; ++i) text += pick(64) == 0 ? '\0' : kAlphabet[pick(letters)];
    PreparePattern(sp, pattern);
    const std::int64_t want = PlainFind(pattern, text);
    ASSERT_EQ(Find(sp, text), want) << "pattern \"" << pattern << "\" text \"" << text << "\" round " << round;
    found += want >= 0;
  }
  // The run must exercise hits as well as misses.
  EXPECT_GT(found, 20000);
  EXPECT_LT(found, 180000);
}

// ---------------------------------------------------------------------------
// The search over the whole list: the same answer as FindPattern on every
// entry's string in turn, from the first entry asked for.

std::int64_t FirstEntryWith(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first) {
  for (std::int64_t k = first < 0 ? 0 : first; k < list.Count(); ++k) {
    const char* e = list.Entry(k);
    if (FindPattern(sp, e, static_cast<std::int64_t>(std::char_traits<char>::length(e))) != nullptr) return k;
  }
  return -1;
}

TEST(FindInList, Cases) {
  const zarpo::testing::ScratchDir dir;
  // A NUL ends an entry: "needle" after it is in the text block but in no
  // entry. The last two entries both match.
  static const char kBytes[] = "ab\0needle\r\nxx\nNEEDLE\nneedle\n";
  const taglines::TaglineList list =
      taglines::LoadTaglineList(dir.Write("tags.txt", std::string(kBytes, sizeof kBytes - 1)));
  ASSERT_EQ(list.Count(), 4);
  SearchPattern sp;
  PreparePattern(sp, "needle");
  const std::pair<std::int64_t, std::int64_t> kFirstAndFound[] = {{-5, 2}, {0, 2}, {2, 2}, {3, 3}, {4, -1}, {9, -1}};
  for (const auto& [first, found] : kFirstAndFound) EXPECT_EQ(FindInList(sp, list, first), found) << first;
  PreparePattern(sp, "B");
  EXPECT_EQ(FindInList(sp, list, 0), 0);
  EXPECT_EQ(FindInList(sp, list, 1), -1);
  PreparePattern(sp, "needle\r");  // the CR was dropped at the load
  EXPECT_EQ(FindInList(sp, list, 0), -1);
}

TEST(FindInList, FindsMatchesAtTheEdgesOfItsSearchWindows) {
  // Entries of 99 bytes and their NUL put byte p of the block at line
  // p / 100: the match is moved across byte 32761 of the block (past 16-bit
  // indices for m = 6) and byte 65522, and the start of the search one
  // entry on.
  const zarpo::testing::ScratchDir dir;
  SearchPattern sp;
  PreparePattern(sp, "needle");
  for (const int line : {327, 655}) {
    for (std::size_t column = 0; column + 6 <= 99; ++column) {
      std::string bytes;
      for (int i = 0; i < 700; ++i) {
        std::string text(99, 'a');
        if (i == line) text.replace(column, 6, "NeEdLe");
        bytes += text + "\n";
      }
      const taglines::TaglineList list = taglines::LoadTaglineList(dir.Write("tags.txt", bytes));
      for (const std::int64_t first : {0, 1, 2, 300}) {
        ASSERT_EQ(FindInList(sp, list, first), line) << "line " << line << " column " << column << " first " << first;
      }
      ASSERT_EQ(FindInList(sp, list, line + 1), -1);
    }
  }
}

TEST(FindInList, AgreesWithTheScanEntryByEntry) {
  static const char kAlphabet[] = "aAbBzZ[{@`\x82\xA2\xC1\xE1 ";
  constexpr std::size_t kLetters = sizeof kAlphabet - 1;
  std::mt19937 rng(20261224);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  const zarpo::testing::ScratchDir dir;
  SearchPattern sp;
  int found = 0;
  int missed = 0;
  for (int round = 0; round < 150; ++round) {
    // Lists of a few entries, and lists whose text spans several windows.
    const std::size_t lines = pick(3) == 0 ? pick(6) : pick(4) == 0 ? 1500 + pick(1500) : 20 + pick(300);
    const std::size_t letters = pick(3) == 0 ? 4 : kLetters;
    std::string bytes;
    for (std::size_t i = 0; i < lines; ++i) {
      std::size_t length = 0;
      switch (pick(8)) {
        case 0: length = 0; break;
        case 1: length = 252 + pick(3); break;  // one piece, the longest one, or split
        default: length = pick(120);
      }
      for (std::size_t j = 0; j < length; ++j) {
        const std::size_t r = pick(300);
        bytes += r == 0 ? '\0' : r == 1 ? '\r' : kAlphabet[pick(letters)];
      }
      if (i + 1 < lines || pick(2) == 0) bytes += pick(2) == 0 ? "\r\n" : "\n";
    }
    const taglines::TaglineList list = taglines::LoadTaglineList(dir.Write("tags.txt", bytes));
    const std::int64_t count = list.Count();
    for (int p = 0; p < 12; ++p) {
      std::string pattern;
      const std::size_t m = 1 + pick(6);
      const auto from = static_cast<std::int64_t>(pick(static_cast<std::size_t>(count)));
      const std::string entry = list.Entry(from);
      if (pick(2) == 0 && entry.size() >= m) {
        // A piece of an entry, its letters in the other case now and then.
        pattern = entry.substr(pick(entry.size() - m + 1), m);
        for (char& c : pattern) {
          if (pick(2) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = static_cast<char>(c ^ 0x20);
        }
      } else {
        for (std::size_t i = 0; i < m; ++i) pattern += kAlphabet[pick(letters)];
      }
      PreparePattern(sp, pattern);
      const std::int64_t middle = static_cast<std::int64_t>(pick(static_cast<std::size_t>(count)));
      for (const std::int64_t first : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, middle, count / 2,
                                       count - 1, count, count + 7}) {
        const std::int64_t want = FirstEntryWith(sp, list, first);
        ASSERT_EQ(FindInList(sp, list, first), want)
            << "round " << round << " pattern \"" << pattern << "\" first " << first << " of " << count;
        (want >= 0 ? found : missed) += 1;
      }
    }
  }
  // Both answers must be common.
  EXPECT_GT(found, 2000);
  EXPECT_GT(missed, 2000);
}

TEST(FindInList, AgreesWithTheScanEntryByEntryOnALongList) {
  // A text of about 3 MB is searched in a hundred windows, in text order.
  // Rare matches, and many more after a NUL (in no entry), lie anywhere,
  // across the ends of the windows included.
  std::mt19937 rng(424242);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  std::string bytes;
  for (int i = 0; i < 45000; ++i) {
    std::string line(20 + pick(100), 'a');
    for (char& c : line) c = static_cast<char>((pick(2) == 0 ? 'a' : 'A') + pick(26));
    if (pick(400) == 0) line.replace(pick(line.size() - 7), 7, std::string("\0NeEdLe", 7));
    if (pick(4000) == 0) line.replace(pick(line.size() - 6), 6, "nEeDlE");
    bytes += line + (pick(2) == 0 ? "\r\n" : "\n");
  }
  const zarpo::testing::ScratchDir dir;
  const taglines::TaglineList list = taglines::LoadTaglineList(dir.Write("tags.txt", bytes));
  SearchPattern sp;
  int found = 0;
  for (int q = 0; q < 40; ++q) {
    PreparePattern(sp, q % 4 == 3 ? std::string(5, 'a') + "q" : "needle");
    const auto first = static_cast<std::int64_t>(pick(static_cast<std::size_t>(list.Count())));
    const std::int64_t want = FirstEntryWith(sp, list, first);
    ASSERT_EQ(FindInList(sp, list, first), want) << "query " << q << " first " << first;
    found += want >= 0;
  }
  EXPECT_GT(found, 5);
}

// A UTF-8 search text with letters beyond ASCII folds them as Unicode does,
// in UTF-8 lines and in lines decoded from their charset; other texts keep
// the byte rules above.
TEST(FindPattern, FoldsLettersBeyondAscii) {
  const Case cases[] = {
      {"cyrillic lower finds upper", "привет", "Привет, мир!", 0},
      {"cyrillic upper finds lower", "ПРИВЕТ", "ну, привет", 6},
      {"latin accents", "ÉTÉ", "un été chaud", 3},
      {"latin accents the other way", "été", "UN ÉTÉ", 3},
      {"greek", "σοφία", "Η ΣΟΦΊΑ", 3},
      {"greek final sigma", "ς", "ΟΔΟΣ", 6},
      {"full folding", "straße", "STRASSE", 0},
      {"ascii letters fold with them", "Café", "LE CAFÉ", 3},
      {"folded place before the exact one", "é", "xÉé", 1},
      {"not there", "привет", "Пока", -1},
      {"a line of ascii only", "é", "e E", -1},
      // A line that is not UTF-8 is searched in the characters it shows
      // (code page 437 here): 0x82 is é, 0x90 É.
      {"eight-bit line", "ÉTÉ", "\x82t\x82", 0},
      {"eight-bit line other case", "été", "x\x90T\x90", 1},
      // Bytes only: a search text that is not UTF-8, or has no letter
      // beyond ASCII.
      {"eight-bit search text", "\x82", "\x90", -1},
      {"no case beyond ascii", "中", "中文", 0},
      {"ascii search text folds ascii only", "k", "\xe2\x84\xaa", -1},  // KELVIN SIGN
  };
  ExpectFinds(cases);
}

// The marks of a folded match in an 8-bit line span its bytes: "мир" in
// "Привет, мир!" of code page 866 is 3 bytes, not the 6 of its UTF-8.
TEST(FindAll, MarksAnEightBitLineByItsBytes) {
  platform::SetUserCharset("CP866");
  SearchPattern sp;
  PreparePattern(sp, "МИР");
  std::vector<std::pair<std::size_t, std::size_t>> got;
  for (const Match& m : FindAll(sp, "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!")) got.emplace_back(m.at, m.length);
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{{8, 3}}));
  platform::SetUserCharset("");
}

// The same in lines of another 8-bit charset (ZARPO_CHARSET): a byte is the
// letter it is there.
TEST(FindPattern, FoldsEightBitLinesInTheUsersCharset) {
  struct CharsetCase {
    const char* charset;
    std::string pattern;
    std::string text;
    std::int64_t index;
  };
  const CharsetCase cases[] = {
      {"CP866", "привет", "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!", 0},
      {"CP866", "МИР", "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!", 8},
      {"KOI8-R", "мир", "\xf0\xd2\xc9\xd7\xc5\xd4, \xed\xe9\xf2!", 8},
      {"ISO-8859-1", "ÉTÉ", "un \xe9t\xe9", 3},
      {"CP866", "ÉTÉ", "\x82t\x82", -1},  // 0x82 is a Cyrillic letter there
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.pattern);
    platform::SetUserCharset(c.charset);
    SearchPattern sp;
    PreparePattern(sp, c.pattern);
    EXPECT_EQ(Find(sp, c.text), c.index);
  }
  platform::SetUserCharset("");
}

TEST(FindAll, EveryPlaceOnceByBytesAndByFolding) {
  struct AllCase {
    const char* name;
    std::string pattern;
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> places;  // at, length in bytes
  };
  const AllCase cases[] = {
      {"ascii", "ab", "xABab", {{1, 2}, {3, 2}}},
      {"folded, bytes of the line", "été", "Été ÉTÉ", {{0, 5}, {6, 5}}},
      {"eight-bit line: a byte a letter", "été", "\x82t\x82 \x90T\x90", {{0, 3}, {4, 3}}},
      {"a letter that folds to two spans whole", "sé", "ßé", {{0, 4}}},
      {"none", "привет", "hello", {}},
  };
  for (const AllCase& c : cases) {
    SCOPED_TRACE(c.name);
    SearchPattern sp;
    PreparePattern(sp, c.pattern);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const Match& m : FindAll(sp, c.text)) got.emplace_back(m.at, m.length);
    EXPECT_EQ(got, c.places);
  }
}

TEST(FindInList, FoldsLettersBeyondAsciiInTheListAndTheFilter) {
  const zarpo::testing::ScratchDir dir;
  const taglines::TaglineList list = taglines::LoadTaglineList(
      dir.Write("tags.txt", "Привет, мир!\nhello\nПРИВЕТ\nun \x82t\x82\nUN ÉTÉ\nprivet\n"));
  struct ListCase {
    std::string text;
    std::int64_t first, found;
    std::vector<std::int64_t> filtered;
  };
  const ListCase cases[] = {
      {"привет", 0, 0, {0, 2}},
      {"привет", 1, 2, {0, 2}},
      {"ÉTÉ", 0, 3, {3, 4}},
      {"été", 4, 4, {3, 4}},
      {"privet", 0, 5, {5}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    SearchPattern sp;
    PreparePattern(sp, c.text);
    EXPECT_EQ(FindInList(sp, list, c.first), c.found);
    Filter f;
    f.SetText(list, c.text);
    EXPECT_EQ(f.Matches(), c.filtered);
  }
  // Typed a character at a time: "s" finds no "ß", but "sé" does.
  const taglines::TaglineList sharp = taglines::LoadTaglineList(dir.Write("sharp.txt", "Straße\nßé\nsé\n"));
  Filter f;
  for (const std::string text : {"s", "s\xc3\xa9"}) f.SetText(sharp, text);
  EXPECT_EQ(f.Matches(), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace zarpo::picker
