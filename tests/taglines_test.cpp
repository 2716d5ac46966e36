// Configuration lookup, counting and reading tagline files, and the random
// choice.
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/records.h"
#include "taglines/recent.h"
#include "test_support.h"

namespace zarpo::taglines {
namespace {

using testing::ScratchDir;

// Checks the road from a program path to a drawn tagline: where ZARPO.INI is looked for, how its
// text splits into key and file pairs, which pair an areatag gets, and how one tagline is picked
// from that file. Most tests are tables run through one loop, with the case name or input added to
// the failure message. The draw tests run a row over many fixed seeds and collect what comes up in
// a set or map, so a row states both what may be drawn and what must be. Failures arrive as
// platform::Fatal, whose whole text is compared.
TEST(BuildConfigPath, UnixPaths) {
  // Just the part after the last '/' is replaced. A backslash is an ordinary byte, so
  // /home/a\b/zarpo keeps its directory /home/a\b/. Without a slash, the empty name included, the
  // result is the bare ZARPO.INI.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/zarpo", "/usr/local/bin/ZARPO.INI"},
      {"/zarpo", "/ZARPO.INI"},
      {"./zarpo", "./ZARPO.INI"},
      {"zarpo", "ZARPO.INI"},
      {"/home/a\\b/zarpo", "/home/a\\b/ZARPO.INI"},
      {"C:zarpo", "ZARPO.INI"},  // a file name with a colon, not a drive
      {"", "ZARPO.INI"},
  };
  for (const auto& [program, config] : cases) EXPECT_EQ(BuildConfigPath(program), config) << program;
}

// The key must be a prefix of the areatag, so "Comp" fits "COMPUTERS" but not the shorter "COM".
// The word default, in either case, fits any areatag, even an empty one, but has to be the whole
// key: "defaultx" is an ordinary prefix and does not fit "y".
TEST(KeyMatches, PrefixIgnoringAsciiCaseAndDefault) {
  struct Case {
    const char* key;
    const char* areatag;
    bool match;
  };
  // "a[" against "A{" guards the case folding: '[' is 0x5B and '{' is 0x7B, apart by the same 0x20
  // as a capital and its small letter. Folding by that bit without checking for a letter would
  // make them match.
  const Case cases[] = {
      {"Comp", "COMP", true},       {"Comp", "comp.os", true},   {"Comp", "COMPUTERS", true},
      {"Comp", "COM", false},       {"DEFAULT", "anything", true}, {"DEFAULT", "", true},
      {"default", "x", true},       {"comp", "", false},          {"net", "NETMAIL", true},
      {"\xe4rea", "\xc4REA", false},  // letters above 127 compare exactly
      {"\xe4rea", "\xe4REA.x", true}, {"a[", "A{", false},        {"defaultx", "y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyMatches(c.key, c.areatag), c.match) << c.key << " / " << c.areatag;
}

TEST(ScanConfig, PairsAndLastMatchWins) {
  struct Case {
    const char* name;
    std::string config;
    const char* areatag;
    bool matched;
    // nullptr stands for the 300-byte name of the long_tokens_used_in_full row.
    const char* file;
  };
  // Where a byte stands decides what it means. '#' or ';' opens a comment just as the first
  // non-blank of a line, and a quote counts just at the start of a token. '=' spoils a line when
  // it is in a key or is a token by itself, yet a=b.txt is a good file name. A form feed is
  // skipped before a token but does not end one, hence "d.txt\f". Literals such as "\x1a" "comp"
  // are split because a hex escape would otherwise swallow the following 'c' as another digit.
  const Case cases[] = {
      {"later_specific_wins", "default tags.txt\ncomp comp.txt\n", "COMP.LANG.C", true, "comp.txt"},
      {"later_default_wins", "comp comp.txt\ndefault tags.txt\n", "COMP.LANG.C", true, "tags.txt"},
      {"shorter_later_key_wins", "comp.lang c.txt\ncomp comp.txt\n", "comp.lang.c", true, "comp.txt"},
      {"entry_over_two_lines", "comp\ncomp.txt\n", "comp", true, "comp.txt"},
      {"two_entries_on_odd_lines", "a a.txt b\nb.txt\n", "b", true, "b.txt"},
      {"semicolon_line_is_a_comment", ";x skip.txt\ndefault d.txt\n", "", true, "d.txt"},
      {"comment_never_matches", ";x skip.txt\n#y skip.txt\n", ";xy", false, ""},
      {"indented_comment", "default d.txt\n \t# default no.txt\n", "x", true, "d.txt"},
      {"comment_between_key_and_file", "comp\n# the file:\ncomp.txt\n", "comp", true, "comp.txt"},
      {"comment_of_crlf_lines", "# a\r\ndefault d.txt\r\n;b no.txt\r\n", "x", true, "d.txt"},
      {"comment_without_line_end", "default d.txt\n# default no.txt", "x", true, "d.txt"},
      {"hash_after_a_token_is_a_token", "default #d.txt\n", "x", true, "#d.txt"},
      {"hash_key_after_a_pair_on_its_line", "default d.txt #k k.txt\n", "#k", true, "k.txt"},
      {"crlf_and_ctrl_z", "default d.txt\r\ncomp c.txt\r\n\x1a" "comp after.txt\r\n", "comp", true, "c.txt"},
      {"tabs_vt_ff_skipped", "\t\v\fdefault\t\td.txt \n", "x", true, "d.txt"},
      {"form_feed_ends_no_token", "default d.txt\f\n", "x", true, "d.txt\f"},
      {"no_final_line_end", "default d.txt", "x", true, "d.txt"},
      {"lone_last_key_ignored", "default d.txt\ncomp", "comp", true, "d.txt"},
      {"lone_only_key", "default", "x", false, ""},
      {"empty_file", "", "x", false, ""},
      {"white_space_only", " \n\t\n", "x", false, ""},
      {"no_fitting_key", "comp c.txt\nnet n.txt\n", "fido", false, ""},
      {"empty_areatag_only_default", "comp c.txt\n", "", false, ""},
      {"long_tokens_used_in_full", "default " + std::string(300, 'f') + "\n", "x", true, nullptr},
      {"byte_order_mark_skipped", "\xEF\xBB\xBF" "comp c.txt\n", "comp", true, "c.txt"},
      {"byte_order_mark_of_crlf_file", "\xEF\xBB\xBF" "comp c.txt\r\n", "comp", true, "c.txt"},
      {"byte_order_mark_only_at_start", "default d.txt\n\xEF\xBB\xBF" "comp c.txt\n", "comp", true, "d.txt"},
      {"byte_order_mark_cut_short_is_text", "\xEF\xBB" "comp c.txt\n", "\xEF\xBB" "comp", true, "c.txt"},
      {"quoted_file_with_blanks", "comp \"My Tags/comp.txt\"\n", "comp", true, "My Tags/comp.txt"},
      {"quoted_key_and_tab", "\"co mp\" \"a\tb.txt\"\n", "co mp.x", true, "a\tb.txt"},
      {"quote_inside_a_token_is_a_byte", "comp a\"b.txt\n", "comp", true, "a\"b.txt"},
      {"closing_quote_ends_the_token", "\"comp\"c.txt\n", "comp", true, "c.txt"},
      {"quoted_file_on_next_line", "comp\n\"My Tags.txt\"\n", "comp", true, "My Tags.txt"},
      {"equals_line_left_out_whole", "default d.txt\ncomp = c.txt\n", "comp", true, "d.txt"},
      {"equals_line_shifts_no_pair", "default = x.txt\ncomp c.txt\n", "comp", true, "c.txt"},
      {"equals_inside_a_file_name_is_a_byte", "comp a=b.txt\n", "comp", true, "a=b.txt"},
      {"equals_in_a_key_left_out", "default d.txt\ncomp=c.txt\ncomp=e.txt\n", "comp", true, "d.txt"},
      {"equals_in_a_file_name_on_next_line", "comp\n=c.txt\n", "comp", true, "=c.txt"},
      {"section_line_left_out", "[areas]\ncomp c.txt\n", "comp", true, "c.txt"},
      {"section_with_blanks_left_out", " [ my areas ] \ncomp c.txt\n", "comp", true, "c.txt"},
      {"bracket_key_is_a_key", "[comp c.txt\n", "[comp", true, "c.txt"},
      {"open_quote_line_left_out", "default d.txt\ncomp \"My Tags.txt\ndefault e.txt\n", "comp", true, "e.txt"},
      {"empty_quotes_left_out", "default d.txt\ncomp \"\"\n", "comp", true, "d.txt"},
  };
  for (const Case& c : cases) {
    const ConfigResult r = ScanConfig(c.config, c.areatag);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    // A row without a match expects an empty file, so this check also shows that nothing is left
    // over from pairs that did not fit.
    EXPECT_EQ(r.file, c.file != nullptr ? std::string(c.file) : std::string(300, 'f')) << c.name;
  }
}

// A key without a file after it, at the end: its line, counted as the
// lines of the file (CR LF, comments and pairs over two lines included).
TEST(ScanConfig, LoneLastKeyAndItsLine) {
  struct Case {
    const char* name;
    std::string config;
    const char* key;  // "": none
    // 0 goes with an empty key; lines themselves are counted from 1.
    std::uint64_t line;
  };
  const Case cases[] = {
      {"pairs_only", "default d.txt\ncomp\nc.txt\n", "", 0},
      {"lone_on_last_line", "default d.txt\ncomp\n", "comp", 2},
      {"lone_after_pair_on_its_line", "default d.txt net\n", "net", 1},
      {"lone_before_comment_and_blank_lines", "a\r\n\r\n# x y\r\n a.txt\r\n\n c\n# z\n", "c", 6},
      {"only_token", "default", "default", 1},
      {"lone_without_line_end", "a a.txt\n\nb", "b", 3},
  };
  for (const Case& c : cases) {
    // The areatag fits few of these keys, which must not matter: a lone key is told whether or not
    // it would have matched.
    const ConfigResult r = ScanConfig(c.config, "x");
    EXPECT_EQ(r.lone_key, c.key) << c.name;
    EXPECT_EQ(r.lone_key_line, c.line) << c.name;
  }
}

// Every entry in file order, as the pairing makes them: over lines, several
// on a line, quoted, and none from a line that is no entry.
TEST(ScanConfig, ListsEveryEntry) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // A waiting key outlives a line that is left out: in "a\n[x]\na.txt\n" the section line vanishes
  // and a still pairs with a.txt. Keys keep their case and files their leading "~/", so the list
  // holds the text as written, before any home directory is put in.
  const Case cases[] = {
      {"one_a_line", "default d.txt\r\nComp c.txt\n", {{"default", "d.txt"}, {"Comp", "c.txt"}}},
      {"over_lines_and_several_on_one", "a a.txt b\nb.txt\n", {{"a", "a.txt"}, {"b", "b.txt"}}},
      {"quoted_with_blanks", "\"my area\" \"~/my file.txt\"\n", {{"my area", "~/my file.txt"}}},
      {"comments_and_bad_lines_left_out", "# a b\n[x]\nk=v w\nc c.txt\n", {{"c", "c.txt"}}},
      {"key_waiting_over_a_bad_line", "a\n[x]\na.txt\n", {{"a", "a.txt"}}},
      {"lone_last_key_is_no_entry", "a a.txt\nb\n", {{"a", "a.txt"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    // The third argument asks for the list. Entries are listed whether or not they fit the
    // areatag; "none" fits just the default key here.
    const ConfigResult r = ScanConfig(c.config, "none", true);
    std::vector<std::pair<std::string, std::string>> entries;
    // Copied into pairs so that the two vectors can be compared with one == and printed when they
    // differ.
    for (const ConfigEntry& e : r.entries) entries.emplace_back(e.key, e.file);
    EXPECT_EQ(entries, c.entries) << c.name;
  }
  // Without the third argument the list stays empty, even though this entry matches.
  EXPECT_TRUE(ScanConfig("a a.txt\n", "a").entries.empty());
}

// A line that is no entry is left out whole and told with its number and
// text; the pairs around it stand as if it were not there, a key waiting
// from the line before included.
TEST(ScanConfig, LinesThatAreNoEntry) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::pair<std::uint64_t, std::string>> ignored;
    const char* file;
    const char* lone_key;
  };
  // A pair must not take effect before its whole line has been accepted: "comp c.txt net= n.txt"
  // fails at its third token, and the good pair before it is dropped too, so file is empty. The
  // text told is trimmed of blanks and the CR, and cut after 80 bytes with "..." added, as the
  // line of 201 bytes shows.
  const Case cases[] = {
      {"lone_equals", "default = tags.txt\ncomp c.txt\n", {{1, "default = tags.txt"}}, "c.txt", ""},
      {"section_blanks_trimmed", "\t[areas]  \r\ncomp c.txt\n", {{1, "[areas]"}}, "c.txt", ""},
      {"open_quote", "comp c.txt\n\ncomp \"My Tags.txt\n", {{3, "comp \"My Tags.txt"}}, "c.txt", ""},
      {"key_waits_over_the_line", "comp\n[x]\nc.txt\n", {{2, "[x]"}}, "c.txt", ""},
      {"several_in_order", "[a]\n=\ncomp c.txt\n=\n", {{1, "[a]"}, {2, "="}, {4, "="}}, "c.txt", ""},
      {"key_equals_file", "comp c.txt\ndefault=tags.txt\n", {{2, "default=tags.txt"}}, "c.txt", ""},
      {"key_with_equals_after_a_pair", "comp c.txt net= n.txt\n", {{1, "comp c.txt net= n.txt"}}, "", ""},
      {"lone_key_after_one", "comp c.txt net\n[x]\n", {{2, "[x]"}}, "c.txt", "net"},
      {"long_line_cut", std::string(200, '[') + "]\ncomp c.txt\n", {{1, std::string(80, '[') + "..."}}, "c.txt", ""},
  };
  for (const Case& c : cases) {
    // "comp" is the key of the pair that stands near the bad lines, so a wrong pairing around them
    // shows up in file.
    const ConfigResult r = ScanConfig(c.config, "comp");
    EXPECT_EQ(r.file, c.file) << c.name;
    EXPECT_EQ(r.lone_key, c.lone_key) << c.name;
    std::vector<std::pair<std::uint64_t, std::string>> ignored;
    for (const ConfigResult::Ignored& i : r.ignored) ignored.emplace_back(i.line, i.text);
    EXPECT_EQ(ignored, c.ignored) << c.name;
  }
}

// The scan holds one token at a time: a token as long as the limit is taken
// whole, also across the pieces the file is read in; one byte more stops
// the scan.
TEST(ScanConfig, TokenLengthLimit) {
  const std::string at_limit(kMaxConfigToken, 'f');
  // "net" is fitted by default but not by comp, so the result must be the token of exactly
  // kMaxConfigToken bytes. The line after it shows that the scan goes on normally.
  const ConfigResult whole = ScanConfig("default " + at_limit + "\ncomp c.txt\n", "net");
  EXPECT_TRUE(whole.matched);
  EXPECT_FALSE(whole.overlong);
  EXPECT_EQ(whole.file, at_limit);
  // 65533 blanks put "def" in the last three bytes of the first 64 KiB and "ault" after them. A
  // scan that lost the token's beginning at that border would find no default key and return an
  // empty file.
  const std::string straddling = std::string(64 * 1024 - 3, ' ') + "default straddles.txt\n";
  EXPECT_EQ(ScanConfig(straddling, "x").file, "straddles.txt");
  // A comment that runs on past a piece.
  const std::string long_comment = "default d.txt\n#" + std::string(100 * 1024, 'c') + " default no.txt\n";
  EXPECT_EQ(ScanConfig(long_comment, "x").file, "d.txt");
  // One byte too many in a file name, in a key, and in a token that the end of the text closes
  // instead of a blank.
  for (const std::string& config :
       {"default " + at_limit + "f\n", at_limit + "k d.txt\n", "default " + at_limit + "f"}) {
    EXPECT_TRUE(ScanConfig(config, "net").overlong);
  }
}

TEST(ListConfigPlaces, UserPlaceFromXdgOrHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* user;
  };
  // XDG counts just when it is an absolute path: unset, empty and "rel" alike fall back to HOME
  // with /.config added. With neither usable the user's place is an empty string, which means
  // there is none, rather than a path relative to the working directory.
  const Case cases[] = {
      {"/x", "/h", "/x/zarpo/ZARPO.INI"},      {nullptr, "/h", "/h/.config/zarpo/ZARPO.INI"},
      {"", "/h", "/h/.config/zarpo/ZARPO.INI"}, {"rel", "/h", "/h/.config/zarpo/ZARPO.INI"},
      {"/x", nullptr, "/x/zarpo/ZARPO.INI"},   {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    const ConfigPlaces p = ListConfigPlaces("/bin/ZARPO.INI", c.xdg, c.home, "/etc/zarpo");
    EXPECT_EQ(p.beside_program, "/bin/ZARPO.INI");
    // An unset variable is shown as "(unset)" so that a failing row can be told from one with an
    // empty value.
    EXPECT_EQ(p.user, c.user) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    EXPECT_EQ(p.system, "/etc/zarpo/ZARPO.INI");
  }
}

// The recent draws' place follows the same rule as the user's ZARPO.INI.
TEST(RecentStateDir, FromXdgOrHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* dir;
  };
  // The fallback under HOME is .local/state, not .config, and the result is a directory without a
  // closing slash. Empty again means that there is no place.
  const Case cases[] = {
      {"/x", "/h", "/x/zarpo"},   {nullptr, "/h", "/h/.local/state/zarpo"}, {"", "/h", "/h/.local/state/zarpo"},
      {"rel", "/h", "/h/.local/state/zarpo"}, {"/x", nullptr, "/x/zarpo"},  {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecentStateDir(c.xdg, c.home), c.dir) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// The ZARPO.INI at config, found beside the program, as a run reads it.
std::string FindBeside(const std::string& config, std::string_view areatag, const std::string& home,
                       std::string& warning) {
  // places.user is not filled in, so the search cannot reach a file of the person running the
  // tests. The message for a missing file accordingly says that HOME is not set, although home is
  // given; home serves to replace a leading "~/" in the file name found.
  ConfigPlaces places;
  places.home = home;
  places.beside_program = config;
  // A name the tests do not create, so the outcome depends on config alone.
  places.system = config + ".none";
  return FindTaglineFile(places, areatag, warning);
}

TEST(FindTaglineFile, FailuresEndTheRunWithOneLine) {
  ScratchDir dir;
  // File gives the path without creating anything; the same name is written further down for the
  // second failure.
  const std::string missing = dir.File("ZARPO.INI");
  std::string warning;
  try {
    FindBeside(missing, "comp", "/h", warning);
    // Reached just when nothing was thrown. Without it a call that returned normally would pass
    // unnoticed.
    FAIL();
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, missing + ": no entity\nneither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor " + missing +
                          ".none exists\n");
  }
  const std::string config = dir.Write("ZARPO.INI", "comp c.txt\n");
  try {
    FindBeside(config, "net", "/h", warning);
    FAIL();
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, config + ": no tagline file for areatag \"net\"\n");
  }
  // After the two failures, the same file with a fitting areatag gives its entry as written and
  // leaves the warning empty.
  EXPECT_EQ(FindBeside(config, "comp.x", "/h", warning), "c.txt");
  EXPECT_EQ(warning, "");
}

TEST(FindTaglineFile, HomeAndTheLoneKeyWarning) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string config;
    std::string home;
    std::string file;
    std::string warning;  // after "<path>: "
  };
  const Case cases[] = {
      {"under_home", "default ~/tags.txt\n", "/home/ann", "/home/ann/tags.txt", ""},
      {"home_unset", "default ~/tags.txt\n", "", "~/tags.txt", ""},
      {"only_a_leading_tilde_slash", "default ~tags.txt\ncomp a/~/b.txt\n", "/h", "~tags.txt", ""},
      {"lone_key", "default d.txt\n\nfido\n", "/h", "d.txt", "line 3: \"fido\" has no tagline file (ignored)\n"},
  };
  for (const Case& c : cases) {
    const std::string config = dir.Write(std::string(c.name) + ".ini", c.config);
    std::string warning;
    EXPECT_EQ(FindBeside(config, "net", c.home, warning), c.file) << c.name;
    // The path goes before the warning just when one is expected; otherwise the string must be
    // empty, without a bare prefix.
    EXPECT_EQ(warning, c.warning.empty() ? "" : config + ": " + c.warning) << c.name;
  }
  // The warning also comes before the failure it may explain.
  const std::string config = dir.Write("lone.ini", "comp c.txt\nnet\n");
  std::string warning;
  try {
    FindBeside(config, "net", "/h", warning);
    FAIL();
  } catch (const platform::Fatal& f) {
    // When the run fails, the warning travels inside the exception's text, ahead of the failure
    // line. Here the lone key "net" is the very one the areatag needed.
    EXPECT_EQ(f.text, config + ": line 2: \"net\" has no tagline file (ignored)\n" + config +
                          ": no tagline file for areatag \"net\"\n");
  }
}

