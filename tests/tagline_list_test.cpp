// The tagline list: what each byte-level shape of a tagline file yields, the
// count the random choice agrees with, the failures, and a
// file far larger than any fixed table.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "taglines/incoming.h"
#include "taglines/reading.h"
#include "taglines/records.h"
#include "taglines/tagline_file_edit.h"
#include "taglines/tagline_list.h"
#include "test_support.h"

namespace zarpo::taglines {
namespace {

namespace fs = std::filesystem;

class TaglineListTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) { return scratch_.Write(name, bytes); }

  testing::ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

std::vector<std::string> Entries(const TaglineList& list) {
  std::vector<std::string> out;
  for (std::int64_t k = 0; k < list.Count(); ++k) out.emplace_back(list.Entry(k));
  return out;
}

struct Fixture {
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;
};

const std::string k253(253, 'x');
const std::string k300 = std::string(253, 'a') + std::string(47, 'b');
const std::string kHuge = std::string(70000, 'h') + "\xe6\x97\xa5" + std::string(70000, 'i');

// Short CR LF lines, many at a time, with one shape among them at the given
// place.
std::string Lines(int n, const std::string& line) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\r\n";
  return out;
}
std::vector<std::string> Repeated(int n, const std::string& line, std::vector<std::string> rest) {
  std::vector<std::string> out(static_cast<std::size_t>(n), line);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

const Fixture kFixtures[] = {
    {"each line once", "A\nB\n", {"A", "B"}},
    {"no final line end", "A\nB", {"A", "B"}},
    {"CR LF line ends", "A\r\nB\r\n", {"A", "B"}},
    {"CR anywhere is dropped", "A\rB\n\rC\r", {"AB", "C"}},
    {"Ctrl-Z ends the file", "A\nB\n\x1A" "C\n", {"A", "B"}},
    {"Ctrl-Z right after the text", "A\nB\x1A", {"A", "B"}},
    {"empty lines", "A\n\n", {"A", ""}},
    {"only a line end", "\n", {""}},
    {"trailing CR after the last line end", "A\n\r", {"A"}},
    {"253 characters and a line end", k253 + "\n", {k253}},
    {"300 characters are one entry", k300 + "\n", {k300}},
    {"long lines without a final line end", k300 + "\n" + k253, {k300, k253}},
    {"lines longer than a read block", "a\n" + kHuge + "\r\n" + kHuge + "\nz", {"a", kHuge, kHuge, "z"}},
    {"NUL ends the entry", std::string("ab\0cd\nEF\n", 9), {"ab", "EF"}},
    {"NUL in the last line", std::string("A\nb\0c", 5), {"A", "b"}},
    {"empty file", "", {""}},
    {"Ctrl-Z first", "\x1A" "A\n", {""}},
    {"CR inside a run of CR LF lines", Lines(40, "line") + "a\rb\r\nc\r\r\n", Repeated(40, "line", {"ab", "c"})},
    {"CR LF across two read blocks", Lines(648, std::string(99, 'u')) + std::string(87, 'v') + "\r\n" + Lines(2, "w"),
     Repeated(648, std::string(99, 'u'), {std::string(87, 'v'), "w", "w"})},
};

TEST_F(TaglineListTest, ByteLevelShapes) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = Write("tags.txt", f.bytes);
    TaglineList list = LoadTaglineList(path);
    EXPECT_EQ(Entries(list), f.entries);
    ReleaseTaglineList(list);
    EXPECT_EQ(list.Count(), 0);
  }
}

// Files of records: one entry a record that holds a tagline, its lines
// joined; what makes a line end a record, and what does not.
struct RecordFixture {
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;
  std::int64_t skipped = 0;
};

const std::string kOverLimit(kTaglineLimit + 1, 'o');

