// Changing tagline files: the duplicate rule, the taglines of a message and
// their round trip through the wrap, and the bytes a tagline file holds
// after taglines are added or deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/incoming.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"
#include "test_support.h"

namespace zarpo::taglines {

void PrintTo(const AddResult& r, std::ostream* os) { *os << (r.added ? "added@" : "held@") << r.line; }

namespace {

using namespace std::string_literals;
using testing::ReadFile;
using testing::ScratchDir;

TEST(SameTagline, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Hello world", "hello WORLD", true},
      {"Hello world", "  Hello world\t ", true},        // blanks at both ends
      {"Hello   world", "Hello world", true},           // a run of blanks is one
      {"Hello_world", "Hello world", true},             // underscore as blank
      {"Hello__ _world", "hello world", true},          // a run of mixed blanks
      {"_Hello world_", "Hello world", true},           // underscores at the ends
      {"Hello\tworld", "Hello world", true},            // tab as blank
      {"Hello world\r", "Hello world", true},           // CR dropped, as text mode does
      {"Ring\x07 the\x1b[1mbell\x7f", "ring the [1mbell", true},  // control bytes as the blanks they go out as
      {"a\xc2\x85" "b\xc3\xa9", "a b\xc3\xa9", true},                 // a C1 control in UTF-8 too
      {"a\xc2\x85" "b\xff", "a b\xff", false},                         // not in 8-bit text, where it is two letters
      {"Helloworld", "Hello world", false},             // a blank is not nothing
      {"Hello world.", "Hello world", false},           // punctuation counts
      {"Hello world", "Hello worlds", false},           // a prefix is not the same
      {"Hello worlds", "Hello world", false},
      {"\xc4rger", "\xe4rger", false},                  // only ASCII letters fold
      {"\xc4rger", "\xc4RGER", true},
      {"[x]", "{x}", false},                            // 0x5B and 0x7B are not letters
      {"", "   ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTagline(c.a, c.b), c.same) << '"' << c.a << "\" / \"" << c.b << '"';
    EXPECT_EQ(SameTagline(c.b, c.a), c.same) << '"' << c.b << "\" / \"" << c.a << '"';
    EXPECT_EQ(TaglineKey(c.a) == TaglineKey(c.b), c.same) << c.a;
  }
  EXPECT_EQ(TaglineKey("  A_B  \tc "), "a b c");
}

TEST(CleanTagline, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Hello world \t", "Hello world"},
      {"Hello   world", "Hello   world"},  // inside, the text stays as typed
      {"_Hello_", "_Hello_"},              // underscores print as blanks, they stay
      {"line one\nline two", "line one line two"},
      {"dos\r\nend\r\n", "dos  end"},
      {"before\x1a" "after", "before after"},
      {"", ""},
      {" \t ", ""},
      {"__ _", ""},  // nothing but blanks: no tagline
      // Control bytes from outside become blanks; a tab inside stays.
      {"esc\x1b[2J", "esc [2J"},
      {std::string("nul\0in", 6), "nul in"},
      {"del\x7f!", "del !"},
      {"bell\a\x01\x1f", "bell"},
      {"\ttab\tinside\t", "tab\tinside"},
      {"\x1b\x7f", ""},
      // A C1 control in UTF-8 is one blank; in a line that is not UTF-8 its
      // bytes are characters of the 8-bit charset and stay.
      {"csi\xc2\x9b" "2J \xc3\xa9", "csi 2J \xc3\xa9"},
      {"\xc2\x9d" "osc\xc2\x9c", "osc"},
      {"\xc2\x9b\xff", "\xc2\x9b\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanTagline(in), out) << in;
}

// The reading of inputs: what each input gives as taglines, by the message
// rules (--take) and by the import rules (fortune records, else lines).
std::vector<std::string> SpooledLines(const Spool& spool) {
  std::vector<std::string> lines;
  SpoolLines in(spool);
  for (std::string_view line; in.Next(line);) lines.emplace_back(line);
  return lines;
}

// skipped, when given, gets the lines named as the beginnings of taglines
// over the limit.
template <class Read>
std::vector<std::string> ReadThrough(const std::string& bytes, Read read,
                                     std::vector<std::int64_t>* skipped = nullptr) {
  ScratchDir dir;
  const std::string path = dir.Write("input.txt", bytes);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return SpooledLines(read(fd.get(), path, [&](std::int64_t line) {
    if (skipped != nullptr) skipped->push_back(line);
  }));
}

// An input and the taglines it gives.
struct InputCase {
  const char* name;
  std::string input;
  std::vector<std::string> taglines;
};

// In memory and read as a stream from a file alike.
TEST(TaglinesInMessage, Table) {
  const InputCase cases[] = {
      {"one_line", "Hi\n\n... Short one.\n--- Ed\n", {"Short one."}},
      {"wrapped_block_joined", "... first part\n... second part\n... third\n", {"first part second part third"}},
      {"crlf_message", "Hi\r\n... first\r\n... second\r\n--- Ed\r\n", {"first second"}},
      {"last_line_without_end", "Hi\n... the end", {"the end"}},
      {"fido_quote", " AB> ... Quoted one\n AB> ... goes on\n\n", {"Quoted one goes on"}},
      {"quote_without_blank_before", "JS> ... x\n", {"x"}},
      {"internet_quote", "> ... net\n>> ... nested\n", {"net", "nested"}},
      {"quote_nested_initials", " AB>> ... deep\n", {"deep"}},
      {"quote_of_a_quote", "> > ... twice\n AB> CD> ... and again\n", {"twice", "and again"}},
      {"five_letters", " ABCDE> ... five\n", {"five"}},
      {"six_letters_no_quote", " ABCDEF> ... six\n", {}},
      {"digits_no_quote", " A1> ... no\n", {}},
      {"no_blank_after_quote", " AB>... no\n", {}},
      {"two_blanks_after_quote", " AB>  ... no\n", {}},
      {"indented_no_quote", "  ... no\n", {}},
      {"dots_without_blank", "...no\n...\n", {}},
      {"tear_line_is_no_tagline", "--- Ed\n", {}},
      {"several_blocks",
       "... own tagline\n--- Ed\n\n AB> ... their\n AB> ... tagline\n text\n> ... third\n",
       {"own tagline", "their tagline", "third"}},
      {"prefix_change_splits", "... mine\n AB> ... theirs\n", {"mine", "theirs"}},
      {"empty_block_skipped", "... \n...  \n\n... real\n", {"real"}},
      {"blanks_trimmed", "...    padded   \n", {"padded"}},
      {"double_blank_between_lines_kept", "... a \n... b\n", {"a  b"}},
      {"ctrl_z_ends_text", "... before\n\x1a... after\n", {"before"}},
      {"ctrl_z_inside_line", "... cut\x1a here\n", {"cut"}},
      {"cr_inside_line_dropped", "... a\rb\n", {"ab"}},
      {"duplicates_both_listed", "... same\n\n... same\n", {"same", "same"}},
  };
  for (const InputCase& c : cases) {
    EXPECT_EQ(TaglinesInMessage(c.input), c.taglines) << c.name;
    EXPECT_EQ(ReadThrough(c.input, SpoolMessageTaglines), c.taglines) << c.name;
  }
}

// A tagline written by the wrap and taken back is the line it was, or,
// where the wrap dropped more than one blank, the same by the duplicate
// rule; quoted by a reader it comes back the same.
std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(TaglinesInMessage, RoundTripThroughTheWrap) {
  const std::string lines[] = {
      "Short.",
      "Ideas are cheap; the trouble is that nobody ever agrees on which one of them to build first.",
      std::string(74, 'x'),
      std::string(75, 'x'),
      std::string(76, 'x'),
      std::string(36, 'a') + " " + std::string(37, 'b'),
      std::string(80, 'w') + " end",  // a word longer than the line
      std::string(300, 'z'),
      [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "word" + std::to_string(i) + " ";
        return s + "last";
      }(),
      // Broken beside wide characters, where no blank was dropped; and at
      // blanks between them, where one was.
      Repeat("\xe6\x97\xa5", 40),                                 // U+65E5, 2 columns
      "ab " + Repeat("\xe6\x97\xa5", 40),
      std::string(30, 'x') + Repeat("\xe6\x97\xa5", 30),
      Repeat("\xe2\x98\x95\xf0\x9f\x9a\x80\xe2\x9c\x85\xe2\x9a\xa1", 12),  // coffee rocket check bolt
      Repeat("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 40),                  // flags
      Repeat("\xe4\xb8\x96\xe7\x95\x8c ", 30) + "end",                   // U+4E16 U+754C and a blank
      Repeat("\xe6\x97\xa5", 37),  // the last one on a line of its own
      Repeat("\xe6\x97\xa5", 30) + std::string(40, 'b'),
      std::string(70, 'a') + Repeat("\xe6\x97\xa5", 10),
      std::string(80, 'w') + Repeat("\xe6\x97\xa5", 2),
      Repeat("\xe6\x97\xa5", 2) + " " + Repeat("\xe6\x97\xa5", 40),
      // Not UTF-8 as a whole (a lone \x98), so read a column a byte: the
      // wide-looking last line was broken at the blank before it.
      "\x98 " + std::string(80, 'x') + " \xec\x98\x98[",
  };
  // Runs of blanks and tabs at the breaks and at the end, blanks beside an
  // underscore there, blanks before the text.
  const std::string same[] = {
      std::string(75, 'q') + "  " + std::string(74, 'r'),
      std::string(75, 'q') + "  r",
      std::string(74, 'a') + "  " + std::string(10, 'b'),
      std::string(80, 'w') + "   end",
      Repeat("Erik Troan.  ", 12) + "end",
      std::string(70, 'a') + " \t" + std::string(10, 'b') + "\t" + std::string(70, 'c'),
      std::string(72, 'a') + "  _" + std::string(10, 'b'),
      std::string(72, 'a') + "_  " + std::string(10, 'b'),
      std::string(76, 'a') + "  \t ",
      "  " + std::string(80, 'w') + " end",
      Repeat("\xe6\x97\xa5", 30) + "  " + Repeat("\xe6\x97\xa5", 10),
      "  " + Repeat("\xe6\x97\xa5", 40),
      "\t" + Repeat("\xe6\x97\xa5", 40) + "  ",
  };
  const std::string prefixes[] = {"", " AB> ", "> ", "> > "};
  const auto taken_back = [](const std::string& line, const std::string& prefix) {
    const std::string block = driver::WrapTagline(line);  // "\n... a\n... b\n"
    std::string message = "Hello\n";
    std::size_t at = 1;  // each wrapped line, after the block's first line end
    while (at < block.size()) {
      const std::size_t lf = block.find('\n', at);
      message += prefix + block.substr(at, lf + 1 - at);
      at = lf + 1;
    }
    message += "--- Ed\n";
    return std::make_pair(TaglinesInMessage(message), message);
  };
  for (const std::string& prefix : prefixes) {
    for (const std::string& line : lines) {
      const auto [back, message] = taken_back(line, prefix);
      EXPECT_EQ(back, std::vector<std::string>{line}) << "prefix \"" << prefix << "\" message " << message;
    }
    for (const std::string& line : same) {
      const auto [back, message] = taken_back(line, prefix);
      ASSERT_EQ(back.size(), 1u) << message;
      EXPECT_TRUE(SameTagline(back[0], line)) << "prefix \"" << prefix << "\" message " << message << "back "
                                              << back[0];
    }
  }
  // Underscores come back as the blanks they were printed as: the same
  // tagline by the duplicate rule.
  const std::string with_underscores = "The_only_secure_computer is one that is switched off";
  const std::vector<std::string> back = TaglinesInMessage(driver::WrapTagline(with_underscores));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(SameTagline(back[0], with_underscores));
}

// ---------------------------------------------------------------------------
// Adding and deleting: the file's bytes before and after.

struct FileCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  std::vector<std::string> add;
  std::string after;
  std::vector<AddResult> results;
};


TEST(AddTaglines, Table) {
  const FileCase cases[] = {
      {"lf_file", "one\ntwo\n", {"three"}, "one\ntwo\nthree\n", {{true, 2}}},
      {"crlf_file_stays_crlf", "one\r\ntwo\r\n", {"three"}, "one\r\ntwo\r\nthree\r\n", {{true, 2}}},
      {"lf_without_final_line_end", "one\ntwo", {"three"}, "one\ntwo\nthree\n", {{true, 2}}},
      {"crlf_without_final_line_end", "one\r\ntwo", {"three"}, "one\r\ntwo\r\nthree\r\n", {{true, 2}}},
      {"single_line_without_end", "one", {"two"}, "one\ntwo\n", {{true, 1}}},
      {"lone_cr_at_end_completed", "one\r", {"two"}, "one\r\ntwo\r\n", {{true, 1}}},
      {"mixed_takes_last_line_end", "one\r\ntwo\n", {"three"}, "one\r\ntwo\nthree\n", {{true, 2}}},
      {"mixed_takes_last_line_end_crlf", "one\ntwo\r\n", {"three"}, "one\ntwo\r\nthree\r\n", {{true, 2}}},
      {"empty_file", "", {"first"}, "first\n", {{true, 0}}},
      {"missing_file_created", std::nullopt, {"first"}, "first\n", {{true, 0}}},
      {"duplicate_left_alone", "One  Two\r\nthree\r\n", {"one_two"}, "One  Two\r\nthree\r\n", {{false, 0}}},
      {"duplicate_last_line_without_end", "a\nb", {"B"}, "a\nb", {{false, 1}}},
      {"several_some_held", "a\nb\n", {"c", "A", "d"}, "a\nb\nc\nd\n", {{true, 2}, {false, 0}, {true, 3}}},
      {"same_twice_among_new", "a\n", {"x y", "X  Y"}, "a\nx y\n", {{true, 1}, {false, 1}}},
      // Keys that share their first eight bytes are still told apart, and a
      // key that begins only after many bytes the key leaves out is found.
      {"same_first_eight_key_bytes", "Tagline one\nTAGLINE  TWO\n", {"tagline two", "Tagline three"},
       "Tagline one\nTAGLINE  TWO\nTagline three\n", {{false, 1}, {true, 2}}},
      {"key_after_long_blank_start", "a\n \t__\r\xc2\x85  Far\r  _Lead\r\n", {"far lead"},
       "a\n \t__\r\xc2\x85  Far\r  _Lead\r\n", {{false, 1}}},
      {"empty_lines_count", "\n\na\n", {"b"}, "\n\na\nb\n", {{true, 3}}},
      // The text ends at a Ctrl-Z: the new line goes in front of it, and
      // what follows it stays as it was.
      {"before_ctrl_z", "a\n\x1agarbage", {"b"}, "a\nb\n\x1agarbage", {{true, 1}}},
      {"ctrl_z_mid_line", "a\nhalf\x1arest\n", {"b"}, "a\nhalf\nb\n\x1arest\n", {{true, 2}}},
      {"behind_ctrl_z_is_no_duplicate", "a\n\x1a" "b\n", {"b"}, "a\nb\n\x1a" "b\n", {{true, 1}}},
      {"nul_inside_line_kept", std::string("a\0b\n", 4), {"c"}, std::string("a\0b\nc\n", 6), {{true, 1}}},
      // A stray CR after the last line end is no line: nothing is removed,
      // the new line follows it in the line end of the last line.
      {"after_stray_cr", "a\n\r", {"b"}, "a\n\rb\n", {{true, 1}}},
      {"after_stray_cr_crlf", "a\r\n\r", {"b", "c"}, "a\r\n\rb\r\nc\r\n", {{true, 1}, {true, 2}}},
      {"after_stray_crs", "a\n\r\r", {"b"}, "a\n\r\rb\n", {{true, 1}}},
      {"stray_cr_alone", "\r", {"b"}, "\rb\n", {{true, 0}}},
      {"stray_cr_before_ctrl_z", "a\n\r\x1arest", {"b"}, "a\n\rb\n\x1arest", {{true, 1}}},
      {"stray_cr_held", "a\n\r", {"A"}, "a\n\r", {{false, 0}}},
      // A lone "%" would end a record: it goes in after a blank.
      {"percent_tagline_in_lines", "a\n", {"%", "%"}, "a\n %\n", {{true, 1}, {false, 1}}},
      // Files of records: each new tagline a record with its "%" line, in
      // the file's line end; a last record without one is ended first.
      {"records_appended", "a\n%\nb\n%\n", {"c"}, "a\n%\nb\n%\nc\n%\n", {{true, 2}}},
      {"records_open_last_ended_first", "a\r\n%\r\nb\r\nc", {"d"}, "a\r\n%\r\nb\r\nc\r\n%\r\nd\r\n%\r\n",
       {{true, 2}}},
      {"records_open_after_stray_cr", "a\n%\nb\n\r", {"c"}, "a\n%\nb\n\r\n%\nc\n%\n", {{true, 2}}},
      {"records_after_stray_cr", "a\n%\n\r", {"c"}, "a\n%\n\rc\n%\n", {{true, 1}}},
      {"records_duplicates_by_joined_text", "one\n  two\n%\nthree\n", {"ONE two", "one", "Three", "one"},
       "one\n  two\n%\nthree\n%\none\n%\n", {{false, 0}, {true, 2}, {false, 1}, {false, 2}}},
      {"records_without_text_not_counted", "%\n \t\n%\na\n%\n", {"a", "b"}, "%\n \t\n%\na\n%\nb\n%\n",
       {{false, 0}, {true, 1}}},
      {"records_charset_line_no_part", "\x01" "CHRS: LATIN-1 2\nx\n%\n", {"chrs: latin-1 2 x", "X"},
       "\x01" "CHRS: LATIN-1 2\nx\n%\nchrs: latin-1 2 x\n%\n", {{true, 1}, {false, 0}}},
      {"records_percent_tagline", "a\n%\n", {"%"}, "a\n%\n %\n%\n", {{true, 1}}},
      {"records_before_ctrl_z", "a\n%\nb\x1a%\nrest", {"c"}, "a\n%\nb\n%\nc\n%\n\x1a%\nrest", {{true, 2}}},
      // The "%" line comes after lines that were taken for taglines: they
      // count as the record they are.
      {"records_found_late", "a\nb\nc\n%\n", {"a", "A b  c"}, "a\nb\nc\n%\na\n%\n", {{true, 1}, {false, 0}}},
      // Held as a line, the tagline is new once the lines are one record.
      {"held_as_a_line_new_in_a_record", "a\nb\n%\n", {"a"}, "a\nb\n%\na\n%\n", {{true, 1}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.File("tags.txt");
    if (c.before) dir.Write("tags.txt", *c.before);
    EXPECT_EQ(AddTaglines(file, c.add), c.results);
    EXPECT_EQ(ReadFile(file), c.after);
    // Only the tagline file is there: no copy is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// However many taglines are new, the outcome is the same whether their
// keys are looked up in one batch or in many: duplicates of the file's
// lines, of earlier new ones in the same batch and in earlier batches.
TEST(AddSpooledTaglines, BatchesGiveTheSameResult) {
  const std::vector<std::string> add = {"x", "b", "y", "X", "a", "z", "Y  ", "new", "z", "b_"};
  const std::string after = "a\r\nB\r\nx\r\ny\r\nz\r\nnew\r\n";
  const std::vector<AddResult> results = {{true, 2},  {false, 1}, {true, 3}, {false, 2}, {false, 0},
                                          {true, 4},  {false, 3}, {true, 5}, {false, 4}, {false, 1}};
  for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, kAddBatchTaglines}) {
    SCOPED_TRACE(batch);
    ScratchDir dir;
    const std::string file = dir.Write("tags.txt", "a\r\nB\r\n");
    Spool spool;
    for (const std::string& t : add) spool.Append(t + "\n");
    std::vector<std::string> seen;
    std::vector<AddResult> got;
    const AddCounts counts = AddSpooledTaglines(file, spool, [&](std::string_view t, const AddResult& r) {
      seen.emplace_back(t);
      got.push_back(r);
    }, AfterChange::kRunGoesOn, batch);
    EXPECT_EQ(seen, add);
    EXPECT_EQ(got, results);
    EXPECT_EQ(counts.added, 4);
    EXPECT_EQ(counts.held, 6);
    EXPECT_EQ(ReadFile(file), after);
  }
}

// Batches of a few taglines or of one, long taglines among short ones, and
// duplicates that meet across batch ends: every batch size gives what one
// batch gives.
TEST(AddSpooledTaglines, BatchEndsChangeNothing) {
  const std::string long_a(700, 'a');
  std::vector<std::string> add;
  for (int i = 0; i < 40; ++i) {
    std::string word = "t ";
    word[1] = static_cast<char>('a' + i % 23);
    add.push_back(word);
    if (i % 7 == 0) {
      word = "T _";
      word[1] = static_cast<char>('A' + i % 5);
      add.push_back(i % 2 == 0 ? long_a : word);
    }
    if (i % 9 == 0) {
      word.assign(60 + static_cast<std::size_t>(i), 'k');
      word.back() = static_cast<char>('0' + i % 3);
      add.push_back(word);
    }
  }
  add.push_back(long_a + "  ");
  add.push_back("old  LINE");
  add.push_back("tA");
  // The same taglines as lines and as records.
  for (const std::string before : {"Old line\ntc\n", "Old\n line\n%\ntc\n"}) {
    SCOPED_TRACE(before);
    const auto run = [&](std::size_t batch) {
      ScratchDir dir;
      const std::string file = dir.Write("tags.txt", before);
      Spool spool;
      for (const std::string& t : add) spool.Append(t + "\n");
      std::vector<AddResult> got;
      const AddCounts counts = AddSpooledTaglines(file, spool, [&](std::string_view, const AddResult& r) {
        got.push_back(r);
      }, AfterChange::kRunGoesOn, batch);
      return std::make_tuple(got, counts.added, counts.held, ReadFile(file));
    };
    const auto one_batch = run(kAddBatchTaglines);
    EXPECT_EQ(std::get<1>(one_batch) + std::get<2>(one_batch), static_cast<std::int64_t>(add.size()));
    for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{30}}) {
      SCOPED_TRACE(batch);
      EXPECT_EQ(run(batch), one_batch);
    }
  }
}

// The keys of taglines far into a spool, and longer than one small read,
// are made again from it to tell taglines of the same hash apart: a
// tagline across the end of what the spool holds in memory, its duplicate
// later, and one the file holds.
TEST(AddSpooledTaglines, KeysFromFarInTheSpool) {
  ScratchDir dir;
  const std::string file = dir.Write("tags.txt", "Old line\n");
  const std::string long_one = std::string(1500, 'w') + " end";
  Spool spool;
  std::int64_t fillers = 0;
  for (; spool.Size() + 100 < kSpoolInMemory; ++fillers) spool.Append("filler " + std::to_string(fillers) + "\n");
  spool.Append(long_one + "\n");
  for (int i = 0; i < 20000; ++i) spool.Append("more " + std::to_string(i) + "\n");
  spool.Append(std::string(1500, 'W') + "  END\n");
  spool.Append("old  LINE\n");
  std::vector<AddResult> got;
  const AddCounts counts = AddSpooledTaglines(file, spool, [&](std::string_view, const AddResult& r) { got.push_back(r); });
  EXPECT_EQ(counts.added, fillers + 1 + 20000);
  EXPECT_EQ(counts.held, 2);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(fillers + 20003));
  EXPECT_EQ(got[static_cast<std::size_t>(fillers)], (AddResult{true, fillers + 1}));
  EXPECT_EQ(got[got.size() - 2], (AddResult{false, fillers + 1}));
  EXPECT_EQ(got.back(), (AddResult{false, 0}));
}

TEST(SpoolImportTaglines, Table) {
  const InputCase cases[] = {
      {"records_joined", "one\n  two  \n%\nthree\n", {"one two", "three"}},
      {"crlf_and_tabs", "\t\"Quote\"\r\n\t\t-- Someone\r\n%\r\nnext\r\n%\r\n", {"\"Quote\" -- Someone", "next"}},
      {"empty_line_joins_like_any", "a\n\n\nb\n%\n", {"a b"}},
      {"inner_blanks_kept", "a  b\t\tc\n", {"a  b  c"}},
      {"empty_records_skipped", "%\n%\n\n%\nx\n%\n%", {"x"}},
      {"last_record_without_percent", "a\n%\nb\nc", {"a", "b c"}},
      {"lines_without_percent", "a\n\nb\r\n  \n__\nc", {"a", "b", "c"}},
      {"percent_look_alikes", "%%\n % \n%x\n", {"%%", "%", "%x"}},
      {"percent_then_cr_then_text", "%\rx\n", {"% x"}},
      {"control_bytes", "a\x01" "b\x1b" "c\x7f" "d\x1a" "e\n", {"a b c d e"}},
      {"only_blanks", " \t\n\r\n", {}},
      {"empty", "", {}},
      // A tagline file's charset line is none, only as its first line.
      {"charset_line_left_out", "\x01" "CHRS: CP866 2\r\none\ntwo\n", {"one", "two"}},
      {"charset_line_before_records", "\x01" "chrs: koi8-r\na\nb\n%\nc\n%\n", {"a b", "c"}},
      {"charset_line_alone", "\x01" "CHRS: CP866 2", {}},
      {"charset_line_not_first", "a\n\x01" "CHRS: CP866 2\n", {"a", "CHRS: CP866 2"}},
      // A "%" line whose CR comes in the next read block ends a record all the same.
      {"percent_line_at_a_block_edge", std::string(65534, 'a') + "\n%\r\nb\nc\n", {std::string(65534, 'a'), "b c"}},
  };
  for (const InputCase& c : cases) {
    EXPECT_EQ(ReadThrough(c.input, SpoolImportTaglines), c.taglines) << c.name;
  }
  // Far more than the spools hold in memory, and a record longer than a read block.
  std::string big;
  std::vector<std::string> expected;
  for (int i = 0; big.size() < 3 * kSpoolInMemory; ++i) {
    big += "record " + std::to_string(i) + "\n%\n";
    expected.push_back("record " + std::to_string(i));
  }
  big += std::string(100000, 'y') + "\n" + std::string(100000, 'z') + "\n";
  expected.push_back(std::string(100000, 'y') + " " + std::string(100000, 'z'));
  EXPECT_TRUE(ReadThrough(big, SpoolImportTaglines) == expected);
}

// Taglines over kTaglineLimit, cleaned, are skipped and named by the line
// where they begin (the first with text, for a record), also when they run
// on over many read blocks; the lines after them are read as ever.
struct OverLimitCase {
  const char* name;
  std::string input;
  std::vector<std::string> taglines;
  std::vector<std::int64_t> skipped;
};

const std::string kAtLimit(kTaglineLimit, 'x');
const std::string kJustOver(kTaglineLimit + 1, 'y');
const std::string kHalf(kTaglineLimit / 2, 'h');

TEST(SpoolImportTaglines, OverTheLimit) {
  const OverLimitCase cases[] = {
      {"lines", "a\r\n" + kJustOver + "\r\n\r\n \x01" + kAtLimit + "\t \x1b\nb", {"a", kAtLimit, "b"}, {2}},
      {"line_of_many_blocks", std::string(3 * kTaglineLimit, 'z') + "\nafter\n", {"after"}, {1}},
      {"blanks_within_count", "a" + std::string(kTaglineLimit - 1, ' ') + "b\nc\n", {"c"}, {1}},
      {"record_joined_over", "%\n\n" + kHalf + "\n" + kHalf + "\n%\n" + kHalf + "\n" + kHalf.substr(1) + "\n%\n",
       {kHalf + " " + kHalf.substr(1)}, {3}},
      {"record_with_a_line_over", "one\n%\n\nx\n" + kJustOver + "\nz\n%\ntwo\n", {"one", "two"}, {4}},
      // Lines of many read blocks: blanks at their ends do not count, those
      // within do, and blanks before a "%" keep it from ending a record.
      {"blanks_before_the_text", std::string(3 * kTaglineLimit, ' ') + "x\n", {"x"}, {}},
      {"blanks_after_the_text", "word" + std::string(3 * kTaglineLimit, '\t') + "\nnext\n", {"word", "next"}, {}},
      {"many_blanks_then_text", "word" + std::string(3 * kTaglineLimit, ' ') + "more\nnext\n", {"next"}, {1}},
      {"blanks_then_percent", std::string(3 * kTaglineLimit, ' ') + "%\r\na\n", {"%", "a"}, {}},
  };
  for (const OverLimitCase& c : cases) {
    std::vector<std::int64_t> skipped;
    EXPECT_TRUE(ReadThrough(c.input, SpoolImportTaglines, &skipped) == c.taglines) << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
  }
}

TEST(SpoolMessageTaglines, OverTheLimit) {
  const OverLimitCase cases[] = {
      {"at_limit_and_over", "Hi\n... " + kAtLimit + "\n\n> ... " + kJustOver + "\n> ... more\n... ok\n",
       {kAtLimit, "ok"}, {4}},
      {"joined_over", "... " + kHalf + "\n... " + kHalf + "\n", {}, {1}},
      {"blanks_at_the_ends_do_not_count", "... \x01 " + kAtLimit + std::string(1000, ' ') + "\n", {kAtLimit}, {}},
      {"line_of_many_blocks", "... " + std::string(3 * kTaglineLimit, 'z') + "\n\n... after\n", {"after"}, {1}},
      // Blanks at the ends beyond what is held go as the cleaning drops
      // them; within a tagline they count.
      {"blanks_before_the_text", "... " + std::string(3 * kTaglineLimit, ' ') + "\n...  \t\n... word\n", {"word"}, {}},
      {"blanks_after_the_text", "... word" + std::string(3 * kTaglineLimit, ' ') + "\n... \t\n\n... w\n... " +
                                    std::string(3 * kTaglineLimit, '\t') + "\n", {"word", "w"}, {}},
      {"many_blanks_then_text", "... word" + std::string(3 * kTaglineLimit, ' ') + "\n... more\n", {}, {1}},
      {"blanks_within_held", "... word" + std::string(200000, ' ') + "\n... \tmore\n",
       {"word" + std::string(200000, ' ') + " \tmore"}, {}},
      {"blanks_within_just_fit", "... " + kHalf + std::string(kTaglineLimit - kHalf.size() - 2, '\t') + "\n... b\n",
       {kHalf + std::string(kTaglineLimit - kHalf.size() - 2, '\t') + " b"}, {}},
      {"blanks_within_just_over", "... " + kHalf + std::string(kTaglineLimit - kHalf.size() - 1, ' ') + "\n... b\n",
       {}, {1}},
      {"blanks_within_past_the_hold", "... " + kHalf + std::string(kTaglineLimit, ' ') + "\n... b\n", {}, {1}},
  };
  for (const OverLimitCase& c : cases) {
    std::vector<std::int64_t> skipped;
    EXPECT_TRUE(ReadThrough(c.input, SpoolMessageTaglines, &skipped) == c.taglines) << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
    EXPECT_TRUE(TaglinesInMessage(c.input) == c.taglines) << c.name;
  }
}

// A NUL byte in the first kBinaryCheckBytes makes the input no text; one
// later is a control byte like any other.
TEST(SpoolImportTaglines, BinaryInputRefused) {
  const std::string text(kBinaryCheckBytes - 1, 'a');
  for (const std::string& input : {"\0"s, "fortune\n\0"s, text + '\0', "%\n" + text.substr(2) + '\0'}) {
    SCOPED_TRACE(input.size());
    try {
      ReadThrough(input, SpoolImportTaglines);
      ADD_FAILURE() << "not refused";
    } catch (const platform::Fatal& fatal) {
      EXPECT_TRUE(fatal.text.ends_with("/input.txt: a binary file, not imported\n")) << fatal.text;
    }
  }
  EXPECT_TRUE(ReadThrough(text + "\n\0b\n"s, SpoolImportTaglines) == (std::vector<std::string>{text, "b"}));
}

// Read as a stream, a message gives what it gives in memory, also where
// lines are longer than a read block; a line still undecided after a long
// run of blanks is none.
TEST(SpoolMessageTaglines, LongLines) {
  const std::string tagline(150000, 't');
  const std::string cases[] = {
      "Hi\n... " + tagline + "\n--- Ed\n",
      std::string(200000, 'x') + "\n... after a long line\n",
      " AB> ... " + tagline + "\n AB> ... " + tagline + "\r\n",
      "... cut here\x1a... not read\n",
      std::string(1000, ' ') + "AB> ... behind blanks\n",
  };
  for (const std::string& message : cases) {
    EXPECT_TRUE(ReadThrough(message, SpoolMessageTaglines) == TaglinesInMessage(message)) << message.substr(0, 40);
  }
  EXPECT_EQ(ReadThrough(std::string(kMessageHeadLimit + 1, ' ') + "AB> ... far\n", SpoolMessageTaglines),
            std::vector<std::string>{});
}

TEST(Printable, ControlBytesEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"del\x7f lf\n cr\r", "del\\x7f lf\\x0a cr\\x0d"},
      {"\xc3\xa4 high bytes \x80\xff", "\xc3\xa4 high bytes \x80\xff"},
      // C1 controls in UTF-8 (U+0080-U+009F), wherever they stand: each of
      // their bytes; the first and last of them, and their neighbours
      // U+007F's DEL and U+00A0, which is no control.
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\xc2\\x80|\\xc2\\x9f|\xc2\xa0"},
      {"\xff\xc2\x9d" "0;t\xc2\x9c", "\xff\\xc2\\x9d0;t\\xc2\\x9c"},
      {"\xc2", "\xc2"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(platform::Printable(in), out);
    // What it shows is left as it is by a second pass.
    EXPECT_EQ(platform::Printable(out), out);
  }
}

TEST(DeleteTagline, Table) {
  struct Case {
    const char* name;
    std::string before;
    std::int64_t line;
    std::string expected;
    bool deleted;
    std::string after;
  };
  const Case cases[] = {
      {"first", "a\nb\nc\n", 0, "a", true, "b\nc\n"},
      {"middle_crlf", "a\r\nb\r\nc\r\n", 1, "b", true, "a\r\nc\r\n"},
      {"last_without_end", "a\nb\nc", 2, "c", true, "a\nb\n"},
      {"only_line", "a\n", 0, "a", true, ""},
      {"empty_line", "a\n\nb\n", 1, "", true, "a\nb\n"},
      {"shown_up_to_nul", std::string("a\nb\0x\nc\n", 8), 1, "b", true, "a\nc\n"},
      {"ctrl_z_rest_kept", "a\nb\n\x1a" "c\n", 1, "b", true, "a\n\x1a" "c\n"},
      {"text_differs", "a\nb\n", 1, "B", false, "a\nb\n"},
      {"no_such_line", "a\nb\n", 2, "", false, "a\nb\n"},
      {"behind_ctrl_z_is_no_line", "a\n\x1a" "b\n", 1, "b", false, "a\n\x1a" "b\n"},
      {"negative", "a\n", -1, "a", false, "a\n"},
      {"charset_line_is_none", "\x01" "CHRS: CP437 2\na\n", 0, "\x01" "CHRS: CP437 2", false,
       "\x01" "CHRS: CP437 2\na\n"},
      // Records: tagline k counts those with text; each goes with its "%"
      // line, and a file of records stays one.
      {"record_with_its_end", "a\n%\nb\n c\n%\nd\n%\n", 1, "b c", true, "a\n%\nd\n%\n"},
      {"record_after_empty_ones", "%\r\n%\r\nx\r\n%\r\ny\r\n%\r\n", 1, "y", true, "%\r\n%\r\nx\r\n%\r\n"},
      {"record_last_without_end", "a\n%\nb", 1, "b", true, "a\n%\n"},
      {"record_last_end_goes_to_the_last_record", "a\n%\nb\nc", 0, "a", true, "b\nc\n%\n"},
      {"record_charset_line_stays", "\x01" "CHRS: CP437 2\r\na\r\n%\r\n", 0, "a", true, "\x01" "CHRS: CP437 2\r\n"},
      {"record_text_differs", "a\n b\n%\n", 0, "a  b", false, "a\n b\n%\n"},
      {"record_over_ctrl_z", "a\n%\nb\n%\n\x1arest", 1, "b", true, "a\n%\n\x1arest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.Write("tags.txt", c.before);
    EXPECT_EQ(DeleteTagline(file, c.line, c.expected), c.deleted);
    EXPECT_EQ(ReadFile(file), c.after);
  }
  ScratchDir dir;
  EXPECT_FALSE(DeleteTagline(dir.File("missing.txt"), 0, ""));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.txt")));
}

// Tidying gives the same file and counts whatever the batches' budget:
// duplicates of taglines in earlier batches, in the same one, and blank
// units between them, in a file of lines and in one of records.
TEST(TidyTaglines, BatchesGiveTheSameResult) {
  std::string lines;
  std::string records;
  std::string kept_lines;
  std::string kept_records;
  for (int i = 0; i < 60; ++i) {
    // Every third tagline is one from further up, spelt otherwise.
    const int n = i % 3 == 2 ? i / 2 : i;
    std::string t = "Tagline " + std::to_string(n) + (n % 4 == 0 ? std::string(50, 'x') : "");
    if (i % 3 == 2) t = " TAGLINE_" + t.substr(8);
    const bool fresh = i % 3 != 2 || (i / 2) % 3 == 2;
    lines += t + (i % 2 != 0 ? "\r\n" : "\n");
    records += "A\n" + t + "\r\n%\r\n";
    if (fresh) {
      kept_lines += t + (i % 2 != 0 ? "\r\n" : "\n");
      kept_records += "A\n" + t + "\r\n%\r\n";
    }
    if (i % 7 == 0) {
      lines += " \t\n";
      records += "  \n%\r\n";
    }
  }
  struct Case {
    std::string before;
    std::string after;
  };
  for (const Case& c : {Case{lines, kept_lines}, Case{records, kept_records}}) {
    for (const std::size_t batch : {std::size_t{1}, std::size_t{200}, std::size_t{2000}, kTidyBatchBytes}) {
      SCOPED_TRACE(batch);
      ScratchDir dir;
      const std::string file = dir.Write("tags.txt", c.before);
      const TidyCounts counts = TidyTaglines(file, AfterChange::kRunGoesOn, batch);
      EXPECT_EQ(counts.blanks, 9);
      EXPECT_EQ(counts.duplicates, 10);
      EXPECT_EQ(ReadFile(file), c.after);
    }
  }
}

// Each later duplicate is confirmed against the first unit that holds its
// key, read again: a line with its CR or NUL, a record with its lines
// joined and without its "%" line.
TEST(TidyTaglines, Table) {
  struct Case {
    const char* name;
    std::string before;
    std::int64_t duplicates;
    std::int64_t blanks;
    std::string after;
  };
  const Case cases[] = {
      {"lines_cr_and_nul", std::string("x\r\na\0b\n\nX\nA\0 B\n", 15), 2, 1, std::string("x\r\na\0b\n", 7)},
      {"records_joined", "a\r\n\r\n  b\r\n%\r\nA  B\r\n%\r\na\nb", 2, 0, "a\r\n\r\n  b\r\n%\r\n"},
      {"records_charset_line", "\x01" "CHRS: CP437 2\none\n%\n%\nONE\n%\ntwo\n%\n", 1, 1,
       "\x01" "CHRS: CP437 2\none\n%\ntwo\n%\n"},
      {"record_over_the_line_limit_kept", "@\n%\n@\n%\n", 0, 0, "@\n%\n@\n%\n"},
      {"empty", "", 0, 0, ""},
  };
  const std::string over(kTaglineLimit + 1, 'o');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string before = c.before;
    std::string after = c.after;
    for (std::string* text : {&before, &after}) {
      for (std::size_t at; (at = text->find('@')) != std::string::npos;) text->replace(at, 1, over);
    }
    const std::string file = dir.Write("tags.txt", before);
    const TidyCounts counts = TidyTaglines(file);
    EXPECT_EQ(counts.duplicates, c.duplicates);
    EXPECT_EQ(counts.blanks, c.blanks);
    EXPECT_TRUE(ReadFile(file) == after);
  }
}

// The text's two forms: the UTF-8 one for taglines that are valid UTF-8,
// the 8-bit one for the others; a form left empty matches nothing.
TEST(DeleteSameTaglines, EachTaglineInItsOwnCharset) {
  struct Case {
    const char* name;
    std::string before;
    std::string utf8;
    std::string eight_bit;
    std::int64_t deleted;
    std::string after;
  };
  const Case cases[] = {
      {"both_forms", "caf\xe9\nCAF\xc3\xa9\nCAF\xc3\x89\ncafe\n", "caf\xc3\xa9", "caf\xe9", 2, "CAF\xc3\x89\ncafe\n"},
      {"utf8_form_not_for_8_bit", "caf\xc3\xa9\n\xff caf\xc3\xa9\n", "caf\xc3\xa9", "", 1, "\xff caf\xc3\xa9\n"},
      {"8_bit_form_not_for_utf8", "caf\xc3\xa9\n", "x", "caf\xc3\xa9", 0, "caf\xc3\xa9\n"},
      {"by_the_rule", "a  b\nA_B\r\n b \n", "a b", "a b", 2, " b \n"},
      {"records", "a\n b\n%\nab\n%\na b", "A B", "A B", 2, "ab\n%\n"},
      {"none", "a\n", "b", "b", 0, "a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.Write("tags.txt", c.before);
    EXPECT_EQ(DeleteSameTaglines(file, c.utf8, c.eight_bit), c.deleted);
    EXPECT_EQ(ReadFile(file), c.after);
  }
}

// Files are read in blocks of a MiB: lines that straddle a block's end, and
// a line longer than a block, are found and removed like any other.
TEST(AddTaglines, LinesAcrossReadBlocks) {
  std::string before;
  std::vector<std::string> lines;
  for (int i = 0; before.size() < 3 * 1024 * 1024; ++i) {
    // 997 bytes a line with its CR LF: no block boundary falls on a line end.
    std::string line = "line " + std::to_string(i) + " ";
    line.append(995 - line.size(), static_cast<char>('a' + i % 26));
    lines.push_back(line);
    before += line + "\r\n";
  }
  const std::string huge(1536 * 1024, 'h');
  before += huge + "\r\n" + "tail";
  ScratchDir dir;
  const std::string file = dir.Write("tags.txt", before);
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  // Line 1051 begins before the first MiB ends and ends after it.
  const std::int64_t straddling = (1 << 20) / 997;
  ASSERT_LT(straddling * 997, 1 << 20);
  ASSERT_GT((straddling + 1) * 997, 1 << 20);
  const std::vector<AddResult> expected = {{false, straddling}, {false, n}, {false, n + 1}, {true, n + 2}};
  EXPECT_EQ(AddTaglines(file, {lines[static_cast<std::size_t>(straddling)], huge, "TAIL", "new"}), expected);
  EXPECT_TRUE(ReadFile(file) == before + "\r\nnew\r\n");

  EXPECT_TRUE(DeleteTagline(file, straddling, lines[static_cast<std::size_t>(straddling)]));
  EXPECT_TRUE(DeleteTagline(file, n - 1, huge));
  std::string after;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<std::int64_t>(i) != straddling) after += lines[i] + "\r\n";
  }
  EXPECT_TRUE(ReadFile(file) == after + "tail\r\nnew\r\n");
}

