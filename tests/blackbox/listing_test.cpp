// zarpo --list and zarpo --areas, seen from outside: the standard output
// and error byte for byte, and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

// "@" in text is the sandbox directory.
std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
    text.replace(at, 1, dir);
  }
  return text;
}

// Lines with blank ones among them, a CR LF, underscores, a wide
// character, an escape sequence and a last line without its line end.
const std::string kLines =
    "First line\n\n   \t\nUnder_scores kept\r\nWide: \xe6\x97\xa5\xe6\x9c\xac\nEsc\x1b[1m here\n"
    "Last without end";
const std::string kLinesOut = "First line\nUnder_scores kept\nWide: \xe6\x97\xa5\xe6\x9c\xac\nEsc [1m here\n"
                              "Last without end\n";
const std::string kFortunesOut =
    "Computers are useless.\nFirst of three, second of three, third of three.\nSave 100% of your files\n"
    "Trailing record, no percent line after it\n";

struct ListCase {
  const char* name;
  std::string tags;               // tags.txt; "<fixture>" reads tests/data/fixture
  std::vector<std::string> args;  // after "--list"
  const char* locale;             // nullptr: the C locale
  std::string out;
  std::string err;
  int status = 0;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const ListCase kListCases[] = {
    {"every_tagline_blank_ones_left_out", kLines, {"net"}, kUtf8Locale, kLinesOut, ""},
    {"c_locale_bytes_as_they_are", kLines, {"net"}, nullptr, kLinesOut, ""},
    {"text_in_any_case", kLines, {"net", "fIRST"}, kUtf8Locale, "First line\n", ""},
    {"text_words_joined_by_a_blank", kLines, {"net", "UNDER_SCORES", "kept"}, kUtf8Locale, "Under_scores kept\n", ""},
    {"text_across_lines_is_no_match", kLines, {"net", "line Under"}, kUtf8Locale, "",
     "no tagline holds \"line Under\" in tags.txt\n", 1},
    {"text_that_reads_as_an_option", "Use -p or /p\nNo\n", {"net", "/p"}, kUtf8Locale, "Use -p or /p\n", ""},
    {"max_before_the_areatag", kLines, {"/max=10", "net"}, kUtf8Locale, "First line\nWide: \xe6\x97\xa5\xe6\x9c\xac\n", ""},
    {"max_after_the_text", kLines, {"net", "e", "/MAX=12"}, kUtf8Locale,
     "First line\nWide: \xe6\x97\xa5\xe6\x9c\xac\nEsc [1m here\n", ""},
    {"max_wide_counts_two_columns", kLines, {"/max=9", "net"}, kUtf8Locale, "", "tags.txt: no tagline of at most 9 columns\n", 1},
    {"max_none_short_enough", kLines, {"net", "/max=3"}, kUtf8Locale, "", "tags.txt: no tagline of at most 3 columns\n",
     1},
    {"max_bad_number", kLines, {"net", "/max=0"}, kUtf8Locale, "",
     "zarpo: /max=0: not a number from 1 to 100000\nUsage: zarpo --list [/max=N] areatag [text...]\n", 1},
    {"none_holds_the_text", kLines, {"net", "nowhere", "to", "be"}, kUtf8Locale, "",
     "no tagline holds \"nowhere to be\" in tags.txt\n", 1},
    {"none_at_all", "\n  \n\t\n", {"net"}, kUtf8Locale, "", "tags.txt: no tagline in the file\n", 1},
    {"empty_file", "", {"net"}, nullptr, "", "tags.txt: no tagline in the file\n", 1},
    {"text_shown_printable", kLines, {"net", "\x1b]0;x"}, kUtf8Locale, "", "no tagline holds \"\\x1b]0;x\" in tags.txt\n",
     1},
    // An 8-bit file with its charset line: converted into the locale's
    // charset, the search made on what goes out.
    {"eight_bit_into_utf8", "<charset/latin1_chrs.tags>", {"net"}, kUtf8Locale, "Caf\xc3\xa9 cr\xc3\xa8me \xc2\xbd\n", ""},
    {"eight_bit_found_by_folding", "<charset/latin1_chrs.tags>", {"net", "CAF\xc3\x89"}, kUtf8Locale,
     "Caf\xc3\xa9 cr\xc3\xa8me \xc2\xbd\n", ""},
    {"eight_bit_in_c_locale", "<charset/latin1_chrs.tags>", {"net", "CAF"}, nullptr, "Caf\xe9 cr\xe8me \xbd\n", ""},
    {"eight_bit_in_latin1_locale", "<charset/latin1_chrs.tags>", {"net"}, kLatin1Locale, "Caf\xe9 cr\xe8me \xbd\n", ""},
    {"utf8_into_latin1_locale", "Caf\xc3\xa9\n", {"net"}, kLatin1Locale, "Caf\xe9\n", ""},
    // The text is looked for as a character string whatever the locale's
    // charset, so letters beyond ASCII match in either case; in the C
    // locale an 8-bit line is read in the file's own charset, and its bytes
    // as listed find it.
    {"text_folded_in_a_latin1_locale", "Caf\xc3\xa9 cr\xc3\xa8me\nCafe\n", {"net", "CAF\xc9"}, kLatin1Locale,
     "Caf\xe9 cr\xe8me\n", ""},
    {"text_folded_in_a_koi8_locale", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n", {"net", "\xf0\xf2\xe9"},
     "ru_RU.KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4\n", ""},
    {"eight_bit_found_by_folding_in_c_locale", "<charset/latin1_chrs.tags>", {"net", "CAF\xc3\x89"}, nullptr,
     "Caf\xe9 cr\xe8me \xbd\n", ""},
    {"eight_bit_bytes_as_listed_in_c_locale", "<charset/latin1_chrs.tags>", {"net", "\xe8me \xbd"}, nullptr,
     "Caf\xe9 cr\xe8me \xbd\n", ""},
    // A file of records: one tagline a record with text, its lines joined.
    {"fortunes_every_record", "<fortunes_mixed.txt>", {"net"}, kUtf8Locale, kFortunesOut, ""},
    {"fortunes_text_in_a_later_line", "<fortunes_mixed.txt>", {"net", "SECOND OF"}, kUtf8Locale,
     "First of three, second of three, third of three.\n", ""},
    {"fortunes_max", "<fortunes_mixed.txt>", {"/max=23", "net"}, nullptr,
     "Computers are useless.\nSave 100% of your files\n", ""},
    {"fortunes_percent_in_text_only", "<fortunes_mixed.txt>", {"net", "%"}, kUtf8Locale, "Save 100% of your files\n",
     ""},
    {"only_empty_records", "%\n  \n%\r\n%\n", {"net"}, kUtf8Locale, "", "tags.txt: no tagline in the file\n", 1},
    // The text ends at a Ctrl-Z, and a charset line is no line of it.
    {"ctrl_z_ends_the_text", "One\n\x1a%\nTwo\n", {"net"}, kUtf8Locale, "One\n", ""},
    {"ctrl_z_right_after_a_last_line", "One\nTwo\x1aThree\n", {"net"}, kUtf8Locale, "One\nTwo\n", ""},
    {"ctrl_z_right_after_a_last_record", "x\n%\ny\r\nz\x1a%\nw\n", {"net", "Y"}, kUtf8Locale, "y z\n", ""},
    {"charset_line_then_records", "\x01" "CHRS: LATIN-1 2\n%\nCaf\xe9\nau lait\n%\n", {"net"}, kUtf8Locale,
     "Caf\xc3\xa9 au lait\n", ""},
    // A "%" with more on its line ends no record.
    {"percent_with_more_is_a_line", "One\n%%\n% \nTwo\n", {"net"}, kUtf8Locale, "One\n%%\n% \nTwo\n", ""},
};

class List : public ::testing::TestWithParam<ListCase> {};

TEST_P(List, ByteForByte) {
  const ListCase& c = GetParam();
  RunSpec run_spec;
  if (c.locale != nullptr) {
    if (const std::string why = UseLocale(run_spec, c.locale, ZARPO_TEST_LOCALES); !why.empty()) GTEST_SKIP() << why;
  }
  Sandbox box;
  box.Write("ZARPO.INI", "default tags.txt\n");
  const std::string tags =
      c.tags.starts_with('<') ? Fixture(c.tags.substr(1, c.tags.size() - 2)) : c.tags;
  box.Write("tags.txt", tags);
  run_spec.args = {"--list"};
  run_spec.args.insert(run_spec.args.end(), c.args.begin(), c.args.end());

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Show(r.err), Show(c.err));
  EXPECT_TRUE(SameBytes(r.out, c.out));
  EXPECT_EQ(box.Read("tags.txt"), tags);
}

