// The tagline manager seen from outside: "--add AREATAG TEXT...",
// "--take FILENAME AREATAG", "--import FILE AREATAG", "--delete AREATAG
// TEXT..." and "--tidy AREATAG". Each case sets up ZARPO.INI, the tagline
// files and a message, runs once, and compares the streams, the exit status
// and every file byte for byte. "@DIR@" stands for the sandbox directory.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

struct ManageCase {
  const char* name;
  Files before;  // relative name -> bytes; ZARPO.INI among them
  std::vector<std::string> args;
  std::optional<std::string> input;
  int status;
  std::string out;
  std::string err;
  Files after;  // what differs from before; "" never stands for a removed file
};

void PrintTo(const ManageCase& c, std::ostream* os) { *os << c.name; }

// "@DIR@" becomes dir, "@FORTUNES@" the fortune file fortunes_changes.txt
// (records ended by "%" lines, CR LF on some lines, an empty record, and a
// last record without a "%" line), and "@c*N@" N copies of the byte c: the
// long lines are made only while their case runs.
std::string Expand(std::string s, const std::string& dir) {
  for (std::size_t at; (at = s.find("@DIR@")) != std::string::npos;) s.replace(at, 5, dir);
  constexpr std::string_view kFortunes = "@FORTUNES@";
  for (std::size_t at; (at = s.find(kFortunes)) != std::string::npos;) {
    s.replace(at, kFortunes.size(), Fixture("fortunes_changes.txt"));
  }
  for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos;) {
    const std::size_t end = s.find('@', at + 3);
    if (at + 2 < s.size() && s[at + 2] == '*' && end != std::string::npos) {
      const std::size_t n = std::stoul(s.substr(at + 3, end - at - 3));
      s.replace(at, end + 1 - at, std::string(n, s[at + 1]));
      at += n;
    } else {
      ++at;
    }
  }
  return s;
}

const std::string kIni = "default @DIR@/TAGS.TXT\ncomp @DIR@/COMP.TXT\n";
const std::string kTags = "First tagline\r\nHello, world!\r\n";
const std::string kQuoted =
    "Hi Ann,\r\n\r\n AB> ... A quoted tagline that was wrapped because it is longer than the\r\n"
    " AB> ... line.\r\n AB> --- Ed\r\n\r\nGood one.\r\n\r\n... Hello,   WORLD!\r\n--- Me\r\n";

// A tagline with two blanks, a blank and a tab, an underscore and blanks at
// its end, where the wrap breaks it; and one of wide characters behind
// leading blanks.
const std::string kWrappedBlanks =
    "Two blanks after a full stop were the rule on typewriters, said Mr. Troan.  Under format=flowed a blank "
    "at the end of a line is a soft line break, \tso the reader's mail program joins the lines_again." +
    std::string(24, ' ');
const std::string kHan40 = [] {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "\xe6\x97\xa5";  // U+65E5, 2 columns
  return s;
}();

// A usage error of a command shows that command's own form.
const std::string kAddUsage = "Usage: zarpo --add areatag text...\n";
const std::string kTakeUsage = "Usage: zarpo --take filename areatag\n";