const RecordFixture kRecordFixtures[] = {
    {"the shared fixture", testing::ReadFile(ZARPO_TEST_DATA "/fortunes_changes.txt"),
     {"First record, one line", "A record of three lines, the last indented",
      "Trailing record without a percent line"}},
    {"a last line of % without its line end", "a\nb\n%", {"a b"}},
    {"text before the first % is a record", "first\n%\nsecond\n%\n", {"first", "second"}},
    {"only % lines", "%\n%\r\n%", {}},
    {"records without text are not listed", "%\n  \t\n%\n\r\n%\nx\n%\n%\n", {"x"}},
    {"control bytes and CRs join as blanks", std::string("a\rb\x07" "c\0d\n%\n", 10), {"a b c d"}},
    {"a record over the limit is not listed", "short\n%\n" + kOverLimit + "\n%\nafter\n", {"short", "after"}},
    {"nothing after a Ctrl-Z", "a\n%\nb\n\x1A%\nc\n", {"a", "b"}},
    {"the charset line is no record", "\x01" "CHRS: CP866 2\r\n%\r\n\xa5\xa5\r\n%\r\n", {"\xa5\xa5"}},
    // Lines that look like record ends but are none: a file of lines.
    {"%% and a blank", "%%\n %\n% \nA\n", {"%%", " %", "% ", "A"}},
    {"a CR before the %", "x\n\r%\ny\n", {"x", "%", "y"}},
    {"two CRs after the %", "x\n%\r\r\ny\n", {"x", "%", "y"}},
    {"a NUL after the %", std::string("x\n%\0\ny\n", 7), {"x", "%", "y"}},
    {"a % behind a Ctrl-Z", "x\n\x1A%\n", {"x"}},
    {"a charset line and no record", "\x01" "CHRS: CP866 2\r\n\xa5\r\n", {"\xa5"}, 1},
};

TEST_F(TaglineListTest, RecordFilesGiveOneEntryARecord) {
  for (const RecordFixture& f : kRecordFixtures) {
    SCOPED_TRACE(f.name);
    const TaglineList list = LoadTaglineList(Write("tags.txt", f.bytes));
    EXPECT_EQ(Entries(list), f.entries);
    EXPECT_EQ(list.Count(), static_cast<std::int64_t>(f.entries.size()));
    EXPECT_EQ(list.skipped, f.skipped);
  }
}

// head, then lines that end shift bytes from the last byte of the first
// read block, then percent_line, and "next"; with shift 0 percent_line
// begins on the block's last byte, so that it is read on its own.
const std::string kU(98, 'u');
std::string VLine(const std::string& head, int shift) {
  return std::string(static_cast<std::size_t>(534 - static_cast<int>(head.size()) + shift), 'v');
}
std::string AcrossBlocks(const std::string& head, const std::string& percent_line, int shift) {
  return head + Lines(650, kU) + VLine(head, shift) + "\n" + percent_line + "next\n";
}

TEST_F(TaglineListTest, RecordEndsAroundTheEndOfAReadBlock) {
  // A "%" line, one with a CR, and a CR before a "%" (no record end), from
  // before the first read block's end to after it: in a file of lines, and
  // after a first "%" line.
  for (int shift = -3; shift <= 3; ++shift) {
    for (const std::string head : {"", "%\n"}) {
      for (const std::string percent : {"%\n", "%\r\n", "\r%\n"}) {
        SCOPED_TRACE("shift " + std::to_string(shift) + (head.empty() ? "" : " after a record") +
                     (percent == "%\n" ? ": %" : percent == "%\r\n" ? ": % CR" : ": CR %"));
        std::string joined;
        for (int i = 0; i < 650; ++i) joined += kU + " ";
        joined += VLine(head, shift);
        std::vector<std::string> entries = {joined, "next"};
        if (percent == "\r%\n") {
          entries = head.empty() ? Repeated(650, kU, {VLine(head, shift), "%", "next"})
                                 : std::vector<std::string>{joined + " % next"};
        }
        EXPECT_EQ(Entries(LoadTaglineList(Write("tags.txt", AcrossBlocks(head, percent, shift)))), entries);
      }
    }
  }
}

TEST_F(TaglineListTest, CountIsTheNumberOfLinesTheRandomChoiceDraws) {
  // CountLines counts one read more when the text ends with a line end (or
  // is empty); the list holds every line once, and one empty entry for a
  // file without text.
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = Write("tags.txt", f.bytes);
    std::string text;
    for (const char c : f.bytes.substr(0, f.bytes.find('\x1A'))) {
      if (c != '\r') text += c;
    }
    const std::int64_t lines = CountLines(path) - (text.empty() || text.back() == '\n' ? 1 : 0);
    EXPECT_EQ(LoadTaglineList(path).Count(), std::max<std::int64_t>(lines, 1));
  }
}

