// Wrapping the tagline and rewriting a message in memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/platform.h"
#include "test_support.h"

namespace zarpo::driver {
namespace {

const std::string kIdeas =
    "Ideas_are cheap; the trouble is that nobody ever agrees on which one of them to build first.\n";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHan = "\xe6\x97\xa5";                    // U+65E5, 2 columns
const std::string kHeart = "\xe2\x9d\xa4\xef\xb8\x8f";         // U+2764 U+FE0F, 2 columns
const std::string kFamily =                                   // man ZWJ woman ZWJ girl, 2 columns
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string kFlag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";  // two regional indicators, 2 columns

TEST(WrapTagline, Table) {
  struct Case {
    const char* name;
    std::string tagline;
    std::string wrapped;
  };
  const std::string w73 = std::string(36, 'a') + " " + std::string(36, 'b');  // 73 characters
  const std::string w74 = std::string(36, 'a') + " " + std::string(37, 'b');  // 74 characters
  const Case cases[] = {
      {"worked_example", kIdeas,
       "\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of"
       "\n... them to build first.\n"},
      {"73_and_line_end_fill_one_line", w73 + "\n", "\n... " + w73 + "\n"},
      {"74_and_line_end_break_at_last_blank", w74 + "\n",
       "\n... " + std::string(36, 'a') + "\n... " + std::string(37, 'b') + "\n"},
      {"underscore_binds_and_prints_as_blank", std::string(70, 'x') + "_yy zz\n",
       "\n... " + std::string(70, 'x') + " yy\n... zz\n"},
      {"blank_at_start_of_rest_gives_empty_segment", std::string(75, 'q') + "  " + std::string(74, 'r') + "\n",
       "\n... " + std::string(75, 'q') + "\n... \n... " + std::string(74, 'r') + "\n"},
      {"short_rest_keeps_its_leading_blank", std::string(75, 'q') + "  r\n",
       "\n... " + std::string(75, 'q') + "\n...  r\n"},
      {"break_at_position_75", std::string(75, 'q') + " r\n", "\n... " + std::string(75, 'q') + "\n... r\n"},
      {"no_blank_in_window_breaks_after", std::string(80, 'w') + " end\n",
       "\n... " + std::string(80, 'w') + "\n... end\n"},
      {"no_blank_at_all_written_whole", std::string(100, 'w') + "\n", "\n... " + std::string(100, 'w') + "\n"},
      {"utf8_never_split", std::string(37, 'a') + std::string(40, '\xc3') + " x\n",
       "\n... " + std::string(37, 'a') + std::string(40, '\xc3') + "\n... x\n"},
      {"missing_line_end_supplied", "short", "\n... short\n"},
      {"empty_tagline_gives_empty_line", "", "\n... \n"},
      {"blank_line_tagline", "\n", "\n... \n"},
      {"nul_ends_the_tagline", std::string("ab\0cd\n", 6), "\n... ab\n"},
      {"long_piece_of_253", std::string(100, 'a') + " " + std::string(152, 'b'),
       "\n... " + std::string(100, 'a') + "\n... " + std::string(152, 'b') + "\n"},
      // Valid UTF-8 counts characters, East Asian wide ones two columns.
      {"utf8_72_columns_fill_one_line", Repeat("\xc3\xa9", 60) + " " + std::string(10, 'a') + "\n",
       "\n... " + Repeat("\xc3\xa9", 60) + " " + std::string(10, 'a') + "\n"},
      {"utf8_75_columns_break", Repeat("\xc3\xa9", 70) + " end\n", "\n... " + Repeat("\xc3\xa9", 70) + "\n... end\n"},
      {"wide_74_columns_fill_one_line", Repeat("\xe6\x97\xa5", 30) + " " + std::string(12, 'a') + "\n",
       "\n... " + Repeat("\xe6\x97\xa5", 30) + " " + std::string(12, 'a') + "\n"},
      {"wide_75_columns_break", Repeat("\xe6\x97\xa5", 36) + " x\n", "\n... " + Repeat("\xe6\x97\xa5", 36) + "\n... x\n"},
      {"wide_break_after_column_75_never_inside", Repeat("\xe6\x97\xa5", 37) + " " + Repeat("\xe6\x97\xa5", 3) + "\n",
       "\n... " + Repeat("\xe6\x97\xa5", 37) + "\n... " + Repeat("\xe6\x97\xa5", 3) + "\n"},
      {"emoji_outside_the_basic_plane_are_wide", Repeat("\xf0\x9f\x98\x80", 30) + " " + std::string(14, 'n') + "\n",
       "\n... " + Repeat("\xf0\x9f\x98\x80", 30) + "\n... " + std::string(14, 'n') + "\n"},
      {"ideographs_outside_the_basic_plane_are_wide", Repeat("\xf0\xa0\x80\x8b", 37) + " z\n",
       "\n... " + Repeat("\xf0\xa0\x80\x8b", 37) + "\n... z\n"},
      // Where no blank is in reach, a line breaks beside a wide character.
      {"wide_without_blanks_break_beside_one", Repeat(kHan, 60) + "\n",
       "\n... " + Repeat(kHan, 37) + "\n... " + Repeat(kHan, 23) + "\n"},
      {"word_then_wide_breaks_before_the_last_wide_in_reach", std::string(70, 'a') + Repeat(kHan, 10) + "\n",
       "\n... " + std::string(70, 'a') + Repeat(kHan, 2) + "\n... " + Repeat(kHan, 8) + "\n"},
      {"wide_then_word_breaks_after_the_last_wide", Repeat(kHan, 30) + std::string(40, 'b') + "\n",
       "\n... " + Repeat(kHan, 30) + "\n... " + std::string(40, 'b') + "\n"},
      {"a_blank_in_reach_comes_first", Repeat(kHan, 2) + " " + Repeat(kHan, 40) + "\n",
       "\n... " + Repeat(kHan, 2) + "\n... " + Repeat(kHan, 37) + "\n... " + Repeat(kHan, 3) + "\n"},
      {"long_word_then_wide_breaks_before_it", std::string(80, 'w') + Repeat(kHan, 2) + "\n",
       "\n... " + std::string(80, 'w') + "\n... " + Repeat(kHan, 2) + "\n"},
      // A tab goes to the next multiple of 8 columns of the "... " line, and
      // is a blank to break at (dropped there, kept elsewhere).
      {"tab_counts_to_the_next_stop", "aaaa\t" + std::string(60, 'b') + " cc\n",
       "\n... aaaa\t" + std::string(60, 'b') + "\n... cc\n"},
      {"tab_at_the_start_takes_four_columns", "\t" + std::string(70, 'b') + " c\n",
       "\n... \t" + std::string(70, 'b') + "\n... c\n"},
      {"tab_is_a_blank_to_break_at", std::string(70, 'a') + "\tbbbbbbbbbb\n",
       "\n... " + std::string(70, 'a') + "\n... bbbbbbbbbb\n"},
      // Grapheme clusters count as the terminal shows them, and are never
      // split.
      {"vs16_heart_takes_two_columns", Repeat(kHeart, 36) + " x\n", "\n... " + Repeat(kHeart, 36) + "\n... x\n"},
      {"vs16_hearts_never_split", Repeat(kHeart, 40) + "\n",
       "\n... " + Repeat(kHeart, 37) + "\n... " + Repeat(kHeart, 3) + "\n"},
      {"zwj_sequence_is_one_wide_unit", Repeat(kFamily, 30) + " x\n", "\n... " + Repeat(kFamily, 30) + " x\n"},
      {"zwj_sequences_never_split", Repeat(kFamily, 40) + "\n",
       "\n... " + Repeat(kFamily, 37) + "\n... " + Repeat(kFamily, 3) + "\n"},
      {"flags_never_split", Repeat(kFlag, 40) + "\n", "\n... " + Repeat(kFlag, 37) + "\n... " + Repeat(kFlag, 3) + "\n"},
      {"combining_marks_take_no_column", Repeat("e\xcc\x81", 71) + " x\n", "\n... " + Repeat("e\xcc\x81", 71) + " x\n"},
      {"emoji_of_the_basic_plane_are_wide", Repeat("\xe2\x98\x95 \xe2\x9c\x85 \xe2\x9a\xa1 ", 8) + "end\n",
       "\n... " + Repeat("\xe2\x98\x95 \xe2\x9c\x85 \xe2\x9a\xa1 ", 7) + "\xe2\x98\x95 \xe2\x9c\x85 \xe2\x9a\xa1" +
           "\n... end\n"},
      // One invalid byte: the whole tagline counts bytes.
      {"invalid_utf8_counts_bytes", Repeat("\xc3\xa9", 60) + "\xff a\n",
       "\n... " + Repeat("\xc3\xa9", 60) + "\xff\n... a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapTagline(c.tagline), c.wrapped) << c.name;
}

using zarpo::testing::Crlf;

struct Outcome {
  std::string output;
  int choices = 0;
  int prompts = 0;
};

// The rewriting in a run's order: copy up to the insertion point, the
// prompt or the block (and TEARLINE at a tear line under /tear), the rest.
void RewriteInOrder(platform::TextReader& in, platform::TextWriter& out, RunOptions& options,
                    const std::string& tagline, const char* tearline, Outcome& o) {
  const InsertionPoint at = CopyToInsertionPoint(in, out, options, "MSG.TXT");
  if (at.stop == CopyStop::kTaglineLine) {
    options.handled = true;
    ++o.prompts;
  }
  const char* value = nullptr;
  if (!options.handled) {
    ++o.choices;
    WriteTaglineBlock(out, options, tagline);
    options.handled = true;
    if (at.stop == CopyStop::kTearLine && options.tear) value = tearline;
  }
  CopyRest(in, out, at, value, "MSG.TXT");
}

Outcome Rewrite(std::string_view message, RunOptions options, const std::string& tagline,
                const char* tearline = "Writer 2") {
  Outcome o;
  platform::TextReader in = platform::TextReader::FromMemory(message);
  auto out = platform::TextWriter::ToString(&o.output);
  RewriteInOrder(in, *out, options, tagline, tearline, o);
  EXPECT_TRUE(out->Finish());
  return o;
}

const char kMessage[] = "Hello all,\nthis is only a test.\n--- Editor 1.0\nOrigin line text.\n";
const char kBlock[] =
    "\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of\n... them to build first.\n";

TEST(RewriteMessage, WorkedExample) {
  Outcome plain = Rewrite(kMessage, {}, kIdeas);
  EXPECT_EQ(plain.output, std::string("Hello all,\nthis is only a test.\n") + kBlock +
                              "--- Editor 1.0\nOrigin line text.\n");
  EXPECT_EQ(plain.choices, 1);

  RunOptions all;
  all.timed = all.addblank = all.tear = true;
  Outcome full = Rewrite(kMessage, all, kIdeas);
  EXPECT_EQ(full.output, std::string("Hello all,\nthis is only a test.\n~~\n\n") + kBlock +
                             "--- Writer 2\nOrigin line text.\n");
  // The same message with CR LF line ends comes back with CR LF.
  Outcome dos = Rewrite(Crlf(kMessage), all, kIdeas);
  EXPECT_EQ(dos.output, Crlf(full.output));
}

TEST(RewriteMessage, WhereTheBlockGoes) {
  struct Case {
    const char* name;
    std::string message;
    bool tear;
    bool timed;
    std::string expected;  // "@" marks the block "\n... T\n"; LF line ends
    int prompts;
    bool crlf = false;  // the copy has CR LF line ends
  };
  const Case cases[] = {
      {"empty_message", "", false, false, "@", 0, true},
      {"bare_tear_line", "a\n---\nb\n", false, false, "a\n@---\nb\n", 0},
      {"bare_tear_line_replaced", "a\n---\nb\n", true, false, "a\n@--- Writer 2\nb\n", 0},
      {"tear_dash_x_is_not", "a\n---x\n", false, false, "a\n---x\n@", 0},
      {"four_hyphens_are_not", "a\n---- b\n", false, false, "a\n---- b\n@", 0},
      {"two_hyphens_are_not", "a\n-- b\n", false, false, "a\n-- b\n@", 0},
      {"tab_after_hyphens_is_not", "a\n---\tb\n", false, false, "a\n---\tb\n@", 0},
      {"two_tear_lines_first_only", "--- one\n--- two\n", true, false, "@--- Writer 2\n--- two\n", 0},
      {"last_line_bare_hyphens_without_end", "a\n---", false, false, "a\n---@", 0},
      {"last_line_bare_hyphens_timed", "a\n---", false, true, "a\n---~~\n@", 0},
      {"no_final_line_end", "a\nb", false, false, "a\nb@", 0},
      {"tear_without_tear_line_adds_none", "a\n", true, false, "a\n@", 0},
      {"tagline_then_tear_unchanged", "a\n... mine\n--- x\n", true, false, "a\n... mine\n--- x\n", 1},
      {"tagline_no_tear_unchanged", "... mine\nb\n", false, false, "... mine\nb\n", 1},
      {"tagline_after_tear_unnoticed", "--- x\n... old\n", false, false, "@--- x\n... old\n", 0},
      {"three_dots_alone_is_not_a_tagline", "...\n--- x\n", false, false, "...\n@--- x\n", 0},
      {"crlf_message", "a\r\n--- x\r\n", false, false, "a\n@--- x\n", 0, true},
      {"no_line_end_at_all", "a", true, false, "a@", 0, true},
      // The first line end decides; stray CRs are dropped as before.
      {"crlf_first_then_lf", "a\r\nb\n--- x\n", true, false, "a\nb\n@--- Writer 2\n", 0, true},
      {"lf_first_then_crlf", "a\nb\r\n--- x\r\n", true, false, "a\nb\n@--- Writer 2\n", 0},
      {"cr_run_before_first_lf", "a\r\r\nb\n", false, false, "a\nb\n@", 0, true},
      {"lf_tagline_message_with_stray_cr", "a\n... m\rine\n", false, false, "a\n... mine\n", 1},
      // Long lines are copied whole; only the start of a line counts.
      {"dashes_inside_long_line_are_text", std::string(249, 'L') + "--- x\n", true, false,
       std::string(249, 'L') + "--- x\n@", 0},
      {"dots_inside_long_line_are_text", std::string(249, 'L') + "... x\n--- y\n", true, false,
       std::string(249, 'L') + "... x\n@--- Writer 2\n", 0},
      {"long_tear_line_replaced_whole", "a\n--- " + std::string(9000, 'e') + "\nb\n", true, false,
       "a\n@--- Writer 2\nb\n", 0},
      {"long_tear_line_kept_whole", "a\n--- " + std::string(9000, 'e') + "\nb\n", false, false,
       "a\n@--- " + std::string(9000, 'e') + "\nb\n", 0},
      {"long_tagline_line_detected", "... " + std::string(10000, 'x') + "\n--- y\n", true, false,
       "... " + std::string(10000, 'x') + "\n--- y\n", 1},
      {"dashes_after_a_long_line", std::string(70000, 'a') + "\n--- x\n", false, false,
       std::string(70000, 'a') + "\n@--- x\n", 0},
      {"dashes_at_a_piece_boundary_are_text", std::string(4096, 'p') + "--- x\n", true, false,
       std::string(4096, 'p') + "--- x\n@", 0},
      {"nul_and_high_bytes_copied", std::string("a\0\xff\n--- x\n", 9), false, false,
       std::string("a\0\xff\n@--- x\n", 10), 0},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.tear = c.tear;
    o.timed = c.timed;
    std::string expected = c.expected;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, "\n... T\n");
    const Outcome got = Rewrite(c.message, o, "T\n");
    EXPECT_EQ(got.output, c.crlf ? Crlf(expected) : expected) << c.name;
    EXPECT_EQ(got.prompts, c.prompts) << c.name;
    EXPECT_EQ(got.choices, c.prompts == 0 ? 1 : 0) << c.name;
  }
}

TEST(RewriteMessage, TearWithoutTearlineKeepsTheTearLine) {
  RunOptions o;
  o.tear = true;
  EXPECT_EQ(Rewrite("--- Editor\n", o, "T\n", nullptr).output, "\n... T\n--- Editor\n");
}

TEST(RewriteMessage, TearlineIsTextNotAFormat) {
  RunOptions o;
  o.tear = true;
  const std::string value = "%s%n%d " + std::string(400, 'v');
  EXPECT_EQ(Rewrite("---\n", o, "T\n", value.c_str()).output, "\n... T\n--- " + value + "\n");
  EXPECT_EQ(Rewrite("---\r\n", o, "T\n", value.c_str()).output, Crlf("\n... T\n--- " + value + "\n"));
}

TEST(RewriteMessage, ReadErrorIsNotTheEnd) {
  platform::TextReader in;
  ASSERT_TRUE(in.Open("/proc/self/mem"));
  std::string sink;
  auto out = platform::TextWriter::ToString(&sink);
  RunOptions o;
  Outcome counts;
  try {
    RewriteInOrder(in, *out, o, "T\n", nullptr, counts);
    FAIL() << "a read error must not pass for the end of the message";
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, "MSG.TXT: Input/output error\n");
  }
}

}  // namespace
}  // namespace zarpo::driver