const ManageCase kCases[] = {
    // --add
    {"add_crlf_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", "New", "one"}, {}, 0, "", "",
     {{"TAGS.TXT", kTags + "New one\r\n"}}},
    {"add_lf_file_without_final_end", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "one\ntwo"}}, {"--add", "net", "three"},
     {}, 0, "", "", {{"TAGS.TXT", "one\ntwo\nthree\n"}}},
    {"add_by_areatag_lookup", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"COMP.TXT", "x\n"}},
     {"--add", "COMP.LANG.C", "y"}, {}, 0, "", "", {{"COMP.TXT", "x\ny\n"}}},
    {"add_creates_missing_file", {{"ZARPO.INI", kIni}}, {"--add", "comp", "first"}, {}, 0, "", "",
     {{"COMP.TXT", "first\n"}}},
    {"add_duplicate", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", " hello,_", "WORLD! "}, {}, 0,
     "", "already in @DIR@/TAGS.TXT: hello,_ WORLD!\n", {}},
    // Text after the areatag is the tagline's, whatever it looks like.
    {"add_text_like_options", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", "--help", "/p"}, {}, 0,
     "", "", {{"TAGS.TXT", kTags + "--help /p\r\n"}}},
    {"add_without_text", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net"}, {}, 1, "",
     kAddUsage, {}},
    {"add_blank_text", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--add", "net", " ", "__"}, {}, 1, "",
     kAddUsage, {}},
    {"add_alone", {{"ZARPO.INI", kIni}}, {"--add"}, {}, 1, "", kAddUsage, {}},
    {"add_missing_config", {{"TAGS.TXT", kTags}}, {"--add", "net", "x"}, {}, 1, "",
     "@DIR@/ZARPO.INI: no entity\n"
     "neither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor @DIR@/sysroot/etc/zarpo/ZARPO.INI exists\n",
     {}},
    {"add_no_entry", {{"ZARPO.INI", "comp COMP.TXT\n"}}, {"--add", "net", "x"}, {}, 1, "",
     "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n", {}},
    // Only the first argument, written exactly so, asks for the manager;
    // another spelling, or --add further on, is refused as a run's option.
    {"add_upper_case_is_unknown", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--ADD", "net", "x"}, {}, 1, "",
     "zarpo: unknown option --ADD\nUsage: zarpo [options] filename areatag\n", {}},
    {"add_not_first_is_refused", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"/p", "--add", "net", "x"}, {}, 1, "",
     "zarpo: --add must be the first argument\nUsage: zarpo [options] filename areatag\n", {}},

    // --take
    {"take_quoted_and_own",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"MSG.TXT", kQuoted}},
     {"--take", "MSG.TXT", "net"}, {}, 0,
     "added: A quoted tagline that was wrapped because it is longer than the line.\n"
     "already in @DIR@/TAGS.TXT: Hello,   WORLD!\n",
     "", {{"TAGS.TXT", kTags + "A quoted tagline that was wrapped because it is longer than the line.\r\n"}}},
    {"take_from_standard_input", {{"ZARPO.INI", kIni}, {"COMP.TXT", "old\n"}}, {"--take", "-", "comp"},
     "> ... From a pipe\n", 0, "added: From a pipe\n", "", {{"COMP.TXT", "old\nFrom a pipe\n"}}},
    {"take_same_twice", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... Twice\n\n... twice\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0, "added: Twice\nalready in @DIR@/TAGS.TXT: twice\n", "",
     {{"TAGS.TXT", "Twice\n"}}},
    // Blocks as the wrap writes them: the blanks it dropped at the breaks
    // and the ends, and the underscore it printed as a blank, do not make
    // the taglines new.
    {"take_wrapped_blocks_are_the_same",
     {{"ZARPO.INI", kIni},
      {"TAGS.TXT", kWrappedBlanks + "\n" + "  " + kHan40 + "  \n"},
      {"MSG.TXT",
       "Hi\n\n... Two blanks after a full stop were the rule on typewriters, said Mr. Troan.\n"
       "... Under format=flowed a blank at the end of a line is a soft line break,\n"
       "... so the reader's mail program joins the lines again.\n\n"
       "...   " + kHan40.substr(0, 36 * 3) + "\n... " + kHan40.substr(36 * 3) + "\n--- Ed\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0,
     "already in @DIR@/TAGS.TXT: Two blanks after a full stop were the rule on typewriters, said Mr. Troan. "
     "Under format=flowed a blank at the end of a line is a soft line break, so the reader's mail program joins "
     "the lines again.\n"
     "already in @DIR@/TAGS.TXT: " + kHan40 + "\n",
     "", {}},
    // A tagline file's line with control bytes goes into a message with
    // blanks for them, and comes back as the tagline it was.
    {"take_drawn_control_bytes_are_the_same",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", "Ring\a the\x1b[1mbell\x7f\xc2\x9b" "2J\r\n"},
      {"MSG.TXT", "Hi\n\n... Ring  the [1mbell  2J\n--- Ed\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0, "already in @DIR@/TAGS.TXT: Ring  the [1mbell  2J\n", "", {}},
    // Lines whose first byte is not their key's first byte (a blank, a tab,
    // an underscore, a CR, a control byte, a C1 control in UTF-8, an upper
    // case letter) hold the taglines all the same; a no-break space is a
    // character of the key.
    {"take_held_behind_leading_bytes",
     {{"ZARPO.INI", kIni},
      {"TAGS.TXT", " blank first\n\ttab first\n_underscore first\n\rcr first\n\x01" "control first\n"
                   "\xc2\x85next line first\nUPPER first\n\xc2\xa0no-break first\n"},
      {"MSG.TXT", "Hi\n\n... Blank first\n\n... Tab first\n\n... Underscore first\n\n... Cr first\n\n"
                  "... Control first\n\n... Next line first\n\n... upper first\n\n... no-break first\n--- Ed\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0,
     "already in @DIR@/TAGS.TXT: Blank first\nalready in @DIR@/TAGS.TXT: Tab first\n"
     "already in @DIR@/TAGS.TXT: Underscore first\nalready in @DIR@/TAGS.TXT: Cr first\n"
     "already in @DIR@/TAGS.TXT: Control first\nalready in @DIR@/TAGS.TXT: Next line first\n"
     "already in @DIR@/TAGS.TXT: upper first\nadded: no-break first\n",
     "", {{"TAGS.TXT", " blank first\n\ttab first\n_underscore first\n\rcr first\n\x01" "control first\n"
                       "\xc2\x85next line first\nUPPER first\n\xc2\xa0no-break first\nno-break first\n"}}},
    {"take_no_tagline", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"MSG.TXT", "Hi\r\n...no\r\n--- Ed\r\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 1, "", "no tagline in MSG.TXT\n", {}},
    {"take_empty_input", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "-", "net"}, "", 1, "",
     "no tagline in -\n", {}},
    {"take_missing_message", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "MSG.TXT", "net"}, {}, 1, "",
     "MSG.TXT: no entity\n", {}},
    {"take_without_areatag", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... x\n"}}, {"--take", "MSG.TXT"}, {}, 1, "",
     kTakeUsage, {}},
    // Taglines over 1 MiB (cleaned) are skipped, named by the line where
    // they begin; one just at the limit, two lines joined, is kept.
    {"take_taglines_over_1_mib_skipped",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"MSG.TXT", "Hi\r\n\r\n... @x*1048577@\r\n\r\n... @x*524288@\r\n... @y*524287@\r\n\r\n"
                  " AB> ... @x*524288@\r\n AB> ... @y*524288@   \r\n... Short one\r\n--- Ed\r\n"}},
     {"--take", "MSG.TXT", "net"}, {}, 0, "added: @x*524288@ @y*524287@\nadded: Short one\n",
     "MSG.TXT: line 3: a tagline over 1 MiB (skipped)\nMSG.TXT: line 8: a tagline over 1 MiB (skipped)\n",
     {{"TAGS.TXT", kTags + "@x*524288@ @y*524287@\r\nShort one\r\n"}}},
    // Blanks only, however many, are no tagline and no warning.
    {"take_only_taglines_over_1_mib", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "-", "net"},
     "... @x*1048577@\n> ... @x*3000000@\n\n... @ *3000000@\n...  @\t*2000000@\n", 1, "",
     "-: line 1: a tagline over 1 MiB (skipped)\n-: line 2: a tagline over 1 MiB (skipped)\nno tagline in -\n", {}},
    // Blanks and control bytes before the text go as the cleaning drops
    // them, however many are on the line or on the lines before it.
    {"take_blanks_before_the_text_beyond_1_mib", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--take", "-", "net"},
     "Hi\r\n\r\n... @ *3000000@Far out\r\n\r\n> ... @\t*2000000@\r\n> ... @\x01*2000000@ quoted\r\n--- Ed\r\n", 0,
     "added: Far out\nadded: quoted\n", "", {{"TAGS.TXT", kTags + "Far out\r\nquoted\r\n"}}},
    {"take_extra_argument", {{"ZARPO.INI", kIni}, {"MSG.TXT", "... x\n"}}, {"--take", "MSG.TXT", "net", "more"},
     {}, 1, "", kTakeUsage, {}},

    // --import: fortune records, or lines where no "%" line is.
    {"import_fortune_tabs_crlf",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"IMPORT.TXT",
       "\"A quote\r\n\twith a tab,\"\r\n\t\t-- Someone\r\n%\r\nFirst  line\r\n\r\nafter an empty line\r\n%\r\n"
       "hello, WORLD!\r\n%\r\n"}},
     {"--import", "IMPORT.TXT", "net"}, {}, 0, "added 2, already in @DIR@/TAGS.TXT: 1\n", "",
     {{"TAGS.TXT", kTags + "\"A quote with a tab,\" -- Someone\r\nFirst  line after an empty line\r\n"}}},
    {"import_lines_from_standard_input", {{"ZARPO.INI", kIni}, {"COMP.TXT", "old\n"}}, {"--import", "-", "comp"},
     "one\n\n  two  \n\tthree\tfour\nONE\n__\nold\nlast without end", 0, "added 4, already in @DIR@/COMP.TXT: 2\n",
     "", {{"COMP.TXT", "old\none\ntwo\nthree four\nlast without end\n"}}},
    // Only a line of exactly "%" (a CR before its LF allowed) ends a record;
    // a tagline "%" is stored after a blank, so that the file stays one of
    // lines.
    {"import_percent_look_alikes_are_lines", {{"ZARPO.INI", kIni}, {"IMPORT.TXT", "a\n% \nb\n%%\n %\nc"}},
     {"--import", "IMPORT.TXT", "comp"}, {}, 0, "added 5, already in @DIR@/COMP.TXT: 1\n", "",
     {{"COMP.TXT", "a\n %\nb\n%%\nc\n"}}},
    {"import_percent_at_the_end_without_line_end", {{"ZARPO.INI", kIni}, {"IMPORT.TXT", "%\nx\ny\n%"}},
     {"--import", "IMPORT.TXT", "comp"}, {}, 0, "added 1, already in @DIR@/COMP.TXT: 0\n", "",
     {{"COMP.TXT", "x y\n"}}},
    {"import_all_held_file_untouched", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"IMPORT.TXT", "first TAGLINE\n%\nHello,_world!\n%\nfirst\ntagline\n"}},
     {"--import", "IMPORT.TXT", "net"}, {}, 0, "added 0, already in @DIR@/TAGS.TXT: 3\n", "", {}},
    {"import_control_bytes_become_blanks", {{"ZARPO.INI", kIni}},
     {"--import", "-", "comp"}, "bin\x01" "ary \x1b[2J\x7f end\r\nsoh\x01\r\n"s, 0,
     "added 2, already in @DIR@/COMP.TXT: 0\n", "", {{"COMP.TXT", "bin ary  [2J  end\nsoh\n"}}},
    // A NUL in the first 64 KiB: no text but a binary file (a fortune
    // file's strfile index, say).
    {"import_binary_file_refused", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"IMPORT.DAT", "\0\0\0\x02\0\0\0\x08\0\0\0\x40\0\0\0\x01%\0\0\0text\n"s}},
     {"--import", "IMPORT.DAT", "net"}, {}, 1, "", "IMPORT.DAT: a binary file, not imported\n", {}},
    {"import_nul_at_the_end_of_the_first_64_kib_refused", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}},
     {"--import", "-", "net"}, "@a*65535@\0\n"s, 1, "", "-: a binary file, not imported\n", {}},
    {"import_nul_after_the_first_64_kib_is_a_blank", {{"ZARPO.INI", kIni}},
     {"--import", "-", "comp"}, "@a*65535@\n\0x\n"s, 0, "added 2, already in @DIR@/COMP.TXT: 0\n", "",
     {{"COMP.TXT", "@a*65535@\nx\n"}}},
    // Taglines over 1 MiB (cleaned) are skipped, named by the line where
    // they begin; blanks at the ends do not count, and those within do.
    {"import_lines_over_1_mib_skipped",
     {{"ZARPO.INI", kIni}, {"IMPORT.TXT", "a\n@x*1048577@\n  @x*1048576@ \t\n@ *3000000@\na@ *1048575@b\nb\n"}},
     {"--import", "IMPORT.TXT", "comp"}, {}, 0, "added 3, already in @DIR@/COMP.TXT: 0\n",
     "IMPORT.TXT: line 2: a tagline over 1 MiB (skipped)\nIMPORT.TXT: line 5: a tagline over 1 MiB (skipped)\n",
     {{"COMP.TXT", "a\n@x*1048576@\nb\n"}}},
    {"import_records_over_1_mib_skipped", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"IMPORT.TXT", "one\n%\n\n@x*524288@\n@y*524288@\n%\n@x*524288@\n\n@y*524287@\n%\n"
                     "@z*1048577@\nmore\n%\nlast"}},
     {"--import", "IMPORT.TXT", "net"}, {}, 0, "added 3, already in @DIR@/TAGS.TXT: 0\n",
     "IMPORT.TXT: line 4: a tagline over 1 MiB (skipped)\nIMPORT.TXT: line 11: a tagline over 1 MiB (skipped)\n",
     {{"TAGS.TXT", kTags + "one\r\n@x*524288@ @y*524287@\r\nlast\r\n"}}},
    {"import_only_taglines_over_1_mib", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags},
      {"I\x1b[1mM.TXT", "@x*1048577@\r\n%\r\n@x*2000000@"}},
     {"--import", "I\x1b[1mM.TXT", "net"}, {}, 1, "",
     "I\\x1b[1mM.TXT: line 1: a tagline over 1 MiB (skipped)\nI\\x1b[1mM.TXT: line 3: a tagline over 1 MiB (skipped)\n"
     "no tagline in I\\x1b[1mM.TXT\n", {}},
    {"import_no_record", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--import", "-", "net"}, "%\n\n%\r\n  \t\n__\n", 1,
     "", "no tagline in -\n", {}},
    {"import_empty_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"IMPORT.TXT", ""}},
     {"--import", "IMPORT.TXT", "net"}, {}, 1, "", "no tagline in IMPORT.TXT\n", {}},
    {"import_missing_input", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--import", "NONE.TXT", "net"}, {}, 1, "",
     "NONE.TXT: no entity\n", {}},

    // Control bytes from outside: stored as blanks (a tab stays), and what
    // is printed of a file's text shows them escaped.
    {"take_control_bytes",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}, {"MSG.TXT", "... bin\0ary \x1b[2J\x7f end\n... \ttab\there\n\n> ... bell\a\n"s}},
     {"--take", "MSG.TXT", "net"}, {}, 0, "added: bin ary  [2J  end \ttab\there\nadded: bell\n", "",
     {{"TAGS.TXT", kTags + "bin ary  [2J  end \ttab\there\r\nbell\r\n"}}},
    {"add_control_bytes", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}},
     {"--add", "net", "esc\x1b[2J", "del\x7f", "tab\tkept\x01"}, {}, 0, "", "",
     {{"TAGS.TXT", kTags + "esc [2J del  tab\tkept\r\n"}}},
    {"add_file_name_escaped", {{"ZARPO.INI", "default @DIR@/T\x1b[1mX.TXT\n"}, {"T\x1b[1mX.TXT", "dup\n"}},
     {"--add", "net", "dup"}, {}, 0, "", "already in @DIR@/T\\x1b[1mX.TXT: dup\n", {}},
    {"take_file_name_escaped", {{"ZARPO.INI", "default @DIR@/T\x1b[1mX.TXT\n"}, {"T\x1b[1mX.TXT", "dup\n"}},
     {"--take", "-", "net"}, "... dup\n\n... new\n", 0, "already in @DIR@/T\\x1b[1mX.TXT: dup\nadded: new\n", "",
     {{"T\x1b[1mX.TXT", "dup\nnew\n"}}},
    {"error_line_name_escaped", {{"ZARPO.INI", "default @DIR@/no\x1b[1mdir/T.TXT\n"}}, {"--add", "net", "x"}, {}, 1,
     "", "@DIR@/no\\x1b[1mdir/T.TXT: no entity\n", {}},
    {"import_file_name_escaped", {{"ZARPO.INI", "default @DIR@/T\x1b[1mX.TXT\n"}, {"T\x1b[1mX.TXT", "dup\n"}},
     {"--import", "-", "net"}, "dup\n", 0, "added 0, already in @DIR@/T\\x1b[1mX.TXT: 1\n", "", {}},

    // A stray CR after the last line end stays; the new line follows it in
    // the file's line end, and by the text rules the CR is no line.
    {"add_after_stray_cr", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\n\r"}}, {"--add", "net", "b"}, {}, 0, "", "",
     {{"TAGS.TXT", "a\n\rb\n"}}},
    {"add_after_stray_cr_crlf", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\r\n\r"}}, {"--add", "net", "b"}, {}, 0, "", "",
     {{"TAGS.TXT", "a\r\n\rb\r\n"}}},
    {"take_after_stray_cr", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\n\r"}}, {"--take", "-", "net"}, "... b\n... \n\n... c\n",
     0, "added: b\nadded: c\n", "", {{"TAGS.TXT", "a\n\rb\nc\n"}}},
    // A fortune file as the tagline file: each new tagline a record of its
    // own, after a "%" line that ends the last record; the duplicates by
    // the records' joined text.
    {"add_into_fortune_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}}, {"--add", "net", "New", "one"}, {},
     0, "", "", {{"TAGS.TXT", "@FORTUNES@%\r\nNew one\r\n%\r\n"}}},
    {"add_fortune_duplicate", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}},
     {"--add", "net", "a record of three lines, the LAST indented"}, {}, 0, "",
     "already in @DIR@/TAGS.TXT: a record of three lines, the LAST indented\n", {}},
    {"take_into_fortune_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}}, {"--take", "-", "net"},
     "Hi\n\n... Trailing record without a percent\n... line\n\n... Taken\n--- Ed\n", 0,
     "already in @DIR@/TAGS.TXT: Trailing record without a percent line\nadded: Taken\n", "",
     {{"TAGS.TXT", "@FORTUNES@%\r\nTaken\r\n%\r\n"}}},
    {"import_into_fortune_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}}, {"--import", "-", "net"},
     "first record,\none line\n%\nImported\n%\n%\n", 0, "added 1, already in @DIR@/TAGS.TXT: 1\n", "",
     {{"TAGS.TXT", "@FORTUNES@%\r\nImported\r\n%\r\n"}}},
    // --delete: every tagline the same as the text, a record with its "%"
    // line; none is an error, and the file stays as it was.
    {"delete_several_lines", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "One  two\r\nkeep\r\none_TWO\r\n  ONE two\t\r\n"}},
     {"--delete", "net", "one", "two"}, {}, 0, "deleted 3 from @DIR@/TAGS.TXT\n", "", {{"TAGS.TXT", "keep\r\n"}}},
    {"delete_record", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}},
     {"--delete", "net", "a record of three lines, the last indented"}, {}, 0, "deleted 1 from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "First record, one line\r\n%\r\n%\r\nTrailing record\r\nwithout a percent line\r\n"}}},
    {"delete_first_record", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}},
     {"--delete", "net", "First record, one line"}, {}, 0, "deleted 1 from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "%\r\nA record of\nthree lines,\r\n  the last indented\n%\nTrailing record\r\nwithout a percent line\r\n"}}},
    {"delete_last_record_without_percent", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}},
     {"--delete", "net", "Trailing record without a percent line"}, {}, 0, "deleted 1 from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "First record, one line\r\n%\r\n%\r\nA record of\nthree lines,\r\n  the last indented\n%\n"}}},
    // The last "%" line goes with its record: the record after it gets one.
    {"delete_keeps_a_file_of_records", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "gone\n%\nstill\none record"}},
     {"--delete", "net", "gone"}, {}, 0, "deleted 1 from @DIR@/TAGS.TXT\n", "", {{"TAGS.TXT", "still\none record\n%\n"}}},
    {"delete_a_record_line_is_no_tagline", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@"}},
     {"--delete", "net", "A", "record", "of"}, {}, 1, "", "no tagline in @DIR@/TAGS.TXT is \"A record of\"\n", {}},
    {"delete_none", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--delete", "net", "Hello", "world"}, {}, 1, "",
     "no tagline in @DIR@/TAGS.TXT is \"Hello world\"\n", {}},
    // The text as typed (UTF-8 here), against the UTF-8 taglines and the
    // 8-bit ones of the file's charset alike.
    {"delete_in_each_charset",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\ncaf\xe9 au lait\nCaf\xc3\xa9 au  lait\ncafe au lait\n"}},
     {"--delete", "net", "caf\xc3\xa9 au lait"}, {}, 0, "deleted 2 from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\ncafe au lait\n"}}},
    // In the C locale (these runs' own) an 8-bit line goes out as its
    // bytes are, and those bytes given back are that line: in the charset
    // the file names, not the user's.
    {"delete_eight_bit_bytes_in_c_locale",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\n\xbd off\nCAF\xc3\x89 au lait\n\xbd  OFF\nkeep\n"}},
     {"--delete", "net", "\xbd", "off"}, {}, 0, "deleted 2 from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\nCAF\xc3\x89 au lait\nkeep\n"}}},
    {"add_eight_bit_bytes_in_c_locale", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\nx\n"}},
     {"--add", "net", "caf\xe9", "\xbd"}, {}, 0, "", "", {{"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\nx\ncaf\xe9 \xbd\n"}}},
    {"delete_missing_file", {{"ZARPO.INI", kIni}}, {"--delete", "comp", "x"}, {}, 1, "", "@DIR@/COMP.TXT: no entity\n",
     {}},
    {"delete_file_name_escaped", {{"ZARPO.INI", "default @DIR@/T\x1b[1mX.TXT\n"}, {"T\x1b[1mX.TXT", "dup\n"}},
     {"--delete", "net", "n\x1bo"}, {}, 1, "", "no tagline in @DIR@/T\\x1b[1mX.TXT is \"n o\"\n", {}},
    {"delete_without_text", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--delete", "net", "_"}, {}, 1, "",
     "Usage: zarpo --delete areatag text...\n", {}},

    // --tidy: blank lines and later duplicates by the rule, the first of
    // each kept in its place.
    {"tidy_lines", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\r\n\r\nB\r\n \t \r\nb\r\nc\r\nA_\r\n"}}, {"--tidy", "net"},
     {}, 0, "removed 2 duplicates and 2 blank lines from @DIR@/TAGS.TXT\n", "", {{"TAGS.TXT", "a\r\nB\r\nc\r\n"}}},
    {"tidy_singular", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\n\nA"}}, {"--tidy", "net"}, {}, 0,
     "removed 1 duplicate and 1 blank line from @DIR@/TAGS.TXT\n", "", {{"TAGS.TXT", "a\n"}}},
    {"tidy_nothing_to_drop", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\n__\nb"}}, {"--tidy", "net"}, {}, 0,
     "removed 0 duplicates and 0 blank lines from @DIR@/TAGS.TXT\n", "", {}},
    {"tidy_fortune_file", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "@FORTUNES@%\r\nfirst  RECORD, one line\r\n%\r\n \r\n%\r\n"}},
     {"--tidy", "net"}, {}, 0, "removed 1 duplicate and 2 blank lines from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "First record, one line\r\n%\r\nA record of\nthree lines,\r\n  the last indented\n%\n"
                   "Trailing record\r\nwithout a percent line\r\n%\r\n"}}},
    {"tidy_keeps_a_file_of_records", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "%\r\nlast one\r\nline"}}, {"--tidy", "net"},
     {}, 0, "removed 0 duplicates and 1 blank line from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "last one\r\nline\r\n%\r\n"}}},
    {"tidy_charset_line_and_ctrl_z_kept",
     {{"ZARPO.INI", kIni}, {"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\n\nchrs: latin-1 2\nx\nX\x1a" "x\n\n"}}, {"--tidy", "net"},
     {}, 0, "removed 1 duplicate and 1 blank line from @DIR@/TAGS.TXT\n", "",
     {{"TAGS.TXT", "\x01" "CHRS: LATIN-1 2\nchrs: latin-1 2\nx\n\x1a" "x\n\n"}}},
    {"tidy_missing_file", {{"ZARPO.INI", kIni}}, {"--tidy", "comp"}, {}, 1, "", "@DIR@/COMP.TXT: no entity\n", {}},
    {"tidy_extra_argument", {{"ZARPO.INI", kIni}, {"TAGS.TXT", kTags}}, {"--tidy", "net", "more"}, {}, 1, "",
     "Usage: zarpo --tidy areatag\n", {}},

    {"import_after_stray_cr", {{"ZARPO.INI", kIni}, {"TAGS.TXT", "a\n\r"}}, {"--import", "-", "net"}, "b\n", 0,
     "added 1, already in @DIR@/TAGS.TXT: 0\n", "", {{"TAGS.TXT", "a\n\rb\n"}}},
};