// The first "%" line comes after several read blocks of lines: the file is
// read again as records (the first, over the tagline limit, holds no
// tagline), and its bytes go into the copy once.
TEST(AddTaglines, RecordsFoundAfterTheFirstBlocks) {
  std::string before;
  for (int i = 0; before.size() < 2600 * 1024; ++i) before += "line " + std::to_string(i) + " of the first record\n";
  before += "%\nlast\r\n";
  ScratchDir dir;
  const std::string file = dir.Write("tags.txt", before);
  EXPECT_EQ(AddTaglines(file, {"last", "new"}), (std::vector<AddResult>{{false, 0}, {true, 1}}));
  EXPECT_TRUE(ReadFile(file) == before + "%\r\nnew\r\n%\r\n");
}

// The replaced file keeps what the old one had: permission bits, extended
// attributes, and a symbolic link stays a link to the changed file.
TEST(AddTaglines, KeepsModeAttributesAndLinks) {
  ScratchDir dir;
  const std::string file = dir.Write("tags.txt", "a\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const bool has_xattr = ::setxattr(file.c_str(), "user.zarpo", "kept", 4, 0) == 0;
  ASSERT_EQ(::symlink("tags.txt", dir.File("link.txt").c_str()), 0);

  EXPECT_TRUE(AddTaglines(dir.File("link.txt"), {"b"}).front().added);

  EXPECT_EQ(ReadFile(file), "a\nb\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (has_xattr) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.zarpo", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

TEST(AddTaglines, Failures) {
  ScratchDir dir;
  // A directory is no tagline file.
  std::filesystem::create_directory(dir.File("dir"));
  try {
    AddTaglines(dir.File("dir"), {"x"});
    ADD_FAILURE() << "a directory was taken";
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, dir.File("dir") + ": not a regular file\n");
  }
  // A missing directory: nothing is created.
  try {
    AddTaglines(dir.File("nodir/tags.txt"), {"x"});
    ADD_FAILURE() << "a file in a missing directory was made";
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, dir.File("nodir/tags.txt") + ": no entity\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("nodir")));
}

}  // namespace
}  // namespace zarpo::taglines
