// What the random draw may take, seen from outside: never a blank line,
// within "/max=N" columns (as the tagline goes out) when it is given, and
// the run that finds nothing
// to draw ending as a run whose tagline file is missing does.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

const std::string kWide = "\xe6\xbc\xa2\xe5\xad\x97";  // two characters of two columns each

struct DrawCase {
  const char* name;
  std::string tags;                  // TAGS.TXT
  std::vector<std::string> options;  // before the positional arguments
  std::vector<std::string> blocks;   // the "... " lines that may be drawn (LF form)
  bool options_last = false;         // the options after them instead
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

const DrawCase kDraws[] = {
    {"max_bound_inclusive", "12345\n123456\n", {"/max=5"}, {"... 12345\n"}},
    {"max_one_column", "ab\nc\n\n", {"/MAX=1"}, {"... c\n"}},
    {"max_line_end_and_crs_not_counted", "abc\r\nabcd\r\n", {"/max=3"}, {"... abc\n"}},
    {"max_wide_characters_take_two", kWide + "x\nabcd\n", {"/max=4"}, {"... abcd\n"}},
    {"max_wide_characters_fit", kWide + "\nabcde\n", {"/max=4"}, {"... " + kWide + "\n"}},
    // An emoji with its skin tone is one cluster of two columns; a tab goes
    // to column 8 of the "... " line.
    {"max_emoji_cluster", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\nabc\n", {"/max=2"}, {"... \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\n"}},
    {"max_tab_stop", "\tab\na\tb\n", {"/max=5"}, {"... a\tb\n"}},
    {"max_underscores_as_blanks", "a_b_c\nabcdef\n", {"/max=5"}, {"... a b c\n"}},
    {"max_highest", "tagline\n", {"/max=100000"}, {"... tagline\n"}},
    {"max_long_tagline_wrapped", std::string(70, 'a') + " " + std::string(70, 'b') + "\nshort\n", {"/max=141"},
     {"... " + std::string(70, 'a') + "\n... " + std::string(70, 'b') + "\n", "... short\n"}},
    {"max_after_the_arguments", "abc\nabcd\n", {"/max=3"}, {"... abc\n"}, true},
    {"blank_lines_around_one", "\n \n\t\t\nAlpha\n \t \r\n\n", {}, {"... Alpha\n"}},
    {"blank_lines_between", "Alpha\n\nBravo\n\n", {}, {"... Alpha\n", "... Bravo\n"}},
    {"blank_before_nul", std::string("  \0hidden\nAlpha\n", 16), {}, {"... Alpha\n"}},
    // A fortune file: a record is one tagline, its lines joined, and the
    // limit counts the joined text.
    {"records_max_leaves_two", Fixture("fortunes_draw.txt"), {"/max=26"},
     {"... One line record, this one.\n", "... Short\n"}},
    {"records_max_leaves_one", Fixture("fortunes_draw.txt"), {"/max=5"}, {"... Short\n"}},
    {"records_max_counts_the_join", "Three lines\n  of a record\r\n%\nThree lines of a record, and more\n", {"/max=23"},
     {"... Three lines of a record\n"}},
};

class Draw : public ::testing::TestWithParam<DrawCase> {};

// Through a message and through --print alike.
TEST_P(Draw, OnlyTheseComeUp) {
  const DrawCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", c.tags);
  const auto with_options = [&](std::vector<std::string> positional) {
    positional.insert(c.options_last ? positional.end() : positional.begin() + (positional[0] == "--print"),
                      c.options.begin(), c.options.end());
    return positional;
  };
  const std::vector<std::string> run_args = with_options({"MSG.TXT", "net"});
  const std::vector<std::string> print_args = with_options({"--print", "net"});
  for (int run = 0; run < 4; ++run) {
    box.Write("MSG.TXT", "Hi\n--- Ed\n");
    const RunResult r = box.Run(run_args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string got = box.Read("MSG.TXT").value_or("");
    EXPECT_TRUE(std::any_of(c.blocks.begin(), c.blocks.end(),
                            [&](const std::string& b) { return got == "Hi\n\n" + b + "--- Ed\n"; }))
        << Show(got);
    const RunResult p = box.Run(print_args);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_NE(std::find(c.blocks.begin(), c.blocks.end(), p.out), c.blocks.end()) << Show(p.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Draw, ::testing::ValuesIn(kDraws),
                         [](const auto& i) { return std::string(i.param.name); });

// "/max=N" counts the columns the tagline takes where it goes, converted to
// the message's charset (--print: the locale's): 21 Hangul syllables are 21
// "?" in a CP437 message and 42 columns in UTF-8; "½" is " 1/2 " in ASCII.
// Among many lines that are too long the candidates are counted, so the
// count must judge them the same way.
const std::string kHangul = [] {
  std::string s;
  for (int i = 0; i < 21; ++i) s += "\xed\x95\x9c";  // 한
  return s;
}();
const std::string kHalves = [] {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "\xc2\xbd\xc2\xbd\xc2\xbd\n";  // ½½½
  return s + "abcdefgh\n";
}();

struct ConvertedCase {
  const char* name;
  std::string tags;
  const char* message;  // nullptr: --print
  const char* locale;   // LANG; nullptr: unset (the C locale)
  const char* max;
  std::vector<std::string> blocks;  // the "... " lines that may come
  std::string err = "";             // instead, the failure
};

void PrintTo(const ConvertedCase& c, std::ostream* os) { *os << c.name; }

const ConvertedCase kConverted[] = {
    {"hangul_into_cp437_message", kHangul + "\n", "\x01" "CHRS: IBMPC 2\nHi\n--- Ed\n", "C.UTF-8", "/max=40",
     {"... " + std::string(21, '?') + "\n"}},
    {"hangul_printed_in_utf8", kHangul + "\n", nullptr, "C.UTF-8", "/max=40", {},
     "TAGS.TXT: no tagline of at most 40 columns\n"},
    {"hangul_printed_in_c_locale", kHangul + "\n", nullptr, nullptr, "/max=41", {},
     "TAGS.TXT: no tagline of at most 41 columns\n"},
    {"hangul_fits_utf8_message", kHangul + "\n", "Hi \xc3\xa9\n--- Ed\n", nullptr, "/max=42", {"... " + kHangul + "\n"}},
    {"hangul_fits_utf8_kludge_without_dash", kHangul + "\n", "\x01" "CHRS: UTF8 4\nHi\n--- Ed\n", "C.UTF-8", "/max=42",
     {"... " + kHangul + "\n"}},
    {"halves_grow_in_ascii_message", kHalves, "\x01" "CHRS: ASCII 1\nHi\n--- Ed\n", "C.UTF-8", "/max=8",
     {"... abcdefgh\n"}},
    {"halves_fit_utf8_print", kHalves, nullptr, "C.UTF-8", "/max=8",
     {"... abcdefgh\n", "... \xc2\xbd\xc2\xbd\xc2\xbd\n"}},
    {"halves_none_fits_ascii", "\xc2\xbd\xc2\xbd\n", "\x01" "CHRS: ASCII 1\nHi\n--- Ed\n", "C.UTF-8", "/max=9",
     {}, "TAGS.TXT: no tagline of at most 9 columns\n"},
};

class DrawConverted : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(DrawConverted, CountsWhatGoesOut) {
  const ConvertedCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", c.tags);
  RunSpec run_spec;
  if (c.locale != nullptr) run_spec.env["LANG"] = c.locale;
  run_spec.args = {c.max};
  if (c.message != nullptr) {
    run_spec.args.insert(run_spec.args.end(), {"MSG.TXT", "net"});
  } else {
    run_spec.args.insert(run_spec.args.begin(), "--print");
    run_spec.args.push_back("net");
  }
  for (int run = 0; run < 4; ++run) {
    if (c.message != nullptr) box.Write("MSG.TXT", c.message);
    const RunResult r = box.Run(run_spec);
    EXPECT_EQ(Show(r.err), Show(c.err));
    ASSERT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (!c.err.empty()) continue;
    if (c.message == nullptr) {
      EXPECT_NE(std::find(c.blocks.begin(), c.blocks.end(), r.out), c.blocks.end()) << Show(r.out);
      continue;
    }
    const std::string message = c.message;
    const std::size_t tear = message.find("--- Ed");
    const std::string got = box.Read("MSG.TXT").value_or("");
    EXPECT_TRUE(std::any_of(c.blocks.begin(), c.blocks.end(), [&](const std::string& b) {
      return got == message.substr(0, tear) + "\n" + b + message.substr(tear);
    })) << Show(got);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawConverted, ::testing::ValuesIn(kConverted),
                         [](const auto& i) { return std::string(i.param.name); });

// Many runs over a file that is mostly blank lines: never a blank block.
TEST(Draw, NeverBlankOverManyRuns) {
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", "\n\n \nAlpha\n\t\n\n\r\n  \t\nBravo\n\n\n");
  std::set<std::string> seen;
  for (int run = 0; run < 40; ++run) {
    const RunResult r = box.Run({"--print", "net"});
    ASSERT_EQ(r.status, 0) << r.err;
    seen.insert(r.out);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"... Alpha\n", "... Bravo\n"}));
}

// Nothing to draw: one line, exit status 1, the message as it was, and
// nothing left, as when the tagline file is missing; --print writes nothing.
struct NothingCase {
  const char* name;
  std::optional<std::string> tags;  // nullopt: TAGS.TXT is missing
  std::vector<std::string> options;
  std::string err;
};

void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

const NothingCase kNothing[] = {
    {"missing_file", std::nullopt, {}, "TAGS.TXT: no entity\n"},
    {"empty_file", "", {}, "TAGS.TXT: no tagline in the file\n"},
    {"blank_lines_only", "\n \n\t\r\n  ", {}, "TAGS.TXT: no tagline in the file\n"},
    {"ctrl_z_first", "\x1a" "Alpha\n", {}, "TAGS.TXT: no tagline in the file\n"},
    {"blank_lines_only_with_max", "\n \n", {"/max=10"}, "TAGS.TXT: no tagline in the file\n"},
    {"none_short_enough", "abcd\n\nabcde\n", {"/max=3"}, "TAGS.TXT: no tagline of at most 3 columns\n"},
    {"wide_too_wide", kWide + "\n", {"/max=3"}, "TAGS.TXT: no tagline of at most 3 columns\n"},
    {"last_max_counts", "abcd\n", {"/max=10", "/max=2"}, "TAGS.TXT: no tagline of at most 2 columns\n"},
    {"records_without_text", "%\n \t\n%\r\n___\n%\n", {}, "TAGS.TXT: no tagline in the file\n"},
    {"records_without_text_with_max", "\n%\n%\n", {"/max=10"}, "TAGS.TXT: no tagline in the file\n"},
    {"records_none_short_enough", Fixture("fortunes_draw.txt"), {"/max=4"},
     "TAGS.TXT: no tagline of at most 4 columns\n"},
};

class Nothing : public ::testing::TestWithParam<NothingCase> {};

TEST_P(Nothing, EndsAsForAMissingTaglineFile) {
  const NothingCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  if (c.tags) box.Write("TAGS.TXT", *c.tags);
  const std::string message = "Hi\r\nThere\r\n--- Ed\r\nAfter\r\n";
  box.Write("MSG.TXT", message);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"MSG.TXT", "net"});
  const RunResult r = box.Run(args);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Show(r.err), Show(c.err));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), message));
  EXPECT_EQ(ListDir(box.Dir()), (c.tags ? std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}
                                         : std::vector<std::string>{"MSG.TXT", "ZARPO.INI", "zarpo"}));

  std::vector<std::string> print_args = {"--print"};
  print_args.insert(print_args.end(), c.options.begin(), c.options.end());
  print_args.push_back("net");
  const RunResult p = box.Run(print_args);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(Show(p.err), Show(c.err));
  EXPECT_EQ(p.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Nothing, ::testing::ValuesIn(kNothing),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