class Manage : public ::testing::TestWithParam<ManageCase> {};

TEST_P(Manage, StreamsStatusAndFiles) {
  const ManageCase& c = GetParam();
  Sandbox box;
  for (const auto& [name, bytes] : c.before) box.Write(name, Expand(bytes, box.Dir()));
  RunSpec run_spec;
  run_spec.args = c.args;
  if (c.input) run_spec.input = Expand(*c.input, box.Dir());

  const RunResult r = box.Run(run_spec);

  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.status);
  // Outputs too long to show are compared whole all the same.
  const auto same_text = [](const std::string& got, const std::string& want) {
    if (got.size() + want.size() < 10000) {
      EXPECT_EQ(Show(got), Show(want));
    } else {
      EXPECT_TRUE(got == want) << Show(got.substr(0, 300)) << "... (" << got.size() << " bytes)";
    }
  };
  same_text(r.out, Expand(c.out, box.Dir()));
  same_text(r.err, Expand(c.err, box.Dir()));
  Files expected;
  for (const auto& [name, bytes] : c.before) expected[name] = Expand(bytes, box.Dir());
  for (const auto& [name, bytes] : c.after) expected[name] = Expand(bytes, box.Dir());
  expected["zarpo"] = "";
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) names.push_back(name);
  EXPECT_EQ(ListDir(box.Dir()), names);
  for (const auto& [name, bytes] : expected) {
    if (name == "zarpo") continue;
    EXPECT_TRUE(SameBytes(box.Read(name).value_or("<missing>"), bytes)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Manage, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Inputs far larger than what the program holds: the message of --take and
// the file to import pass as streams, and many new taglines go through the
// spools; the peak resident set stays well under the input's size.
TEST(Manage, LargeInputsInBoundedMemory) {
  const bool measure = PeakMemoryIsMeasured();
  // The inputs are written piece by piece, so that this process stays small:
  // a child's peak resident set starts from its parent's at the fork.
  constexpr std::size_t kInput = std::size_t{32} << 20;
  constexpr long kBoundKib = 16 << 10;
  const auto write_repeated = [](const std::string& path, const std::string& head, const std::string& piece) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::int64_t copies = 0;
    for (std::size_t size = head.size(); size < kInput; size += piece.size(), ++copies) out << piece;
    return copies;
  };
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "Record 7 of the loop\n");

  // No tagline at all in a long message, one line of it longer than a read block.
  write_repeated(box.Path("MSG.TXT"), "Hi\n" + std::string(200000, 'x') + "\n",
                 "Plain text of a long message, line after line.\n");
  RunResult r = box.Run({"--take", "MSG.TXT", "net"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no tagline in MSG.TXT\n");
  if (measure) {
    EXPECT_LT(r.max_rss_kib, kBoundKib);
  }

  // The same thousand records again and again, in fortune format.
  std::string records;
  for (int i = 0; i < 1000; ++i) records += "Record " + std::to_string(i) + "\n\tof the loop\n%\n";
  const std::int64_t copies = write_repeated(box.Path("IMPORT.TXT"), "", records);
  r = box.Run({"--import", "IMPORT.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added 999, already in " + box.Path("TAGS.TXT") + ": " + std::to_string(copies * 1000 - 999) + "\n");
  if (measure) {
    EXPECT_LT(r.max_rss_kib, kBoundKib);
  }
  std::filesystem::remove(box.Path("MSG.TXT"));
  std::filesystem::remove(box.Path("IMPORT.TXT"));
  std::string expected = "Record 7 of the loop\n";
  for (int i = 0; i < 1000; ++i) {
    if (i != 7) expected += "Record " + std::to_string(i) + " of the loop\n";
  }
  EXPECT_TRUE(SameBytes(box.Read("TAGS.TXT").value_or(""), expected));

  // A message with more new taglines than the spools keep in memory: every
  // one is reported, in order, and lands once.
  std::string many;
  std::string report;
  std::string added;
  for (int i = 0; i < 60000; ++i) {
    const std::string t = "Taken tagline number " + std::to_string(i) + " of a long message";
    many += "... " + t + "\n\n";
    report += "added: " + t + "\n";
    added += t + "\n";
  }
  many += "... taken TAGLINE number 0 of a long message\n";
  report += "already in " + box.Path("TAGS.TXT") + ": taken TAGLINE number 0 of a long message\n";
  RunSpec take;
  take.args = {"--take", "-", "net"};
  take.input = many;
  r = box.Run(take);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == report) << r.out.size();
  EXPECT_TRUE(SameBytes(box.Read("TAGS.TXT").value_or(""), expected + added));
}

// Huge taglines and many unique ones: a 100 MB line taken from a message
// and imported, and 32 MB of unique lines imported, each under 64 MiB of
// peak resident set (the duplicate lookup's budget included).
TEST(Manage, HugeInputsUnder64MiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is no measure";
#endif
  if (std::getenv("ZARPO_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind's memory is no measure";
  constexpr long kBoundKib = 64 << 10;
  constexpr std::size_t kLine = 100'000'000;
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "old\n");
  // Written piece by piece, so that this process stays small: a child's
  // peak resident set starts from its parent's at the fork.
  const auto write_line = [&](const std::string& name, const std::string& head, const std::string& tail) {
    std::ofstream out(box.Path(name), std::ios::binary);
    out << head;
    const std::string piece(1 << 16, 'x');
    for (std::size_t n = 0; n < kLine; n += piece.size()) out << piece;
    out << tail;
  };
  struct Run {
    const char* command;
    const char* input;
  };
  write_line("MSG.TXT", "Hi\n\n... ", "\n--- Ed\n");
  write_line("LINE.TXT", "", "\n");
  for (const Run& run : {Run{"--take", "MSG.TXT"}, Run{"--import", "LINE.TXT"}}) {
    const RunResult r = box.Run({run.command, run.input, "net"});
    EXPECT_EQ(r.status, 1) << run.command;
    EXPECT_EQ(r.err, std::string(run.input) + ": line " + (run.input[0] == 'M' ? "3" : "1") +
                         ": a tagline over 1 MiB (skipped)\nno tagline in " + run.input + "\n");
    EXPECT_LT(r.max_rss_kib, kBoundKib) << run.command;
    std::filesystem::remove(box.Path(run.input));
  }
  EXPECT_EQ(box.Read("TAGS.TXT"), "old\n");

  std::int64_t lines = 0;
  {
    std::ofstream out(box.Path("UNIQUE.TXT"), std::ios::binary);
    for (std::size_t size = 0; size < (std::size_t{32} << 20); ++lines) {
      const std::string line = "Unique tagline number " + std::to_string(lines) + "\n";
      out << line;
      size += line.size();
    }
  }
  const RunResult r = box.Run({"--import", "UNIQUE.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added " + std::to_string(lines) + ", already in " + box.Path("TAGS.TXT") + ": 0\n");
  EXPECT_LT(r.max_rss_kib, kBoundKib);
}

// A tidy with nothing to drop, and a delete that finds nothing, leave the
// file itself alone: the same inode, the same time of change.
TEST(Manage, NothingToTakeOutLeavesTheFileAlone) {
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  for (const std::string bytes : {"one\r\ntwo\r\n", "one\n%\ntwo\n%\n"}) {
    box.Write("TAGS.TXT", bytes);
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, box.Path("TAGS.TXT").c_str(), old_times, 0), 0);
    const struct stat before = Lstat(box.Path("TAGS.TXT"));
    RunResult r = box.Run({"--tidy", "net"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 0 duplicates and 0 blank lines from " + box.Path("TAGS.TXT") + "\n");
    r = box.Run({"--delete", "net", "three"});
    EXPECT_EQ(r.status, 1);
    const struct stat after = Lstat(box.Path("TAGS.TXT"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(box.Read("TAGS.TXT"), bytes);
    EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"TAGS.TXT", "ZARPO.INI", "zarpo"}));
  }
}

// --tidy and --delete of a tagline file far larger than their key budget:
// every tagline of its first half comes again in its second, so the tidy
// takes many batches; each run stays under 64 MiB of peak resident set and
// the file comes out byte for byte.
TEST(Manage, TidyAndDeleteOfAHugeFileUnder64MiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is no measure";
#endif
  if (std::getenv("ZARPO_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind's memory is no measure";
  constexpr long kBoundKib = 64 << 10;
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  constexpr int kTaglines = 1'200'000;
  const auto tagline = [](int i) { return "Tidy tagline number " + std::to_string(i) + " of the huge file"; };
  // Written piece by piece, so that this process stays small: a child's
  // peak resident set starts from its parent's at the fork.
  {
    std::ofstream out(box.Path("TAGS.TXT"), std::ios::binary);
    for (int i = 0; i < kTaglines; ++i) out << tagline(i) << (i % 1000 == 0 ? "\n\n" : "\n");
    for (int i = 0; i < kTaglines; ++i) out << (i % 2 == 0 ? "tidy TAGLINE_number " : "Tidy tagline number ")
                                            << i << " of  the huge file\n";
  }
  RunResult r = box.Run({"--tidy", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed " + std::to_string(kTaglines) + " duplicates and " + std::to_string(kTaglines / 1000) +
                       " blank lines from " + box.Path("TAGS.TXT") + "\n");
  EXPECT_LT(r.max_rss_kib, kBoundKib);

  r = box.Run({"--delete", "net", tagline(7)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 1 from " + box.Path("TAGS.TXT") + "\n");
  EXPECT_LT(r.max_rss_kib, kBoundKib);
  std::string expected;
  for (int i = 0; i < kTaglines; ++i) {
    if (i != 7) expected += tagline(i) + "\n";
  }
  EXPECT_TRUE(SameBytes(box.Read("TAGS.TXT").value_or(""), expected));
}

// A tagline that zarpo wrote into a message and that is taken back from it
// is the line it was, also when a reader quoted the message.
TEST(Manage, RoundTripThroughAMessage) {
  const std::string lines[] = {
      "Ideas are cheap; the trouble is that nobody ever agrees on which one of them to build first.",
      "Short and sweet.",
      std::string(120, 'x') + " and a word longer than a line",
      "Two  blanks, a tab\tand all: " + std::string(60, '=') + " the wrap still gives it back whole, " +
          std::string(40, '-') + " end.",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    for (const bool quoted : {false, true}) {
      Sandbox box;
      box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\ntaken " + box.Path("TAKEN.TXT") + "\n");
      box.Write("TAGS.TXT", line + "\r\n");
      box.Write("MSG.TXT", "Hello\r\n--- Ed\r\n");
      const RunResult written = box.Run({"MSG.TXT", "net"});
      ASSERT_EQ(written.status, 0) << written.err;
      std::string message = *box.Read("MSG.TXT");
      if (quoted) {
        std::string q;
        for (std::size_t at = 0; at < message.size();) {
          const std::size_t lf = message.find('\n', at);
          q += " AB> " + message.substr(at, lf + 1 - at);
          at = lf + 1;
        }
        message = q;
      }
      RunSpec take;
      take.args = {"--take", "-", "taken"};
      take.input = message;
      const RunResult r = box.Run(take);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "added: " + line + "\n");
      EXPECT_TRUE(SameBytes(box.Read("TAKEN.TXT").value_or("<missing>"), line + "\n"));
    }
  }
}

// The tagline just added is the one a normal run then draws.
TEST(Manage, AddedTaglineIsDrawn) {
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("MSG.TXT", "Hello\r\n--- Ed\r\n");
  const RunResult added = box.Run({"--add", "net", "The", "only", "one"});
  ASSERT_EQ(added.status, 0) << added.err;
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), "Hello\r\n\r\n... The only one\r\n--- Ed\r\n"));
}

}  // namespace
}  // namespace zarpo::blackbox
