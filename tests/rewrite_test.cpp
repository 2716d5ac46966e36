// Wrapping the tagline and rewriting a message in memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"
#include "taglines/tagline_file_edit.h"
#include "test_support.h"

namespace zarpo::driver {
namespace {

// Checks two steps of adding a tagline to a message: breaking it into "... " lines, and placing
// those lines in the text. The WrapTagline table compares whole wrapped strings. Most rewriting
// tests pass a message in memory to Rewrite, which sets up the reader, the writer and the counters
// and calls RewriteInOrder. That helper runs CopyToInsertionPoint, WriteTaglineBlock and CopyRest
// in this order, and the InsertionPoint from the first call steers the other two. The read error
// test calls RewriteInOrder itself, because its input is an opened file. Outcome carries the text
// and the counts back for comparison.
const std::string kIdeas =
    "Ideas_are cheap; the trouble is that nobody ever agrees on which one of them to build first.\n";

// Repeats a whole byte sequence, which the count constructor of std::string cannot do: it repeats
// a single char, and the characters used here take several bytes. A count of zero or less gives an
// empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Bytes, characters and columns all differ here: 37 copies are 111 bytes, 37 characters and 74
// columns, so a row built from it shows which of the three was counted.
const std::string kHan = "\xe6\x97\xa5";                    // U+65E5, 2 columns
// The second code point asks for the emoji form of the first, and the pair counts as one unit. 36
// copies are 72 columns, so " x" no longer fits; at one column a heart, the line would be 38
// columns and stay whole.
const std::string kHeart = "\xe2\x9d\xa4\xef\xb8\x8f";         // U+2764 U+FE0F, 2 columns
// Five code points in 18 bytes. Counted person by person, a copy would take 6 columns and 30
// copies 180; as one unit they take 60 and fit on one line with " x".
const std::string kFamily =                                   // man ZWJ woman ZWJ girl, 2 columns
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
// Copies in a row are an unbroken run of regional indicators, so pairs have to be counted from the
// start of the run. A break after an odd number of them would tear one flag and pair the rest
// wrongly.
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
      {"break_at_position_75", std::string(75, 'q') + " r\n", "\n... " + std::string(75, 'q') + "\n... r\n"},
      // The whole run of blanks at a break goes, wherever the break falls:
      // no line ends in a blank, none begins with one, none is bare.
      {"double_blank_inside_the_line", std::string(60, 'a') + "  " + std::string(20, 'b') + "\n",
       "\n... " + std::string(60, 'a') + "\n... " + std::string(20, 'b') + "\n"},
      {"double_blank_at_74_and_75", std::string(74, 'a') + "  " + std::string(10, 'b') + "\n",
       "\n... " + std::string(74, 'a') + "\n... " + std::string(10, 'b') + "\n"},
      {"double_blank_across_position_75", std::string(75, 'q') + "  " + std::string(74, 'r') + "\n",
       "\n... " + std::string(75, 'q') + "\n... " + std::string(74, 'r') + "\n"},
      {"double_blank_across_position_75_short_rest", std::string(75, 'q') + "  r\n",
       "\n... " + std::string(75, 'q') + "\n... r\n"},
      {"double_blank_after_a_long_word", std::string(80, 'w') + "   end\n",
       "\n... " + std::string(80, 'w') + "\n... end\n"},
      {"double_blank_between_sentences", Repeat("Erik Troan.  ", 6) + "end\n",
       "\n... " + Repeat("Erik Troan.  ", 5) + "Erik" + "\n... Troan.  end\n"},
      {"blank_and_tab_at_the_break", std::string(70, 'a') + " \t" + std::string(10, 'b') + "\n",
       "\n... " + std::string(70, 'a') + "\n... " + std::string(10, 'b') + "\n"},
      {"tab_then_blank_past_75_at_the_break", std::string(70, 'a') + "\t " + std::string(10, 'b') + "\n",
       "\n... " + std::string(70, 'a') + "\n... " + std::string(10, 'b') + "\n"},
      // Blanks at the end never end a line nor make one of their own.
      {"trailing_blanks_of_a_short_tagline", "short  \t \n", "\n... short\n"},
      {"trailing_blanks_past_75", std::string(76, 'a') + "    \n", "\n... " + std::string(76, 'a') + "\n"},
      {"trailing_tab_past_75", std::string(76, 'a') + "\t\n", "\n... " + std::string(76, 'a') + "\n"},
      {"trailing_blanks_do_not_count_to_75", std::string(36, 'a') + " " + std::string(36, 'b') + "  \n",
       "\n... " + std::string(36, 'a') + " " + std::string(36, 'b') + "\n"},
      {"trailing_blanks_without_line_end", std::string(80, 'w') + " x  ",
       "\n... " + std::string(80, 'w') + "\n... x\n"},
      // Blanks before the text are no place to break: a line holds text.
      {"leading_blanks_are_kept_and_no_break", "  " + std::string(80, 'w') + " end\n",
       "\n...   " + std::string(80, 'w') + "\n... end\n"},
      // An underscore is printed as a blank but is text: its blank stays,
      // at either side of a break.
      {"underscore_after_the_break_keeps_its_blank", std::string(72, 'a') + "  _" + std::string(10, 'b') + "\n",
       "\n... " + std::string(72, 'a') + "\n...  " + std::string(10, 'b') + "\n"},
      {"underscore_before_the_break_keeps_its_blank", std::string(72, 'a') + "_  " + std::string(10, 'b') + "\n",
       "\n... " + std::string(72, 'a') + " \n... " + std::string(10, 'b') + "\n"},
      {"no_blank_in_window_breaks_after", std::string(80, 'w') + " end\n",
       "\n... " + std::string(80, 'w') + "\n... end\n"},
      {"no_blank_at_all_written_whole", std::string(100, 'w') + "\n", "\n... " + std::string(100, 'w') + "\n"},
      {"utf8_never_split", std::string(37, 'a') + std::string(40, '\xc3') + " x\n",
       "\n... " + std::string(37, 'a') + std::string(40, '\xc3') + "\n... x\n"},
      {"missing_line_end_supplied", "short", "\n... short\n"},
      // Nothing to show gives no line at all.
      {"empty_tagline_gives_nothing", "", ""},
      {"blank_line_tagline_gives_nothing", "\n", ""},
      {"blanks_and_tabs_alone_give_nothing", " \t  \n", ""},
      {"blanks_before_a_nul_give_nothing", std::string("  \0text\n", 8), ""},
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
      {"wide_filling_75_columns_keeps_a_character_for_the_last_line", Repeat(kHan, 37) + "\n",
       "\n... " + Repeat(kHan, 36) + "\n... " + kHan + "\n"},
      {"word_then_wide_breaks_before_the_last_wide_in_reach", std::string(70, 'a') + Repeat(kHan, 10) + "\n",
       "\n... " + std::string(70, 'a') + Repeat(kHan, 2) + "\n... " + Repeat(kHan, 8) + "\n"},
      {"wide_then_word_breaks_after_the_last_wide", Repeat(kHan, 30) + std::string(40, 'b') + "\n",
       "\n... " + Repeat(kHan, 30) + "\n... " + std::string(40, 'b') + "\n"},
      {"a_blank_in_reach_comes_first", Repeat(kHan, 2) + " " + Repeat(kHan, 40) + "\n",
       "\n... " + Repeat(kHan, 2) + "\n... " + Repeat(kHan, 37) + "\n... " + Repeat(kHan, 3) + "\n"},
      {"long_word_then_wide_breaks_before_it", std::string(80, 'w') + Repeat(kHan, 2) + "\n",
       "\n... " + std::string(80, 'w') + "\n... " + Repeat(kHan, 2) + "\n"},
      {"double_blank_between_wide_runs", Repeat(kHan, 30) + "  " + Repeat(kHan, 10) + "\n",
       "\n... " + Repeat(kHan, 30) + "\n... " + Repeat(kHan, 10) + "\n"},
      {"leading_blanks_then_wide_break_beside_one", "  " + Repeat(kHan, 40) + "\n",
       "\n...   " + Repeat(kHan, 36) + "\n... " + Repeat(kHan, 4) + "\n"},
      {"leading_blank_then_one_wide_no_bare_line", " " + Repeat(kHan, 1) + std::string(80, 'w') + "\n",
       "\n...  " + kHan + "\n... " + std::string(80, 'w') + "\n"},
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
  std::string old;  // the old block's tagline (OldTagline)
};

// The rewriting in a run's order: copy up to the insertion point, the
// block unless a tagline line came first (and TEARLINE at a tear line under
// /tear), the rest.
void RewriteInOrder(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                    const std::string& tagline, const char* tearline, Outcome& o) {
  const InsertionPoint at = CopyToInsertionPoint(in, out, options, "MSG.TXT");
  const char* value = nullptr;
  if (at.stop == CopyStop::kTaglineLine) {
    ++o.prompts;
  } else {
    ++o.choices;
    o.old = OldTagline(in, at, "MSG.TXT");
    WriteTaglineBlock(out, at, options, tagline);
    if (at.stop == CopyStop::kTearLine && options.tear) value = tearline;
  }
  CopyRest(in, out, at, value, "MSG.TXT");
}

// Takes the options by value, so the handled flag set during the run stays in this copy and a test
// can pass the same options again, as WorkedExample does with its CR LF message.
Outcome Rewrite(std::string_view message, RunOptions options, const std::string& tagline,
                const char* tearline = "Writer 2") {
  // Declared before the writer, which gets a pointer to its output string, so the string outlives
  // the writer.
  Outcome o;
  platform::TextReader in = platform::TextReader::FromMemory(message);
  auto out = platform::TextWriter::ToString(&o.output);
  RewriteInOrder(in, *out, options, tagline, tearline, o);
  // Finishing comes before the result is handed back, and a failure here fails the test even if
  // the text compares equal.
  EXPECT_TRUE(out->Finish());
  return o;
}

const char kMessage[] = "Hello all,\nthis is only a test.\n--- Editor 1.0\nOrigin line text.\n";
// The wrapped form of kIdeas. The first line is 71 columns wide; " them" would make it 76, so the
// break falls before that word.
const char kBlock[] =
    "\n... Ideas are cheap; the trouble is that nobody ever agrees on which one of\n... them to build first.\n";

TEST(RewriteMessage, WorkedExample) {
  Outcome plain = Rewrite(kMessage, {}, kIdeas);
  // The block goes between the second line and the tear line, which stays as it is without /tear.
  EXPECT_EQ(plain.output, std::string("Hello all,\nthis is only a test.\n") + kBlock +
                              "--- Editor 1.0\nOrigin line text.\n");
  EXPECT_EQ(plain.choices, 1);

  RunOptions all;
  // /timed adds the "~~" line and addblank the empty line after it. The block's own leading LF
  // follows, so two empty lines stand between "~~" and the tagline.
  all.timed = all.addblank = all.tear = true;
  Outcome full = Rewrite(kMessage, all, kIdeas);
  EXPECT_EQ(full.output, std::string("Hello all,\nthis is only a test.\n~~\n\n") + kBlock +
                             "--- Writer 2\nOrigin line text.\n");
  // The same message with CR LF line ends comes back with CR LF.
  Outcome dos = Rewrite(Crlf(kMessage), all, kIdeas);
  // Comparing with the converted output of the LF run also checks the added lines: "~~", the block
  // and the new tear line have to end in CR LF too.
  EXPECT_EQ(dos.output, Crlf(full.output));
}

// The options of a case's letters: t /tear, m /timed, b /addblank, s
// /beforesig.
RunOptions OptionsOf(std::string_view letters) {
  RunOptions o;
  o.tear = letters.find('t') != std::string_view::npos;
  o.timed = letters.find('m') != std::string_view::npos;
  o.addblank = letters.find('b') != std::string_view::npos;
  o.beforesig = letters.find('s') != std::string_view::npos;
  return o;
}

// A case's expected text with its "@" as the block of the tagline "T"
// ("\n... T\n"), its "#" as the same with CR LF.
std::string WithBlockOfT(std::string expected) {
  if (const std::size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, "\n... T\n");
  if (const std::size_t at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, "\r\n... T\r\n");
  return expected;
}

TEST(RewriteMessage, WhereTheBlockGoesByteForByte) {
  struct Case {
    const char* name;
    std::string message;
    const char* options;   // t: /tear, m: /timed, s: /beforesig
    std::string expected;  // "@" is the block "\n... T\n", "#" the same with CR LF
    int prompts = 0;
  };
  const std::string z = "\x1a";
  const Case cases[] = {
      {"empty_message", "", "", "@"},
      {"bare_tear_line", "a\n---\nb\n", "", "a\n@---\nb\n"},
      {"bare_tear_line_replaced", "a\n---\nb\n", "t", "a\n@--- Writer 2\nb\n"},
      {"tear_dash_x_is_not", "a\n---x\n", "", "a\n---x\n@"},
      {"four_hyphens_are_not", "a\n---- b\n", "", "a\n---- b\n@"},
      {"two_hyphens_are_not", "a\n-- b\n", "", "a\n-- b\n@"},
      {"tab_after_hyphens_is_not", "a\n---\tb\n", "", "a\n---\tb\n@"},
      {"two_tear_lines_first_only", "--- one\n--- two\n", "t", "@--- Writer 2\n--- two\n"},
      // The end of the text ends a tear line too, and its line end is none.
      {"tear_line_at_the_end", "Body\n---", "", "Body\n@---"},
      {"tear_line_at_the_end_replaced", "Body\n--- x", "t", "Body\n@--- Writer 2"},
      {"tear_line_before_ctrl_z", "Body\n---" + z + "rest\n", "t", "Body\n@--- Writer 2" + z + "rest\n"},
      {"tear_line_keeps_its_crlf", "a\n--- x\r\nb\n", "t", "a\n@--- Writer 2\r\nb\n"},
      {"tear_line_keeps_its_lf", "a\r\n--- x\nb\r\n", "t", "a\r\n#--- Writer 2\nb\r\n"},
      {"tear_line_trailing_cr_at_end_replaced", "a\n--- x\r", "t", "a\n@--- Writer 2"},
      {"cr_inside_tear_line_start", "-\r-- x\nz\n", "t", "@--- Writer 2\nz\n"},
      {"cr_before_tear_line", "a\n\r--- x\n", "", "a\n@\r--- x\n"},
      // A last line without a line end gets one before the block.
      {"no_final_line_end", "a\nb", "", "a\nb\n@"},
      {"no_final_line_end_timed", "a\nb", "m", "a\nb\n~~\n@"},
      {"no_final_line_end_crlf", "a\r\nb", "", "a\r\nb\r\n#"},
      {"no_line_end_at_all_gets_lf", "one line", "t", "one line\n@"},
      {"stray_cr_after_last_line_is_no_line", "a\n\r", "", "a\n\r@"},
      {"tear_without_tear_line_adds_none", "a\n", "t", "a\n@"},
      // Ctrl-Z ends the text: the block goes in front of it, all after it stays.
      {"ctrl_z_keeps_what_follows", "before\n" + z + "after\n--- Ed\n * Origin: x\n", "t",
       "before\n@" + z + "after\n--- Ed\n * Origin: x\n"},
      {"ctrl_z_in_a_line", "ab" + z + "\n--- x\n", "", "ab\n@" + z + "\n--- x\n"},
      {"line_end_after_ctrl_z_does_not_count", "ab" + z + "\r\n", "", "ab\n@" + z + "\r\n"},
      {"tagline_after_ctrl_z_does_not_count", "a\n" + z + "... t\n", "", "a\n@" + z + "... t\n"},
      // Lone CRs, NULs and each line's own line end are kept.
      {"lone_cr_kept", "a\rb\n--- x\n", "", "a\rb\n@--- x\n"},
      {"progress_line_kept", "Progress 10%\rProgress 20%\n", "", "Progress 10%\rProgress 20%\n@"},
      {"mixed_line_ends_kept_crlf_first", "a\r\nb\n--- x\n", "t", "a\r\nb\n#--- Writer 2\n"},
      {"mixed_line_ends_kept_lf_first", "a\nb\r\n--- x\r\n", "t", "a\nb\r\n@--- Writer 2\r\n"},
      {"cr_run_before_first_lf_is_crlf", "a\r\r\nb\n", "", "a\r\r\nb\n#"},
      {"nul_and_high_bytes_copied", std::string("a\0\xff\n--- x\n", 9), "", std::string("a\0\xff\n@--- x\n", 10)},
      // The tagline test, and a message that is left as it is.
      {"tagline_then_tear_unchanged", "a\n... mine\n--- x\n", "t", "a\n... mine\n--- x\n", 1},
      {"tagline_no_tear_unchanged", "... mine\nb", "", "... mine\nb", 1},
      {"tagline_with_stray_cr_unchanged", "a\n.\r.. m\rine\n", "", "a\n.\r.. m\rine\n", 1},
      {"tagline_after_tear_unnoticed", "--- x\n... old\n", "", "@--- x\n... old\n"},
      {"three_dots_alone_is_not_a_tagline", "...\n--- x\n", "", "...\n@--- x\n"},
      // The signature separator under /beforesig.
      {"signature_takes_the_block", "a\n-- \nAnn\n", "s", "a\n@-- \nAnn\n"},
      {"signature_crlf", "a\r\n-- \r\nAnn\r\n", "s", "a\r\n#-- \r\nAnn\r\n"},
      {"signature_never_replaced", "a\n-- \nAnn\n--- x\n", "st", "a\n@-- \nAnn\n--- x\n"},
      {"tear_line_before_signature_wins", "a\n--- x\n-- \nAnn\n", "st", "a\n@--- Writer 2\n-- \nAnn\n"},
      {"signature_at_the_end", "a\n-- ", "s", "a\n@-- "},
      {"signature_ends_the_tagline_test", "a\n-- \n... Ann\n", "s", "a\n@-- \n... Ann\n"},
      {"signature_needs_its_blank", "a\n--\nAnn\n", "s", "a\n--\nAnn\n@"},
      {"signature_is_the_whole_line", "a\n-- Ann\n", "s", "a\n-- Ann\n@"},
      {"signature_without_option_is_text", "a\n-- \nAnn\n", "", "a\n-- \nAnn\n@"},
      // Long lines are copied whole; only the start of a line counts.
      {"dashes_inside_long_line_are_text", std::string(249, 'L') + "--- x\n", "t", std::string(249, 'L') + "--- x\n@"},
      {"long_tear_line_replaced_whole", "a\n--- " + std::string(300000, 'e') + "\nb\n", "t",
       "a\n@--- Writer 2\nb\n"},
      {"long_tear_line_kept_whole", "a\n--- " + std::string(9000, 'e') + "\nb\n", "",
       "a\n@--- " + std::string(9000, 'e') + "\nb\n"},
      {"dashes_after_a_long_line", std::string(300000, 'a') + "\n--- x\n", "", std::string(300000, 'a') + "\n@--- x\n"},
      // A line's first characters after more CRs than a read block holds.
      {"tear_line_after_a_long_cr_run", "a\n--" + std::string(300000, '\r') + "- x\n", "",
       "a\n@--" + std::string(300000, '\r') + "- x\n"},
      {"crlf_across_read_blocks", std::string(131071, 'b') + "\r\nx\n", "", std::string(131071, 'b') + "\r\nx\n#"},
      {"first_line_end_after_a_long_line", std::string(300000, 'a') + "\r\n", "", std::string(300000, 'a') + "\r\n#"},
  };
  for (const Case& c : cases) {
    const Outcome got = Rewrite(c.message, OptionsOf(c.options), "T\n");
    EXPECT_EQ(got.output, WithBlockOfT(c.expected)) << c.name;
    EXPECT_EQ(got.prompts, c.prompts) << c.name;
    EXPECT_EQ(got.choices, c.prompts == 0 ? 1 : 0) << c.name;
  }
}

// Under /again the block in front of the insertion point, with what a block
// writes above its tagline, gives way to the new one; its tagline is read
// back joined. Tagline lines anywhere else leave the message as it is.
TEST(RewriteMessage, AgainReplacesTheBlockInFrontOfTheInsertionPoint) {
  struct Case {
    const char* name;
    std::string message;
    const char* options;   // t: /tear, m: /timed, b: /addblank, s: /beforesig
    std::string expected;  // "@" is the block "\n... T\n", "#" the same with CR LF
    std::string old;       // the old tagline as read back, as the duplicate rule sees it
    int prompts = 0;
  };
  const std::string z = "\x1a";
  // Short lines up to offset 131071, a read block's last byte.
  const std::string to_block_end = Repeat("ab\n", 43689) + "abc\n";
  const Case cases[] = {
      {"before_the_tear_line", "a\n\n... old\n--- x\n", "", "a\n@--- x\n", "old"},
      {"at_the_end", "a\n\n... old\n", "", "a\n@", "old"},
      {"at_the_end_without_line_end", "a\n\n... old", "", "a\n@", "old"},
      {"first_in_the_message", "\n... old\n--- x\n", "", "@--- x\n", "old"},
      {"without_its_empty_line", "... old", "", "@", "old"},
      {"wrapped_by_hand", "a\n... one_\n...   two\n--- x\n", "", "a\n@--- x\n", "one_ two"},
      {"crlf", "a\r\n\r\n... old\r\n--- x\r\n", "", "a\r\n#--- x\r\n", "old"},
      {"empty_line_of_cr_lf_in_lf", "a\n\r\n... old\n", "", "a\n@", "old"},
      {"stray_cr_after_it_stays", "a\n\n... old\n\r", "", "a\n@\r", "old"},
      {"addblank_first_in_the_message", "\n\n... old\n", "b", "\n@", "old"},
      {"before_ctrl_z", "a\n\n... old\n" + z + "tail\n", "", "a\n@" + z + "tail\n", "old"},
      {"tear_line_replaced", "a\n\n... old\n--- x\n", "t", "a\n@--- Writer 2\n", "old"},
      {"signature", "a\n\n... old\n-- \nAnn\n", "s", "a\n@-- \nAnn\n", "old"},
      {"a_block_of_blanks", "a\n\n... \n--- x\n", "", "a\n@--- x\n", ""},
      // The "~~" line and /addblank's empty line.
      {"timed_goes", "a\n~~\n\n... old\n", "", "a\n@", "old"},
      {"timed_again", "a\n~~\n\n... old\n", "m", "a\n~~\n@", "old"},
      {"timed_addblank_go", "a\n~~\n\n\n... old\n", "", "a\n@", "old"},
      {"addblank_again", "a\n\n\n... old\n", "b", "a\n\n@", "old"},
      {"own_empty_line_stays", "a\n\n\n... old\n", "", "a\n\n@", "old"},
      {"three_empty_lines_one_stays", "a\n\n\n\n... old\n", "mb", "a\n\n~~\n\n@", "old"},
      {"timed_line_without_empty_line_stays", "a\n~~\n... old\n", "", "a\n~~\n@", "old"},
      {"text_before_timed_mark_stays", "a\nx~~\n\n... old\n", "", "a\nx~~\n@", "old"},
      // Across read blocks: the empty line at the end of one, the tagline
      // line in the next; a tagline line of many pieces.
      {"empty_line_ends_a_read_block", to_block_end + "\n... old\n--- x\n", "", to_block_end + "@--- x\n", "old"},
      {"long_tagline_line", "a\n\n... " + std::string(300000, 'o') + "\n--- x\n", "", "a\n@--- x\n",
       std::string(300000, 'o')},
      // No tagline: a plain run; tagline lines elsewhere: left as they are.
      {"no_tagline", "a\n--- x\n", "", "a\n@--- x\n", ""},
      {"tagline_after_the_tear_line", "--- x\n... old\n", "", "@--- x\n... old\n", ""},
      {"text_after_the_tagline", "a\n... old\nb\n--- x\n", "t", "a\n... old\nb\n--- x\n", "", 1},
      {"empty_line_after_the_tagline", "... old\n\n--- x\n", "", "... old\n\n--- x\n", "", 1},
      {"unended_text_after_the_tagline", "... old\nb", "", "... old\nb", "", 1},
      {"dots_line_after_the_tagline", "... old\n.x\n", "", "... old\n.x\n", "", 1},
  };
  for (const Case& c : cases) {
    RunOptions o = OptionsOf(c.options);
    o.again = true;
    const Outcome got = Rewrite(c.message, o, "T\n");
    EXPECT_EQ(got.output, WithBlockOfT(c.expected)) << c.name;
    EXPECT_EQ(taglines::TaglineKey(got.old), taglines::TaglineKey(c.old)) << c.name;
    EXPECT_EQ(got.prompts, c.prompts) << c.name;
  }
}

// A tagline of blanks alone (the picker lists blank lines) has nothing to
// show: the message stays as it was, without even the line end an unended
// last line would get, while /tear still replaces the tear line.
TEST(RewriteMessage, BlankTaglineWritesNoBlock) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"empty_message", "", ""},
      {"before_tear_line", "a\n--- x\nb\n", "a\n--- Writer 2\nb\n"},
      {"unended_last_line", "a\nb", "a\nb"},
      {"crlf", "a\r\n--- x\r\n", "a\r\n--- Writer 2\r\n"},
  };
  RunOptions all;
  all.timed = all.addblank = all.tear = true;
  for (const Case& c : cases) {
    for (const std::string tagline : {"", "\n", " \t \n", "  "}) {
      const Outcome got = Rewrite(c.message, all, tagline);
      EXPECT_EQ(got.output, c.expected) << c.name;
      EXPECT_EQ(got.choices, 1) << c.name;
    }
  }
}