// ---------------------------------------------------------------------------

TEST(CountLines, CountsReadsUntilTheEnd) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t count;
  };
  // The count includes the read that finds the end, so it is the number of line ends before any
  // Ctrl-Z, plus one: "A\nB\nC\n" gives 3 + 1 = 4, "A\nB\nC" gives 2 + 1 = 3, and an empty file
  // gives 1. The lines of 70000 bytes are longer than 64 KiB, so that a line cut by a block border
  // is not counted twice.
  const Case cases[] = {
      {"empty", "", 1},
      {"ctrl_z_only", "\x1a", 1},
      {"lines_with_final_end", "A\nB\nC\n", 4},
      {"lines_without_final_end", "A\nB\nC", 3},
      // A line of any length is one read.
      {"line_of_249", std::string(249, 'x') + "\n", 2},
      {"line_of_300", std::string(300, 'x') + "\n", 2},
      {"line_of_200000_without_end", std::string(200000, 'x'), 1},
      {"long_lines_across_blocks", std::string(70000, 'x') + "\n" + std::string(70000, 'y') + "\nz\n", 4},
      {"crlf_like_lf", "A\r\nB\r\n", 3},
      {"ctrl_z_hides_the_rest", "A\nB\n\x1a" "C\nD\n", 3},
      {"trailing_cr_is_no_line", "A\n\r", 2},
  };
  ScratchDir dir;
  for (const Case& c : cases) EXPECT_EQ(CountLines(dir.Write(c.name, c.content)), c.count) << c.name;
  // -1 sets a file that cannot be opened apart from an empty one, which counts 1.
  EXPECT_EQ(CountLines(dir.File("missing")), -1);
}

