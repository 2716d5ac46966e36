// Golden runs of the built program: a message fixture (NAME.in), a tagline
// file fixture, options and TEARLINE go in; the rewritten message must equal
// the expected fixture byte for byte, with exit status 0, nothing on stderr
// and no work file left behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {


struct GoldenCase {
  const char* name;
  const char* message;  // golden/<message> is the message file
  std::vector<std::string> args;
  const char* tags;  // golden/<tags> is the only tagline file
  std::optional<std::string> tearline;
  const char* expected;  // golden/<expected> is the rewritten message
  bool detected = false;  // the message already holds a tagline
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kPlain = {"MSG.TXT", "comp.lang"};
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> a = kPlain;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

const GoldenCase kCases[] = {
    // The worked example and its options.
    {"worked", "worked.in", kPlain, "ideas.tags", std::nullopt, "worked.expected"},
    {"worked_timed", "worked.in", With({"/timed"}), "ideas.tags", std::nullopt, "worked_timed.expected"},
    {"worked_addblank", "worked.in", With({"/addblank"}), "ideas.tags", std::nullopt, "worked_addblank.expected"},
    {"worked_tear", "worked.in", With({"/tear"}), "ideas.tags", "Writer 2", "worked_tear.expected"},
    {"worked_all", "worked.in", With({"/timed", "/addblank", "/tear"}), "ideas.tags", "Writer 2",
     "worked_all.expected"},
    // Options are matched without case, anywhere on the line, repeats allowed.
    {"worked_all_mixed_case_first", "worked.in", {"/TIMED", "/AddBlank", "MSG.TXT", "/Tear", "comp.lang", "/timed"},
     "ideas.tags", "Writer 2", "worked_all.expected"},
    // /sig and /noask are recognised and change nothing.
    {"worked_sig_noask", "worked.in", With({"/sig", "/NOASK"}), "ideas.tags", std::nullopt, "worked.expected"},
    // /tear with TEARLINE unset keeps the tear line as it was.
    {"tear_unset_keeps_line", "worked.in", With({"/tear"}), "ideas.tags", std::nullopt, "worked.expected"},
    // An empty TEARLINE still gives a complete tear line.
    {"tear_empty_value", "tear_bare.in", With({"/tear"}), "ideas.tags", "", "tear_bare_empty.expected"},
    // TEARLINE is text, never a format.
    {"tear_value_not_a_format", "worked.in", With({"/tear"}), "ideas.tags", "%s%n%d %x",
     "worked_tear_format.expected"},
    // A TEARLINE longer than a line buffer is used in full.
    {"tear_value_300_chars", "worked.in", With({"/tear"}), "ideas.tags", std::string(300, 'W'),
     "worked_tear_long.expected"},
    {"crlf_input", "worked_crlf.in", kPlain, "ideas.tags", std::nullopt, "worked_crlf.expected"},
    {"crlf_tagline_file", "worked.in", kPlain, "crlf.tags", std::nullopt, "worked.expected"},

    // A tagline line before the first tear line: prompt, message unchanged,
    // even under /tear and /p.
    {"detected", "detected.in", kPlain, "ideas.tags", std::nullopt, "detected.in", true},
    {"detected_tear_pick", "detected.in", With({"/tear", "/p", "/timed"}), "ideas.tags", "Writer 2", "detected.in",
     true},
    {"detected_no_tear_line", "detected_no_tear.in", With({"/addblank"}), "ideas.tags", std::nullopt,
     "detected_no_tear.in", true},
    {"detected_lf_byte_for_byte", "detected_lf.in", With({"/tear"}), "ideas.tags", "Writer 2", "detected_lf.in", true},
    // Lone CRs, a NUL, mixed line ends and what follows a Ctrl-Z: still the
    // same bytes.
    {"detected_lone_cr_ctrl_z", "detected_lone_cr.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "detected_lone_cr.in", true},
    {"tagline_after_tear_unnoticed", "tag_after_tear.in", kPlain, "ideas.tags", std::nullopt,
     "tag_after_tear.expected"},
    {"dots_alone_not_tagline", "not_tagline.in", kPlain, "ideas.tags", std::nullopt, "not_tagline.expected"},

    // Tear-line variants.
    {"tear_bare", "tear_bare.in", kPlain, "ideas.tags", std::nullopt, "tear_bare.expected"},
    {"tear_bare_replaced", "tear_bare.in", With({"/tear"}), "ideas.tags", "Writer 2", "tear_bare_tear.expected"},
    {"not_tear_lines", "not_tear.in", With({"/tear"}), "ideas.tags", "Writer 2", "not_tear.expected"},
    {"tear_last_without_eol", "tear_last_no_eol.in", kPlain, "ideas.tags", std::nullopt,
     "tear_last_no_eol.expected"},
    {"tear_last_without_eol_timed", "tear_last_no_eol.in", With({"/timed"}), "ideas.tags", std::nullopt,
     "tear_last_no_eol_timed.expected"},
    // ... and replaced without a line end of its own.
    {"tear_last_without_eol_replaced", "tear_last_no_eol.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "tear_last_no_eol_tear.expected"},
    {"two_tears", "two_tears.in", kPlain, "ideas.tags", std::nullopt, "two_tears.expected"},
    {"two_tears_first_replaced", "two_tears.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "two_tears_tear.expected"},

    // Long lines are copied whole: "--- " or "... " inside one is text, and
    // only a line that begins so counts.
    {"long_line_dashes_inside", "long_line.in", With({"/tear"}), "ideas.tags", "Writer 2", "long_line.expected"},
    {"long_line_then_tear_replaced", "long_line_tear.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "long_line_tear.expected"},
    {"long_line_dots_inside", "long_line_tagline.in", kPlain, "ideas.tags", std::nullopt,
     "long_line_tagline.expected"},

    // Line ends: the message keeps each of its own; the block's follow the
    // first one, and a replaced tear line keeps its own.
    {"lf_first_then_crlf", "mixed_lf_first.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "mixed_lf_first.expected"},
    {"crlf_first_then_lf", "mixed_crlf_first.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "mixed_crlf_first.expected"},

    // Message shapes.
    {"empty_message", "empty.in", kPlain, "ideas.tags", std::nullopt, "empty.expected"},
    {"empty_message_timed_addblank", "empty.in", With({"/timed", "/addblank"}), "ideas.tags", std::nullopt,
     "empty_timed_addblank.expected"},
    {"no_tear_no_final_eol", "no_eol.in", kPlain, "ideas.tags", std::nullopt, "no_eol.expected"},
    {"no_tear_line_tear_option", "no_eol.in", With({"/tear"}), "ideas.tags", "Writer 2", "no_eol.expected"},
    {"one_line_without_eol_gets_lf", "one_line.in", kPlain, "ideas.tags", std::nullopt, "one_line.expected"},
    // A Ctrl-Z ends the text the rules look at; it and all after it stay.
    {"ctrl_z_after_tear_line_kept", "ctrlz.in", kPlain, "ideas.tags", std::nullopt, "ctrlz.expected"},
    {"ctrl_z_before_tear_line_takes_the_block", "ctrlz_tail.in", With({"/tear"}), "ideas.tags", "Writer 2",
     "ctrlz_tail.expected"},
    // Lone CRs and NULs are kept where they stand.
    {"lone_crs_and_nuls_kept", "lone_cr.in", With({"/tear"}), "ideas.tags", "Writer 2", "lone_cr_tear.expected"},

    // The mail signature separator "-- " under /beforesig.
    {"signature_takes_the_block", "sig.in", With({"/beforesig"}), "ideas.tags", std::nullopt, "sig.expected"},
    {"signature_without_the_option", "sig.in", kPlain, "ideas.tags", std::nullopt, "sig_plain.expected"},
    {"tear_line_before_signature_wins", "sig_after_tear.in", With({"/BeforeSig", "/tear"}), "ideas.tags",
     "Writer 2", "sig_after_tear.expected"},
    {"signature_first_never_replaced", "sig_before_tear.in", With({"/beforesig", "/tear"}), "ideas.tags",
     "Writer 2", "sig_before_tear.expected"},
    {"signature_needs_its_blank", "sig_no_blank.in", With({"/beforesig"}), "ideas.tags", std::nullopt,
     "sig_no_blank.expected"},

    // Taglines and how they wrap.
    {"underscores_bind", "worked.in", kPlain, "underscore.tags", std::nullopt, "underscore.expected"},
    {"tagline_73_fits", "worked.in", kPlain, "fits73.tags", std::nullopt, "fits73.expected"},
    {"tagline_74_breaks", "worked.in", kPlain, "breaks74.tags", std::nullopt, "breaks74.expected"},
    {"tagline_long_word_whole", "worked.in", kPlain, "long_word.tags", std::nullopt, "long_word.expected"},
    // The blanks at a break (two after a full stop, a blank and a tab) and
    // those at the end go: no line ends in a blank or is "... " alone.
    {"blanks_at_breaks_dropped", "worked.in", kPlain, "blanks_at_breaks.tags", std::nullopt,
     "blanks_at_breaks.expected"},
    // UTF-8 counts characters, and East Asian wide ones two columns.
    {"utf8_tagline", "worked.in", kPlain, "utf8.tags", std::nullopt, "utf8.expected"},
    {"wide_tagline", "worked.in", kPlain, "wide.tags", std::nullopt, "wide.expected"},
    // Tabs go to 8-column stops of the "... " line and are blanks to break
    // at; a text without blanks breaks beside wide characters; emoji and
    // other grapheme clusters (VS16, ZWJ sequences, flags, combining marks)
    // count the columns a terminal gives them and are never split.
    {"tabs_tagline", "worked.in", kPlain, "tabs.tags", std::nullopt, "tabs.expected"},
    {"wide_run_without_blanks", "worked.in", kPlain, "cjk_run.tags", std::nullopt, "cjk_run.expected"},
    {"emoji_tagline", "worked.in", kPlain, "emoji.tags", std::nullopt, "emoji.expected"},
    {"cluster_tagline", "worked.in", kPlain, "clusters.tags", std::nullopt, "clusters.expected"},
    // A tagline longer than 252 bytes is one line, wrapped like any other.
    {"long_utf8_tagline", "worked.in", kPlain, "long_utf8.tags", std::nullopt, "long_utf8.expected"},

    // Random choice on files whose draw is fixed.
    {"one_line_without_eol", "worked.in", kPlain, "one_no_eol.tags", std::nullopt, "one_no_eol.expected"},

    // /again: the block in front of the insertion point gives way to the
    // block this run's options write, with the file's other tagline (and
    // back again); every other byte stays.
    {"again_plain", "worked.expected", With({"/again"}), "again.tags", std::nullopt, "again.expected"},
    {"again_back", "again.expected", With({"/AGAIN"}), "again.tags", std::nullopt, "worked.expected"},
    {"again_timed", "worked_timed.expected", With({"/again", "/timed"}), "again.tags", std::nullopt,
     "again_timed.expected"},
    {"again_addblank", "worked_addblank.expected", With({"/again", "/addblank"}), "again.tags", std::nullopt,
     "again_addblank.expected"},
    {"again_all_tear", "worked_all.expected", With({"/again", "/timed", "/addblank", "/tear"}), "again.tags",
     "Writer 3", "again_all.expected"},
    // The "~~" line and the empty lines under it are the old block's
    // whatever this run's options.
    {"again_old_options_go", "worked_all.expected", With({"/again"}), "again.tags", std::nullopt,
     "again_old_options.expected"},
    {"again_crlf", "worked_crlf.expected", With({"/again"}), "again.tags", std::nullopt, "again_crlf.expected"},
    {"again_no_tear_line", "no_eol.expected", With({"/again", "/tear"}), "again.tags", "Writer 3",
     "again_no_eol.expected"},
    {"again_before_ctrl_z", "again_ctrlz.in", With({"/again"}), "again.tags", std::nullopt, "again_ctrlz.expected"},
    {"again_signature", "sig.expected", With({"/again", "/beforesig"}), "again.tags", std::nullopt,
     "again_sig.expected"},
    // Tagged by hand: joined back, it is the same tagline as the file's
    // first, so the other is drawn.
    {"again_by_hand", "again_by_hand.in", With({"/again"}), "again.tags", std::nullopt, "again_by_hand.expected"},
    // An empty line of the message's own above the block stays.
    {"again_own_blank_line_kept", "again_own_blank.in", With({"/again"}), "again.tags", std::nullopt,
     "again_own_blank.expected"},
    // A fortune file: the old block is one record's lines, joined.
    {"again_fortune_records", "worked.expected", With({"/again"}), "again_fortune.tags", std::nullopt,
     "again.expected"},
    {"again_fortune_records_back", "again.expected", With({"/again"}), "again_fortune.tags", std::nullopt,
     "worked.expected"},
    // A file of one tagline gives the same one again.
    {"again_same_again", "worked_all.expected", With({"/again", "/timed", "/addblank", "/tear"}), "ideas.tags",
     "Writer 2", "worked_all.expected"},
    // No tagline: a plain run. Tagline lines elsewhere: left as they are.
    {"again_untagged_plain_run", "worked.in", With({"/again"}), "ideas.tags", std::nullopt, "worked.expected"},
    {"again_lines_elsewhere", "detected_no_tear.in", With({"/again"}), "again.tags", std::nullopt,
     "detected_no_tear.in", true},
    {"again_lines_apart_from_tear", "again_apart.in", With({"/again", "/tear", "/p"}), "again.tags", "Writer 3",
     "again_apart.in", true},
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, RewritesByteForByte) {
  const GoldenCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", Fixture(std::string("golden/") + c.tags));
  box.Write("MSG.TXT", Fixture(std::string("golden/") + c.message));
  RunSpec run_spec;
  run_spec.args = c.args;
  if (c.tearline) run_spec.env["TEARLINE"] = *c.tearline;

  // A message that already carries a tagline is not rewritten at all.
  const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.Path("MSG.TXT").c_str(), long_ago, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(box.Path("MSG.TXT").c_str(), &before), 0);

  const RunResult r = box.Run(run_spec);

  if (c.detected) {
    struct stat after {};
    ASSERT_EQ(::stat(box.Path("MSG.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_EQ(Show(r.out), Show(c.detected ? kPrompt : ""));
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), Fixture(std::string("golden/") + c.expected)));
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A message tagged by zarpo and drawn again with the same options reads as
// a plain run with those options that drew the other tagline: the old block
// goes whole, and every other byte (the message's own empty lines, its line
// ends, what follows a Ctrl-Z) stays. Every set of the options that shape
// the block, on messages of each shape.
TEST(Again, SameOptionsGiveAPlainRunOfTheOtherTagline) {
  const char* const messages[] = {"worked.in", "worked_crlf.in", "mixed_crlf_first.in", "no_eol.in", "empty.in",
                                  "ctrlz_tail.in", "sig.in", "again_own_blank_tear.in", "lone_cr.in"};
  const std::string tags = Fixture("golden/again.tags");
  const std::string other = tags.substr(tags.find('\n') + 1);
  const char* const shaping[] = {"/timed", "/addblank", "/tear", "/beforesig"};
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  for (const char* message : messages) {
    for (unsigned set = 0; set < 16; ++set) {
      RunSpec run_spec;
      run_spec.env["TEARLINE"] = "Writer 2";
      run_spec.args = kPlain;
      for (unsigned i = 0; i < 4; ++i) {
        if ((set >> i & 1) != 0) run_spec.args.emplace_back(shaping[i]);
      }
      const std::string name = std::string(message) + " with options " + std::to_string(set);
      const auto run = [&](const std::string& tagline_file, const std::string& text) {
        box.Write("TAGS.TXT", tagline_file);
        box.Write("MSG.TXT", text);
        const RunResult r = box.Run(run_spec);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(Show(r.out), Show("")) << name;
        return box.Read("MSG.TXT").value_or("<missing>");
      };
      const std::string original = Fixture(std::string("golden/") + message);
      const std::string expected = run(other, original);
      const std::string tagged = run(tags.substr(0, tags.size() - other.size()), original);
      run_spec.args.emplace_back("/again");
      EXPECT_TRUE(SameBytes(run(tags, tagged), expected)) << name;
    }
  }
}

}  // namespace
}  // namespace zarpo::blackbox
