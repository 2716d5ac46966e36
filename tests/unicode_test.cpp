// Grapheme clusters, their widths and the column count of a tagline's text,
// as libutf8proc gives them.
#include <string>

#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace zarpo::platform {
namespace {

// Checks whole-text widths, where a cluster counts once however many code points it joins, and a
// tab's width depends on the columns before it.
TEST(TaglineColumns, ClustersTabsAndBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t columns;
  };
  // The stops are offset by the 4-column prefix: ten letters reach column 10, the tab moves to 12,
  // k makes 13, the next tab moves to 20, and lm ends at 22. A hex escape takes in all hex digits
  // after it, so a row needing such a letter there must split the literal.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"line_end_counts_one", "abc\n", 4},
      {"underscore_counts_one", "a_b", 3},
      // Tab stops every 8 columns of the "... " line: text columns 4, 12, 20.
      {"tab_at_start", "\t", 4},
      {"tab_after_three", "abc\t", 4},
      {"tab_at_a_stop", "abcd\t", 12},
      {"two_tabs", "\t\t", 12},
      {"tab_after_ten_then_more", "abcdefghij\tk\tlm", 22},
      {"coffee", "\xe2\x98\x95", 2},
      {"rocket", "\xf0\x9f\x9a\x80", 2},
      {"check_mark", "\xe2\x9c\x85", 2},
      {"high_voltage", "\xe2\x9a\xa1", 2},
      {"heart_text_form", "\xe2\x9d\xa4", 1},
      {"heart_with_vs16", "\xe2\x9d\xa4\xef\xb8\x8f", 2},
      {"zwj_family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
      {"flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2},
      {"two_flags", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 4},
      {"skin_tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
      {"combining_acute", "e\xcc\x81", 1},
      {"lone_combining_mark", "\xcc\x81", 0},
      {"cjk", "\xe4\xb8\xad\xe6\x96\x87", 4},
      {"wide_then_tab", "\xe4\xb8\xad\t", 4},
      {"c1_control_shows_one_cell", "\xc2\x85", 1},
      {"c0_control_shows_one_cell", "\x01", 1},
      // Not UTF-8: one column a byte, tabs all the same.
      {"eight_bit", "Caf\xe9", 4},
      {"eight_bit_tab", "\xe9\t", 4},
      {"eight_bit_cut_sequence", "\xe4\xb8", 2},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(TaglineColumns(c.text), c.columns) << c.name;
}

TEST(ClusterEnd, KeepsWhatBelongsTogether) {
  struct Case {
    const char* name;
    std::u32string chars;
    // Counted in code points, not bytes or columns.
    std::size_t first_cluster;  // its length in characters
  };
  // Each row has text after its first cluster, so running too far fails as well as stopping early:
  // four regional indicators must give 2, not 4.
  const Case cases[] = {
      {"plain", U"ab", 1},
      {"combining_marks", U"a\u0301\u0323b", 3},
      {"vs16", U"\u2764\uFE0Fx", 2},
      {"zwj_sequence", U"\U0001F468\u200D\U0001F469\u200D\U0001F467x", 5},
      {"flag_pairs", U"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},
      {"hangul_jamo", U"\u1100\u1161\u11A8\u1100", 3},
      {"line_end_alone", U"\n\u0301", 1},
  };
  // Starting at 0 makes the end index equal the cluster's length.
  for (const Case& c : cases) EXPECT_EQ(ClusterEnd(c.chars, 0), c.first_cluster) << c.name;
}

}  // namespace
}  // namespace zarpo::platform