// The same state gives the same values, every value stays below n, and
// the counts without a value have one.
TEST(RandomBelow, StaysBelowAndRepeatsFromTheSameState) {
  // The counts sit at the edges: 0 and 1 leave no choice, and 2^63 + 1 fits just once into the
  // 64-bit range, so that nearly half of the raw values lie at or above it and have to be dealt
  // with.
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                std::uint64_t{65535}, std::uint64_t{1} << 40, (std::uint64_t{1} << 63) + 1,
                                UINT64_MAX}) {
    RandomState a{7};
    RandomState b{7};
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t v = RandomBelow(a, n);
      // Both states go through all 200 steps together, so this compares the whole sequence and
      // also shows that equal states advance equally.
      EXPECT_EQ(v, RandomBelow(b, n)) << n;
      // No value is below 0, so a count of 0 gives 0 and the bound is not checked.
      if (n == 0) {
        EXPECT_EQ(v, 0u);
      } else {
        EXPECT_LT(v, n);
      }
    }
  }
}

TEST(RandomBelow, LargeCountsReachEveryPart) {
  // Well above 65535: a generator yielding just 16 bits would leave every bucket but the first
  // empty. A value of 734512 goes to bucket 7.
  const std::uint64_t n = 1'000'000;
  RandomState s;
  std::vector<int> buckets(10);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t v = RandomBelow(s, n);
    // ASSERT rather than EXPECT, because v picks the bucket in the next line: a v of 1000000 would
    // give index 10, past the end of the vector.
    ASSERT_LT(v, n);
    ++buckets[v / 100000];
  }
  // For 20000 even draws the usual spread around 2000 is about 42, so 1500 allows for chance and
  // still catches a part that is hardly reached.
  for (int b : buckets) EXPECT_GT(b, 1500);  // about 2000 each
}