TEST_F(TaglineListTest, LoadingAgainAfterRelease) {
  TaglineList list = LoadTaglineList(Write("one.txt", "first\nsecond\n"));
  ReleaseTaglineList(list);
  list = LoadTaglineList(Write("two.txt", "other"));
  EXPECT_EQ(Entries(list), std::vector<std::string>{"other"});
}

TEST_F(TaglineListTest, OpenFailureIsTheSystemErrorReport) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "missing.txt").string(), "no entity"},
      // Only regular files are read: nothing else can hang the load.
      {dir_.string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
  };
  for (const auto& [name, text] : cases) {
    try {
      LoadTaglineList(name);
      ADD_FAILURE() << name << " loaded";
    } catch (const platform::Fatal& fatal) {
      EXPECT_EQ(fatal.text, name + ": " + text + "\n");
    }
  }
}

TEST_F(TaglineListTest, ReadErrorStopsTheLoad) {
  // Reading this process's memory at offset 0 opens fine and fails at the
  // first read.
  const std::string name = "/proc/self/mem";
  if (::access(name.c_str(), R_OK) != 0) GTEST_SKIP() << name << " is not readable here";
  try {
    LoadTaglineList(name);
    FAIL() << "no failure";
  } catch (const platform::Fatal& fatal) {
    EXPECT_EQ(fatal.text, name + ": " + platform::ErrorText(EIO) + "\n");
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Loads path with an address space limit 64 MiB above what the process uses
// now; exits 1 with the failure text on stderr.
[[noreturn]] void LoadUnderTightLimit(const std::string& path) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(2);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64 << 20);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(2);
  try {
    LoadTaglineList(path);
  } catch (const platform::Fatal& fatal) {
    std::fputs(fatal.text.c_str(), stderr);
    std::_Exit(1);
  }
  std::_Exit(0);
}
#endif