INSTANTIATE_TEST_SUITE_P(Cases, List, ::testing::ValuesIn(kListCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A listed line goes back in as the same tagline: --add of it to an empty
// file gives that line.
TEST(ListAgain, ALineAddedBackIsTheSame) {
  Sandbox box;
  box.Write("ZARPO.INI", "default tags.txt\nnew new.txt\n");
  box.Write("tags.txt", Fixture("fortunes_mixed.txt"));
  const RunResult listed = box.Run({"--list", "net", "three"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::string line = listed.out;
  line.pop_back();
  ASSERT_EQ(box.Run({"--add", "new", line}).status, 0);
  EXPECT_EQ(box.Read("new.txt"), listed.out);
}

// The file in memory a block at a time: a file of records larger than a
// read block, with its one "%" line near its end, still lists as records,
// and many lines come out whole and in order.
TEST(ListLarge, RecordFoundFarOnAndEveryLineInOrder) {
  Sandbox box;
  box.Write("ZARPO.INI", "default tags.txt\nlines lines.txt\n");
  std::string records;
  std::string lines;
  for (int i = 0; i < 40000; ++i) {
    records += "part " + std::to_string(i) + "\n";
    lines += "line " + std::to_string(i) + "\n";
  }
  box.Write("tags.txt", records + "%\nlast\n");
  box.Write("lines.txt", lines);
  RunSpec run_spec;
  run_spec.args = {"--list", "net"};
  const RunResult r = box.Run(run_spec);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("part 39999\nlast\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  const RunResult all = box.Run({"--list", "lines"});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(SameBytes(all.out, lines));
}

// Files far larger than what the program holds pass as streams: the peak
// resident set stays well under their size. A record longer than the
// tagline limit is no tagline.
TEST(ListLarge, BoundedMemory) {
  const bool measure = PeakMemoryIsMeasured();
  constexpr std::size_t kSize = std::size_t{32} << 20;
  constexpr long kBoundKib = 16 << 10;
  Sandbox box;
  box.Write("ZARPO.INI", "lines lines.txt\nrecords records.txt\n");
  // Written a piece at a time, so that this process stays small: a child's
  // peak resident set starts from its parent's at the fork.
  const auto write_large = [&](const std::string& name, const std::string& tail) {
    std::ofstream out(box.Path(name), std::ios::binary);
    const std::string piece = "Plain line of a large file, one of many.\r\n";
    for (std::size_t n = 0; n < kSize; n += piece.size()) out << piece;
    out << tail;
  };
  write_large("lines.txt", "The needle\r\n");
  write_large("records.txt", "%\nThe needle\nof a record\n%\n");
  for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--list", "lines", "NEEDLE"}, "The needle\n"},
           {{"--list", "records"}, "The needle of a record\n"},
       }) {
    const RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameBytes(r.out, out));
    if (measure) {
      EXPECT_LT(r.max_rss_kib, kBoundKib) << args[1];
    }
  }
}

// A line that crosses from one read block into the next is read as one in
// a block is: in a record a lone CR is a blank, in a line it is no
// character.
TEST(ListLarge, LineAcrossBlocksReadAsInOne) {
  Sandbox box;
  box.Write("ZARPO.INI", "records records.txt\nlines lines.txt\n");
  std::string records;
  std::string listed;
  while (records.size() + 4 <= (64 << 10) - 4) {
    records += "f\n%\n";
    listed += "f\n";
  }
  const std::string crossing = "left\rright\n";
  box.Write("records.txt", records + crossing + "%\n" + crossing);
  std::string lines(records.size(), 'x');
  for (std::size_t at = 1; at < lines.size(); at += 2) lines[at] = '\n';
  box.Write("lines.txt", lines + crossing + crossing);
  const RunResult r = box.Run({"--list", "records"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(r.out, listed + "left right\nleft right\n"));
  const RunResult l = box.Run({"--list", "lines", "left"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(SameBytes(l.out, "leftright\nleftright\n"));
}

TEST(ListUsage, AreatagMissingOrAnOption) {
  Sandbox box;
  box.Write("ZARPO.INI", "default tags.txt\n");
  box.Write("tags.txt", "One\n");
  const std::string usage = "Usage: zarpo --list [/max=N] areatag [text...]\n";
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--list"}, usage},
           {{"--list", "/max=5"}, usage},
           {{"--list", "/p", "net"}, "zarpo: /p is not an option of --list\n" + usage},
           {{"net", "--list"}, "zarpo: --list must be the first argument\nUsage: zarpo [options] filename areatag\n"},
       }) {
    const RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(Show(r.err), Show(err));
    EXPECT_EQ(r.out, "");
  }
}

// A tagline file that cannot be read is reported as a run reports it.
TEST(ListUsage, FileThatCannotBeRead) {
  Sandbox box;
  box.Write("ZARPO.INI", "default gone.txt\ndir .\ndev /dev/zero\n");
  for (const auto& [areatag, err] : std::vector<std::pair<std::string, std::string>>{
           {"net", "gone.txt: no entity\n"},
           {"dir", ".: not a regular file\n"},
           {"dev", "/dev/zero: not a regular file\n"},
       }) {
    const RunResult r = box.Run({"--list", areatag});
    EXPECT_EQ(r.status, 1) << areatag;
    EXPECT_EQ(Show(r.err), Show(err));
    EXPECT_EQ(r.out, "");
  }
}

// --areas: where ZARPO.INI is found, and what each of its entries names.
struct AreasCase {
  const char* name;
  std::map<std::string, std::string> files;  // relative to the sandbox; "@" the sandbox
  std::map<std::string, std::string> env;    // HOME is @/home unless given; "@" the sandbox
  std::string out;
  std::string err;
  int status = 0;
};

void PrintTo(const AreasCase& c, std::ostream* os) { *os << c.name; }

const AreasCase kAreasCases[] = {
    {"beside_program_names_from_cwd",
     {{"ZARPO.INI", "; a comment\ndefault t.txt\ncomp ./sub/../t.txt\n\"my area\" ~/h.txt\nabs @/t.txt\n"},
      {"cwd/t.txt", "x\n"}, {"home/h.txt", "x\n"}, {"t.txt", "x\n"}},
     {},
     "@/ZARPO.INI\ndefault\t@/cwd/t.txt\ncomp\t@/cwd/sub/../t.txt (missing)\nmy area\t@/home/h.txt\nabs\t@/t.txt\n", ""},
    {"home_config_names_from_its_directory",
     {{"home/.config/zarpo/ZARPO.INI", "default t.txt\nNet.Comp gone.txt\n"}, {"home/.config/zarpo/t.txt", "x\n"}},
     {},
     "@/home/.config/zarpo/ZARPO.INI\ndefault\t@/home/.config/zarpo/t.txt\nNet.Comp\t@/home/.config/zarpo/gone.txt "
     "(missing)\n",
     ""},
    {"xdg_before_home", {{"xdg/zarpo/ZARPO.INI", "default t.txt\n"}, {"home/.config/zarpo/ZARPO.INI", "x y\n"}},
     {{"XDG_CONFIG_HOME", "@/xdg"}}, "@/xdg/zarpo/ZARPO.INI\ndefault\t@/xdg/zarpo/t.txt (missing)\n", ""},
    {"system_place", {{"sysroot/etc/zarpo/ZARPO.INI", "default /etc/zarpo/none/t.txt\n"}}, {},
     "@/sysroot/etc/zarpo/ZARPO.INI\ndefault\t/etc/zarpo/none/t.txt (missing)\n", ""},
    {"directory_and_device", {{"ZARPO.INI", "a @/cwd\nb /dev/null\nc @/cwd/t.txt/x\n"}, {"cwd/t.txt", "x\n"}}, {},
     "@/ZARPO.INI\na\t@/cwd (not a regular file)\nb\t/dev/null (not a regular file)\nc\t@/cwd/t.txt/x (missing)\n",
     ""},
    {"lone_last_key", {{"ZARPO.INI", "default @/t.txt\ncomp\n"}, {"t.txt", "x\n"}}, {},
     "@/ZARPO.INI\ndefault\t@/t.txt\ncomp (no file)\n", "@/ZARPO.INI: line 2: \"comp\" has no tagline file (ignored)\n"},
    {"lines_that_are_no_entry_left_out", {{"ZARPO.INI", "[areas]\ndefault @/t.txt\nx=y\n"}, {"t.txt", "x\n"}}, {},
     "@/ZARPO.INI\ndefault\t@/t.txt\n",
     "@/ZARPO.INI: line 1: \"[areas]\" is not a key and a file name (ignored)\n"
     "@/ZARPO.INI: line 3: \"x=y\" is not a key and a file name (ignored)\n"},
    {"empty_configuration", {{"ZARPO.INI", ""}}, {}, "@/ZARPO.INI\n", ""},
    // Into a pipe names go as they are, for a script to open.
    {"names_as_they_are_into_a_pipe", {{"ZARPO.INI", "k\x1b[1m @/t\x1b.txt\n"}, {"t\x1b.txt", "x\n"}}, {},
     "@/ZARPO.INI\nk\x1b[1m\t@/t\x1b.txt\n", ""},
    {"no_configuration", {}, {}, "",
     "@/ZARPO.INI: no entity\nneither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n", 1},
    {"configuration_is_a_directory", {{"ZARPO.INI/x", "y\n"}}, {}, "", "@/ZARPO.INI: not a regular file\n", 1},
};

class Areas : public ::testing::TestWithParam<AreasCase> {};

TEST_P(Areas, ByteForByte) {
  const AreasCase& c = GetParam();
  Sandbox box;
  for (const char* dir : {"cwd", "home", "home/.config", "home/.config/zarpo", "xdg", "xdg/zarpo", "sysroot",
                          "sysroot/etc", "sysroot/etc/zarpo"}) {
    box.MakeDir(dir);
  }
  for (const auto& [path, text] : c.files) {
    if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && !box.Has(path.substr(0, slash))) {
      box.MakeDir(path.substr(0, slash));
    }
    box.Write(path, Expand(text, box.Dir()));
  }
  RunSpec run_spec;
  run_spec.env = {{"HOME", box.Path("home")}};
  for (const auto& [k, v] : c.env) run_spec.env[k] = Expand(v, box.Dir());
  run_spec.args = {"--areas"};
  run_spec.cwd = box.Path("cwd");

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Show(r.err), Show(Expand(c.err, box.Dir())));
  EXPECT_TRUE(SameBytes(r.out, Expand(c.out, box.Dir())));
}

INSTANTIATE_TEST_SUITE_P(Cases, Areas, ::testing::ValuesIn(kAreasCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A link is named as it stands, not followed; one to nowhere is missing.
TEST(AreasLinks, NamedNotFollowed) {
  Sandbox box;
  box.MakeDir("real");
  box.Write("real/t.txt", "x\n");
  ASSERT_EQ(::symlink(box.Path("real").c_str(), box.Path("linked").c_str()), 0);
  ASSERT_EQ(::symlink(box.Path("real/t.txt").c_str(), box.Path("t.txt").c_str()), 0);
  ASSERT_EQ(::symlink(box.Path("nowhere").c_str(), box.Path("dangling").c_str()), 0);
  box.Write("ZARPO.INI", "a linked/t.txt\nb t.txt\nc dangling\n");
  const RunResult r = box.Run({"--areas"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(r.out, Expand("@/ZARPO.INI\na\t@/linked/t.txt\nb\t@/t.txt\nc\t@/dangling (missing)\n", box.Dir())));
  const RunResult extra = box.Run({"--areas", "net"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(Show(extra.err), Show("Usage: zarpo --areas\n"));
}

}  // namespace
}  // namespace zarpo::blackbox