// Seeds taken one right after the other differ: the clock's nanoseconds go
// in, not only its seconds.
TEST(SeedRandom, SeedsInQuickSuccessionDiffer) {
  std::set<std::uint64_t> seeds;
  for (int i = 0; i < 50; ++i) {
    RandomState s;
    SeedRandom(s);
    seeds.insert(s.value);
  }
  // Up to five repeats are allowed, as two calls may read the same clock value. Seeds made from
  // whole seconds would leave just one or two different ones.
  EXPECT_GE(seeds.size(), 45u);
}

TEST(ChooseRandomTagline, DrawsFollowTheCount) {
  ScratchDir dir;
  const std::string line300 = std::string(253, 'a') + std::string(47, 'b') + "\n";
  // 200004 bytes with the line end, with a three-byte character in the middle, so a line spanning
  // several blocks must come back byte for byte.
  const std::string line_huge = std::string(100000, 'h') + "\xe6\x97\xa5" + std::string(100000, 'i') + "\n";
  struct Case {
    const char* name;
    std::string content;
    std::set<std::string> outcomes;
  };
  // One line that is just "%", with or without a CR, turns the file into records; "%%", "%a" and "
  // %" do not. A CR inside a line is dropped in a file of lines ("x\ry" gives "xy") but becomes a
  // blank in a record. The last line of a file of lines keeps its missing line end, while a record
  // gets one. "_" alone can be drawn as a line, but a record of nothing but underscores cannot.
  // Strings with a NUL inside are given with their length, or they would end there.
  const Case cases[] = {
      {"two_lines", "A\nB\n", {"A\n", "B\n"}},
      {"two_lines_no_final_end", "A\nB", {"A\n", "B"}},
      {"three_lines_no_final_end", "A\nB\nC", {"A\n", "B\n", "C"}},
      {"long_lines", std::string(300, 'a') + "\n" + std::string(260, 'b'), {std::string(300, 'a') + "\n", std::string(260, 'b')}},
      {"blank_last_line", "A\n\n", {"A\n"}},
      {"blanks_and_tabs_between", "A\n \t \r\n\t\nB\r\n   ", {"A\n", "B\n"}},
      {"blank_before_nul", std::string("A\n \0text\n_\n", 12), {"A\n", "_\n"}},
      {"ctrl_z_after_text", "A\nB\x1a" "C\n", {"A\n", "B"}},
      {"one_line_no_end", "A", {"A"}},
      {"one_line", "A\n", {"A\n"}},
      // Lines of any length are read whole, CRs dropped wherever they stand.
      {"long_line_whole", std::string(1, '\n') + line300 + " \n", {line300}},
      {"huge_line_whole", std::string(1, '\n') + line_huge + "\t", {line_huge}},
      {"huge_line_last_without_end", std::string(" \n").append(line_huge, 0, 150000), {line_huge.substr(0, 150000)}},
      {"crs_dropped_in_long_line", std::string(300, 'c') + "\r\r\n", {std::string(300, 'c') + "\n"}},
      {"crs_dropped_across_a_block", std::string(1, '\n') + std::string(70000, '\r') + "x\ry\r\n", {"xy\n"}},
      // A file of records: one tagline a record with text, its lines
      // joined (a CR inside a line a blank), with a line end after it.
      {"records", "a\n%\n b\r\n\tc \n%\r\n%\n\n", {"a\n", "b c\n"}},
      {"records_last_without_end", "%\na\n%\nb\rc", {"a\n", "b c\n"}},
      {"record_end_first_and_last", "%\n%\nonly\n%\n", {"only\n"}},
      {"record_end_after_many_lines", std::string(70000, 'a') + "\nb\n%\n", {std::string(70000, 'a') + " b\n"}},
      {"record_line_across_a_block", "%\n" + std::string(70000, ' ') + "x\ry\r\n%\n", {"x y\n"}},
      {"record_of_underscores_is_none", "___\n%\nz\n", {"z\n"}},
      {"record_end_after_the_charset_line", "\x01" "CHRS: CP437 2\n%\nk\n", {"k\n"}},
      {"percent_lines_end_no_record", "%%\n%a\n %\n", {"%%\n", "%a\n", " %\n"}},
      {"lines_beginning_below_percent", "\"Quoted\"\n!\n#x\n$\r\n  \n", {"\"Quoted\"\n", "!\n", "#x\n", "$\n"}},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write(c.name, c.content);
    std::set<std::string> seen;
    // The seeds are fixed, so a row gives the same result on every run. With at most four outcomes
    // in a row, 64 draws leave practically no chance of missing one.
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
      RandomState s{seed};
      std::string tagline;
      ChooseRandomTagline(file, s, tagline);
      seen.insert(tagline);
    }
    EXPECT_EQ(seen, c.outcomes) << c.name;
  }
}