TEST(RewriteMessage, TearWithoutTearlineKeepsTheTearLine) {
  RunOptions o;
  o.tear = true;
  // The explicit nullptr overrides the default "Writer 2", so /tear is on but has nothing to put
  // in. The tear line is the first line, so the output begins with the block.
  EXPECT_EQ(Rewrite("--- Editor\n", o, "T\n", nullptr).output, "\n... T\n--- Editor\n");
}

TEST(RewriteMessage, TearlineIsTextNotAFormat) {
  RunOptions o;
  o.tear = true;
  // Used as a printf format, this would read arguments that do not exist, and %n would write
  // through one. The 400 letters bring it to 407 characters, so a short fixed buffer would show as
  // a cut line.
  const std::string value = "%s%n%d " + std::string(400, 'v');
  EXPECT_EQ(Rewrite("---\n", o, "T\n", value.c_str()).output, "\n... T\n--- " + value + "\n");
  // The same with CR LF: the text still goes in unchanged, and both the block and the new tear
  // line take the CR LF.
  EXPECT_EQ(Rewrite("---\r\n", o, "T\n", value.c_str()).output, Crlf("\n... T\n--- " + value + "\n"));
}

TEST(RewriteMessage, ReadErrorIsNotTheEnd) {
  platform::TextReader in;
  // On Linux this file opens normally, but reading from its start fails, since nothing is mapped
  // at address 0. That gives an error in the middle of copying rather than at opening.
  ASSERT_TRUE(in.Open("/proc/self/mem"));
  std::string sink;
  auto out = platform::TextWriter::ToString(&sink);
  RunOptions o;
  Outcome counts;
  try {
    RewriteInOrder(in, *out, o, "T\n", nullptr, counts);
    // Reached only if no exception came, that is, if the failed read was taken for the end of the
    // text.
    FAIL() << "a read error must not pass for the end of the message";
  } catch (const platform::Fatal& f) {
    // The text names the message as given to the copy calls, not the path opened above, followed
    // by the system's wording for EIO and a line end.
    EXPECT_EQ(f.text, "MSG.TXT: Input/output error\n");
  }
}

}  // namespace
}  // namespace zarpo::driver