TEST_F(TaglineListTest, MemoryExhaustedNamesTheLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  // Sparse 1 GiB files: the block for the whole file cannot be had under
  // the limit, so the lines are stored as they come until the one that does
  // not fit, a line of NULs that fills the rest of the file.
  struct Case {
    const char* name;
    std::string head;  // the file's first bytes; the rest is a hole
    const char* message;
  };
  const Case cases[] = {
      {"first line", "", "^Not enough memory at line 1$"},
      {"after 10000 short lines", [] {
         std::string s;
         for (int i = 1; i <= 10000; ++i) s += "Line " + std::to_string(i) + "\n";
         return s;
       }(), "^Not enough memory at line 10001$"},
      // In a file of records, the record's first line.
      {"a record after a charset line and a record", "\x01" "CHRS: CP866 2\n" "a\n%\n", "^Not enough memory at line 4$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("huge.txt", c.head);
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
    EXPECT_EXIT(LoadUnderTightLimit(path), ::testing::ExitedWithCode(1), c.message);
  }
#endif
}

// The four readers of a tagline file, the list, the streamed reader of
// --list, the draw and the changes, take the same taglines from the same
// bytes, and tagline k of the list is the one a change removes as k: on
// record ends and look-alikes at the file's last line, and across the end
// of the list's and the draw's read block (64 KiB) and the changes' (1 MiB).
TEST_F(TaglineListTest, EveryReaderTakesTheSameTaglines) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"the shared fixture", testing::ReadFile(ZARPO_TEST_DATA "/fortunes_mixed.txt")},
      {"look-alikes", "A\n%%\nB\n %\nC\n%\r\r\nD\n%x\n"},
      {"a last % with two CRs", "A\nB\n%\r\r"},
      {"a last CR %", "A\nB\n\r%"},
      {"a last % and a CR", "A\nB\n%\r"},
      {"a last record and a stray CR", "A\n%\nB\n%\n\r"},
      {"an empty record at the end", "A\n%\nB\n%\n \t\n%\n"},
      {"a charset line before records", "\x01" "CHRS: LATIN-1 2\r\nCaf\xe9\n%\n\xe9t\xe9\n%\n"},
      {"a charset line before lines", "\x01" "CHRS: LATIN-1 2\r\nCaf\xe9\n\n\xe9t\xe9\n"},
      {"a record end behind a Ctrl-Z", "A\n%\nB\n\x1A" "C\n%\nD\n"},
  };
  const auto shown = [](const std::string& text) {
    std::string out;
    for (const char c : text) out += (c == '\r' ? std::string("CR") : c == '\n' ? std::string("LF") : std::string(1, c)) + " ";
    return out;
  };
  for (const std::size_t edge : {std::size_t{64} << 10, std::size_t{1} << 20}) {
    for (const std::string head : {"", "%\n"}) {
      for (const std::string percent : {"%\n", "%\r\n", "\r%\n", "%\r\r\n"}) {
        for (int shift = -2; shift <= 1; ++shift) {
          // The "%" line begins shift bytes from the block's end.
          const std::size_t size = edge + static_cast<std::size_t>(shift + 2) - 2 - head.size() - 1;
          files.emplace_back("edge " + std::to_string(edge) + " shift " + std::to_string(shift) + " " +
                                 shown(head + percent),
                             head + std::string(size, 'u') + "\n" + percent + "next\n");
        }
      }
    }
  }
  // Taglines as a failure shows them: a long one by its ends and size.
  const auto brief = [](std::vector<std::string> taglines) {
    for (std::string& t : taglines) {
      if (t.size() > 40) t = t.substr(0, 16) + "..." + t.substr(t.size() - 16) + " (" + std::to_string(t.size()) + ")";
    }
    return taglines;
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    const std::string path = Write("tags.txt", bytes);
    const TaglineList list = LoadTaglineList(path);
    const std::vector<std::string> entries = Entries(list);

    std::vector<std::string> streamed;
    TaglineReader reader(path);
    for (std::string_view tagline; reader.Next(tagline);) streamed.emplace_back(tagline);
    EXPECT_EQ(brief(streamed), brief(entries));

    std::set<std::string> candidates;
    for (const std::string& e : entries) {
      if (!IsBlankTagline(e)) candidates.insert(e);
    }
    // A plain draw, and one with a column limit that every tagline keeps
    // (the draw then judges each line).
    for (const std::uint64_t max_columns : {std::uint64_t{0}, std::uint64_t{1} << 21}) {
      std::set<std::string> drawn;
      for (std::uint32_t seed = 0; seed < 32 && !candidates.empty(); ++seed) {
        RandomState state{seed};
        std::string tagline;
        DrawRules rules;
        rules.max_columns = max_columns;
        ChooseRandomTagline(path, state, tagline, rules);
        if (tagline.ends_with('\n')) tagline.pop_back();
        drawn.insert(tagline);
      }
      EXPECT_EQ(brief({drawn.begin(), drawn.end()}), brief({candidates.begin(), candidates.end()})) << max_columns;
    }

    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::string copy = Write("copy.txt", bytes);
      ASSERT_TRUE(DeleteTagline(copy, static_cast<std::int64_t>(k) + list.skipped, entries[k])) << k;
      std::vector<std::string> left = entries;
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      std::vector<std::string> after;
      TaglineReader again(copy);
      for (std::string_view tagline; again.Next(tagline);) after.emplace_back(tagline);
      EXPECT_EQ(brief(after), brief(left)) << "after deleting " << k;
    }
  }
}

TEST_F(TaglineListTest, HoldsEveryLineOfALargeFile) {
  constexpr int kLines = 15000;
  std::string bytes;
  for (int i = 1; i <= kLines; ++i) bytes += "Tagline number " + std::to_string(i) + " of the big file\r\n";
  const std::string path = Write("big.txt", bytes);
  const TaglineList list = LoadTaglineList(path);
  ASSERT_EQ(list.Count(), kLines);
  EXPECT_EQ(std::string(list.Entry(0)), "Tagline number 1 of the big file");
  EXPECT_EQ(std::string(list.Entry(3000)), "Tagline number 3001 of the big file");
  EXPECT_EQ(std::string(list.Entry(kLines - 2)), "Tagline number 14999 of the big file");
  EXPECT_EQ(std::string(list.Entry(kLines - 1)), "Tagline number 15000 of the big file");
  EXPECT_EQ(std::string(list.Entry(12345)), "Tagline number 12346 of the big file");
}

}  // namespace
}  // namespace zarpo::taglines
