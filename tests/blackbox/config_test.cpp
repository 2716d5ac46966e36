// Which tagline file ZARPO.INI chooses, seen from outside: every candidate
// tagline file holds one line naming itself, so the block in the rewritten
// message tells which entry won.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// One row of the table below. The two defaulted fields let most rows stop at the chosen file. A
// row describes a successful run even when it expects a warning, since the test demands exit
// status 0 throughout.
struct ConfigCase {
  const char* name;
  std::string ini;
  std::optional<std::string> areatag;  // nullopt: only the file name is given
  std::string chosen;                  // the tagline file that must win
  std::string err = {};                // the warning, @DIR@ standing for the sandbox
  bool home = false;                   // HOME is the sandbox (else unset)
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

const char* const kFiles[] = {"tags.txt", "comp.txt", "c.txt", "d.txt", "a.txt", "b.txt", "semi.txt", "e.txt",
                              "n.txt", "h.txt", "~/h.txt", "my tags.txt"};

const ConfigCase kCases[] = {
    {"last_match_wins", "default tags.txt\ncomp comp.txt\n", "COMP.LANG.C", "comp.txt"},
    {"default_after_specific_wins", "comp comp.txt\ndefault tags.txt\n", "COMP.LANG.C", "tags.txt"},
    {"shorter_key_after_longer_wins", "comp.lang c.txt\ncomp d.txt\n", "comp.lang.c", "d.txt"},
    {"prefix_upper", "default d.txt\nComp c.txt\n", "COMP", "c.txt"},
    {"prefix_dotted", "default d.txt\nComp c.txt\n", "comp.os", "c.txt"},
    {"prefix_longer_word", "default d.txt\nComp c.txt\n", "COMPUTERS", "c.txt"},
    {"areatag_shorter_than_key", "default d.txt\nComp c.txt\n", "COM", "d.txt"},
    {"default_anywhere_any_case", "comp c.txt\nDeFaUlT d.txt\nnet n.txt\n", "fido.general", "d.txt"},
    {"default_matches_empty_areatag", "comp c.txt\nDEFAULT d.txt\nnet n.txt\n", std::nullopt, "d.txt"},
    {"entry_across_lines", "comp\ncomp.txt\n", "comp.lang", "comp.txt"},
    {"several_entries_a_line_first", "a a.txt b\nb.txt\n", "a", "a.txt"},
    {"several_entries_a_line_second", "a a.txt b\nb.txt\n", "b", "b.txt"},
    {"semicolon_line_is_a_comment", "default d.txt\n;net semi.txt\n", ";net.x", "d.txt"},
    {"hash_line_is_a_comment", "default d.txt\n# net semi.txt\n", "net", "d.txt"},
    {"comments_indented_and_between_key_and_file",
     "# zarpo\r\ndefault d.txt\r\n  ; c.txt\r\ncomp\r\n\t# where:\r\nc.txt\r\n", "comp", "c.txt"},
    {"hash_after_a_token_is_no_comment", "default d.txt #net semi.txt\n", "#net", "semi.txt"},
    {"tilde_slash_under_home", "default ~/h.txt\n", "net", "h.txt", "", true},
    {"tilde_slash_as_written_without_home", "default ~/h.txt\n", "net", "~/h.txt"},
    {"crlf_and_ctrl_z", "default d.txt\r\ncomp c.txt\r\n\x1anet n.txt\r\n", "net", "d.txt"},
    {"crlf_entry_before_ctrl_z", "default d.txt\r\ncomp c.txt\r\n\x1a", "comp", "c.txt"},
    {"cr_inside_a_token_dropped", "default d.t\rxt\r\n", "x", "d.txt"},
    {"blanks_tabs_vt_ff_between", " \t default\td.txt \x0b\x0c comp \t c.txt  ", "comp", "c.txt"},
    {"no_final_line_end", "default d.txt\ncomp c.txt", "comp", "c.txt"},
    {"lone_last_key_ignored", "default d.txt\nnet", "net", "d.txt",
     "@DIR@/ZARPO.INI: line 2: \"net\" has no tagline file (ignored)\n"},
    {"lone_last_key_after_comment", "default d.txt\n\n# two:\nc c.txt b\n# end\n", "net", "d.txt",
     "@DIR@/ZARPO.INI: line 4: \"b\" has no tagline file (ignored)\n"},
    {"high_bytes_compare_exactly", "default d.txt\n\xc9T\xc9 e.txt\n", "\xe9t\xe9", "d.txt"},
    {"ascii_folds_beside_high_bytes", "default d.txt\n\xc9T\xc9 e.txt\n", "\xc9t\xc9", "e.txt"},
    // A byte-order mark in front of the first key, as some editors write one.
    {"byte_order_mark_skipped", "\xEF\xBB\xBF" "comp c.txt\r\ndefault d.txt\r\n", "comp", "d.txt"},
    {"byte_order_mark_before_first_key", "\xEF\xBB\xBF" "default d.txt\ncomp c.txt\n", "comp.x", "c.txt"},
    // Names in double quotes may hold blanks.
    {"quoted_name_with_blank", "default d.txt\ncomp \"my tags.txt\"\n", "comp", "my tags.txt"},
    // A line that looks like another format is left out whole, and said.
    {"equals_line_ignored", "comp c.txt\ndefault = tags.txt\n", "comp", "c.txt",
     "@DIR@/ZARPO.INI: line 2: \"default = tags.txt\" is not a key and a file name (ignored)\n"},
    {"key_equals_file_ignored", "default d.txt\ncomp=c.txt\n", "comp", "d.txt",
     "@DIR@/ZARPO.INI: line 2: \"comp=c.txt\" is not a key and a file name (ignored)\n"},
    {"section_line_ignored", "[areas]\r\ndefault d.txt\r\n", "net", "d.txt",
     "@DIR@/ZARPO.INI: line 1: \"[areas]\" is not a key and a file name (ignored)\n"},
    {"open_quote_line_ignored", "default d.txt\ncomp \"my tags.txt\ncomp.os c.txt\n", "comp", "d.txt",
     "@DIR@/ZARPO.INI: line 2: \"comp \"my tags.txt\" has a quote that is not closed (ignored)\n"},
    {"long_key_and_areatag", "default d.txt\n" + std::string(300, 'k') + " e.txt\n", std::string(300, 'K') + ".x",
     "e.txt"},
};

class Config : public ::testing::TestWithParam<ConfigCase> {};

// Writes every candidate file, runs once on a message without a tagline, and reads the winner's
// name back from the block added at the end.
TEST_P(Config, ChoosesTaglineFile) {
  const ConfigCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", c.ini);
  // A directory really named "~" must exist before the loop writes "~/h.txt". The two tilde cases
  // then differ in content: "from h.txt" when HOME is the sandbox, "from ~/h.txt" when the name is
  // taken literally.
  box.MakeDir("~");
  for (const char* f : kFiles) box.Write(f, std::string("from ") + f + "\n");
  box.Write("MSG.TXT", "Hi\n");
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT"};
  // With nullopt the argument is left out altogether, which is not the same as passing an empty
  // one.
  if (c.areatag) run_spec.args.push_back(*c.areatag);
  if (c.home) run_spec.env["HOME"] = box.Dir();

  const RunResult r = box.Run(run_spec);

  std::string err = c.err;
  // One replacement is enough, as no row names the directory twice.
  if (const auto at = err.find("@DIR@"); at != std::string::npos) err.replace(at, 5, box.Dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(err));
  // A missing message reads as empty text here and fails the comparison instead of dereferencing
  // an empty optional.
  EXPECT_EQ(Show(box.Read("MSG.TXT").value_or("")), Show("Hi\n\n... from " + c.chosen + "\n"));
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Config, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ZARPO.INI lies beside the program; a relative tagline file name is taken
// from the current directory, not from the program's.
TEST(ConfigPlace, RelativeNamesResolveAgainstCurrentDirectory) {
  Sandbox box;
  box.Write("ZARPO.INI", "default d.txt\n");
  // Both directories get a d.txt with different text, so the tagline shows which one was opened.
  box.Write("d.txt", "from the program directory\n");
  box.MakeDir("cwd");
  box.Write("cwd/d.txt", "from the current directory\n");
  box.Write("cwd/MSG.TXT", "Hi\n");
  // A ZARPO.INI in the current directory is not the one read.
  box.Write("cwd/ZARPO.INI", "default nowhere.txt\n");
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  // The message name is relative too, so it is also found in cwd.
  run_spec.cwd = box.Path("cwd");
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.Read("cwd/MSG.TXT"), "Hi\n\n... from the current directory\n");
}

// The configuration path comes from the program file itself, even when it
// is started through a symbolic link that lies elsewhere.
TEST(ConfigPlace, FoundBesideProgramStartedThroughLink) {
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("bin");
  box.MakeDir("cwd");
  // A decoy beside the link: its tagline file does not exist, so reading this configuration would
  // make the run fail.
  box.Write("bin/ZARPO.INI", "default nowhere.txt\n");
  // Without the link there is nothing to start, so the test stops here if it cannot be made.
  ASSERT_EQ(::symlink(box.Program().c_str(), box.Path("bin/zarpo").c_str()), 0);
  box.Write("cwd/MSG.TXT", WorkedMessage());
  RunSpec run_spec;
  run_spec.program = box.Path("bin/zarpo");
  run_spec.args = {"MSG.TXT", "net"};
  // Program, link and current directory are three different places, so success cannot come from
  // two of them coinciding.
  run_spec.cwd = box.Path("cwd");
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("cwd/MSG.TXT").value_or(""), WorkedExpected()));
}

}  // namespace
}  // namespace zarpo::blackbox