TEST(ChooseRandomTagline, MissingFileIsReported) {
  ScratchDir dir;
  std::string tagline = "before";
  RandomState state;
  try {
    ChooseRandomTagline(dir.File("TAGS.TXT"), state, tagline);
    FAIL();
  } catch (const platform::Fatal& f) {
    EXPECT_EQ(f.text, dir.File("TAGS.TXT") + ": no entity\n");
  }
  // On failure the caller's string must be left as it was.
  EXPECT_EQ(tagline, "before");
}

// The candidates the rules leave, each drawn: what may come up, or the one
// failure line when nothing may.
TEST(ChooseRandomTagline, RulesLeaveTheseCandidates) {
  ScratchDir dir;
  const std::string wide = "\xe6\xbc\xa2\xe5\xad\x97";  // two characters of two columns each
  const auto id = [](std::string_view text) { return IdOf(text); };
  struct Case {
    const char* name;
    std::string content;
    // 0 means no limit.
    std::uint64_t max_columns;
    // Oldest draw first. When every candidate has been drawn, the first id in this list that
    // belongs to one decides.
    std::vector<TaglineId> recent;
    std::set<std::string> outcomes;  // empty: fails
    std::string failure;             // after "<file>: "
    std::string unlike = {};         // a key in TaglineKey form
  };
  // The width limit comes first, then recent draws are avoided. With a limit of 2 and recent BBBB,
  // C, A, the oldest does not fit, so C is drawn. Width is columns, not bytes: the wide text has
  // six bytes but four columns, so it fails at 3 and passes at 4. A record is measured joined:
  // "abc" and "de" make "abc de", six columns, too wide for 5 although both lines fit. The failure
  // line names the limit just when the file had text at all; otherwise it says there is no
  // tagline.
  const std::vector<Case> cases = {
      {"max_bound_is_inclusive", "abcd\nabcde\nab\n", 4, {}, {"abcd\n", "ab\n"}, ""},
      {"max_line_end_and_crs_do_not_count", "abcd\r\n\r\nabcde\r\n", 4, {}, {"abcd\n"}, ""},
      {"max_one", "ab\nc\n", 1, {}, {"c\n"}, ""},
      {"max_wide_characters", wide + "\n" + "abc\n", 3, {}, {"abc\n"}, ""},
      {"max_wide_fits_at_four", wide + "\n" + "abcde\n", 4, {}, {wide + "\n"}, ""},
      {"max_invalid_utf8_counts_bytes", "\xe6\xbc\n\xff\xfe\xfd\n", 2, {}, {"\xe6\xbc\n"}, ""},
      {"max_underscores_count_as_blanks", "a_b_c\na b c d\n", 5, {}, {"a_b_c\n"}, ""},
      // A tab goes to column 8 of the "... " line: 4 + 2 columns, then 1 + 3 + 1.
      {"max_tab_to_its_stop", "\tab\na\tb\n", 5, {}, {"a\tb\n"}, ""},
      {"max_counts_up_to_nul", std::string("ab\0cdefgh\nabcdef\n", 17), 2, {}, {std::string("ab\0cdefgh\n", 10)}, ""},
      // The accent joins the e: five columns, in seven bytes.
      {"max_combining_mark_at_the_limit", "abcde\xcc\x81\nabcdef\nabcdefg\xcc\x81\n", 5, {}, {"abcde\xcc\x81\n"}, ""},
      {"max_crs_inside_count_nothing", "ab\r\rcd\r\nabcde\n", 4, {}, {"abcd\n"}, ""},
      {"max_none_fits", "abcde\n\nabcdef\n", 4, {}, {}, "no tagline of at most 4 columns\n"},
      {"max_with_only_blanks", " \n\t\n", 4, {}, {}, "no tagline in the file\n"},
      {"empty_file", "", 0, {}, {}, "no tagline in the file\n"},
      {"only_blank_lines", "\n \n\t\t\r\n", 0, {}, {}, "no tagline in the file\n"},
      {"recent_left_out", "A\nB\nC\n", 0, {id("A"), id("C")}, {"B\n"}, ""},
      {"recent_by_text_not_line_end", "A\r\nB", 0, {id("B")}, {"A\n"}, ""},
      {"recent_all_drawn_oldest_first", "A\nB\nC\n", 0, {id("B"), id("C"), id("A")}, {"B\n"}, ""},
      {"recent_of_another_file", "A\nB\n", 0, {id("X"), id("Y")}, {"A\n", "B\n"}, ""},
      {"recent_with_a_cr_inside", "C\r\nA\rB\nD\n", 0, {id("AB")}, {"C\n", "D\n"}, ""},
      {"recent_and_max", "A\nBBBB\nC\n", 2, {id("A")}, {"C\n"}, ""},
      {"recent_oldest_among_those_that_fit", "A\nBBBB\nC\n", 2, {id("BBBB"), id("C"), id("A")}, {"C\n"}, ""},
      // The line like the key comes after every other, recent draws too.
      {"unlike_left_out", "Hello  World\r\nOther\n", 0, {}, {"Other\n"}, "", "hello world"},
      {"unlike_by_the_duplicate_rule", "_Hello\tWORLD_\nOther", 0, {}, {"Other"}, "", "hello world"},
      {"unlike_the_only_one", "\nHello_World\r\n \n", 0, {}, {"Hello_World\n"}, "", "hello world"},
      {"unlike_first_of_its_kind", " \nhello world\nHELLO WORLD\n", 11, {}, {"hello world\n"}, "", "hello world"},
      {"unlike_after_the_recent_draws", "A\nB\nC\n", 0, {id("C"), id("A")}, {"C\n"}, "", "b"},
      {"unlike_and_a_fresh_one", "A\nB\nC\n", 0, {id("A")}, {"C\n"}, "", "b"},
      {"unlike_up_to_a_nul", std::string("ab\0x\ncd\n", 8), 0, {}, {"cd\n"}, "", "ab"},
      {"unlike_none_fits", "abcdef\nab\n", 4, {}, {"ab\n"}, "", "ab"},
      // Over records the rules judge the joined tagline.
      {"records_max", "abc\nde\n%\nabcde\n%\nxyz\n", 5, {}, {"abcde\n", "xyz\n"}, ""},
      {"records_max_none_fits", "abc\nde\n%\n", 5, {}, {}, "no tagline of at most 5 columns\n"},
      {"records_without_text", "%\n  \n%\n", 5, {}, {}, "no tagline in the file\n"},
      {"records_recent", "A\r\nB\n%\nC\n%\nD\n", 0, {id("A B"), id("D")}, {"C\n"}, ""},
      {"records_recent_oldest", "A\nB\n%\nC\n", 0, {id("C"), id("A B")}, {"C\n"}, ""},
      {"records_unlike", "Hello\n  world\n%\nOther\n", 0, {}, {"Other\n"}, "", "hello world"},
      {"records_unlike_alone", "Hello\n  world\n%\n", 0, {}, {"Hello world\n"}, "", "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(c.name, c.content);
    const DrawRules rules{c.max_columns, c.recent, c.unlike};
    std::set<std::string> seen;
    for (std::uint32_t seed = 0; seed < 48; ++seed) {
      // The product wraps at 32 bits. The multiplier is odd, so different seeds stay different,
      // and it spreads neighbouring ones far apart.
      RandomState s{seed * 2654435761u};
      std::string tagline = "before";
      try {
        ChooseRandomTagline(file, s, tagline, rules);
        seen.insert(tagline);
      } catch (const platform::Fatal& f) {
        // Rows with outcomes have an empty failure text, so an unexpected Fatal shows up here. A
        // row that must fail adds nothing to seen and therefore expects an empty set.
        EXPECT_EQ(f.text, file + ": " + c.failure);
        EXPECT_EQ(tagline, "before");
      }
    }
    EXPECT_EQ(seen, c.outcomes);
  }
}

// The draw tells the charset its tagline is in: UTF-8 for one that is, else
// the 8-bit one the file's charset line names; judged on a record's joined
// text, and on a line's text up to a NUL, as they go out.
TEST(ChooseRandomTagline, GivesTheTaglinesCharset) {
  ScratchDir dir;
  // The charset line, which begins with \x01, is no candidate itself. Plain ASCII is valid UTF-8,
  // so "plain" is told as UTF-8 although the file names CP437; the byte \x82 alone is not valid,
  // so "caf\x82" gets the named charset. In up_to_a_nul the invalid \xff stands after the NUL and
  // does not count.
  const struct {
    const char* name;
    std::string content;
    std::map<std::string, std::string> charsets;  // tagline drawn: its charset
  } cases[] = {
      {"lines", "\x01" "CHRS: CP437 2\ncaf\x82\nplain\n", {{"caf\x82\n", "CP437"}, {"plain\n", "UTF-8"}}},
      {"utf8_lines", "\x01" "CHRS: CP437 2\ncaf\xc3\xa9\n", {{"caf\xc3\xa9\n", "UTF-8"}}},
      {"up_to_a_nul", std::string("\x01" "CHRS: CP437 2\nok\0\xff\n", 20), {{std::string("ok\0\xff\n", 5), "UTF-8"}}},
      {"records", "\x01" "CHRS: CP437 2\ncaf\x82\nau lait\n%\nde\n\xc3\xa9\n%\n",
       {{"caf\x82 au lait\n", "CP437"}, {"de \xc3\xa9\n", "UTF-8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(c.name, c.content);
    std::map<std::string, std::string> seen;
    for (std::uint32_t seed = 0; seed < 32; ++seed) {
      RandomState s{seed * 2654435761u};
      std::string tagline;
      const std::string charset = ChooseRandomTagline(file, s, tagline);
      // Keyed by tagline, so one comparison at the end covers both what was drawn and the charset
      // told with it.
      seen[tagline] = charset;
    }
    EXPECT_EQ(seen, c.charsets);
  }
}

// The line like the key never comes up while another is there, however
// many draws; alone, it is the draw.
TEST(ChooseRandomTagline, UnlikeIsDrawnOnlyWhenAlone) {
  ScratchDir dir;
  const std::string two = dir.Write("two", "The  Quick_fox\nA slow dog\n");
  const std::string one = dir.Write("one", "the quick FOX\r\n");
  // No width limit and no recent draws, so the key alone decides. It is in small letters with
  // single blanks, the form to which "The  Quick_fox" is brought for comparing.
  const DrawRules rules{0, {}, "the quick fox"};
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    RandomState s{seed * 2654435761u};
    std::string tagline;
    ChooseRandomTagline(two, s, tagline, rules);
    EXPECT_EQ(tagline, "A slow dog\n") << seed;
    // The draw goes on from the state the first one left, and the tagline it held must be replaced
    // whole.
    ChooseRandomTagline(one, s, tagline, rules);
    EXPECT_EQ(tagline, "the quick FOX\n") << seed;
  }
}

}  // namespace
}  // namespace zarpo::taglines

// The result has no line end; the draw adds that itself. Blanks at both ends of a line go, and
// lines with text are joined by one blank. Control bytes become a blank each and are not merged:
// the bell and the escape in "bell\a\x1b[31m" leave two blanks before "[31m".
TEST(RecordTagline, JoinsTheLinesAsAnImportDoes) {
  const struct {
    std::string_view text;
    std::string_view tagline;
  } cases[] = {
      {"one\ntwo\n", "one two"},
      {"  one  \r\n\ttwo\t\r\n", "one two"},
      {"a  b\n", "a  b"},            // blanks inside a line stay
      {"\n\n  \nword\n\n", "word"},  // lines of blanks join nothing
      {"tab\there\n", "tab here"},
      {"bell\a\x1b[31m\n", "bell  [31m"},
      {"___\n _ \n", ""},  // nothing the duplicate rule keeps
      {"", ""},
      {"last line without LF", "last line without LF"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarpo::taglines::RecordTagline(c.text), c.tagline) << c.text;
  // The line is passed without its LF, but a CR from a CR LF file may still be there and must not
  // hide the record end.
  EXPECT_TRUE(zarpo::taglines::IsRecordEnd("%"));
  EXPECT_TRUE(zarpo::taglines::IsRecordEnd("%\r"));
  EXPECT_FALSE(zarpo::taglines::IsRecordEnd("%%"));
  EXPECT_FALSE(zarpo::taglines::IsRecordEnd(" %"));
}
