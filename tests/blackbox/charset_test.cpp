// Charsets, end to end: tagline files in CP437, CP866, Latin-1 and UTF-8
// go into messages, onto the standard output and into tagline files, each
// in the charset it is written in there; every result is compared byte for
// byte with its golden file under charset/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

enum class Mode { kRun, kAgain, kPrint, kAdd, kTake, kImport };

struct CharsetCase {
  const char* name;
  Mode mode;
  const char* tags;      // charset/<tags> is TAGS.TXT
  const char* input;     // kRun, kAgain, kTake: charset/<input> is the message; kImport: the file imported; kAdd: TEXT
  const char* charset;   // ZARPO_CHARSET; nullptr: unset
  const char* locale;    // LANG; nullptr: unset (the C locale)
  const char* expected;  // charset/<expected>: the message (kRun, kAgain), the standard output (kPrint), TAGS.TXT (the rest)
  // What --take reports on the standard output, --add on the standard
  // error stream; "@" stands for the sandbox directory.
  std::string report = "";
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kKoi8Locale = "ru_RU.KOI8-R";
constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

const CharsetCase kCases[] = {
    // A run: the tagline in the message's charset, which its CHRS kludge
    // names (in front of the insertion point), else UTF-8 when the message
    // is valid UTF-8, else ZARPO_CHARSET; a message of ASCII alone takes the
    // locale's, and in the C locale the tagline's bytes as they are.
    // Transliterated where the target lacks a character (the tables of the
    // locale), or "?".
    {"run_cp866_into_utf8", Mode::kRun, "cp866.tags", "msg_utf8.in", "CP866", nullptr, "run_cp866_into_utf8.expected"},
    {"run_cp437_into_utf8", Mode::kRun, "cp437.tags", "msg_utf8.in", nullptr, nullptr, "run_cp437_into_utf8.expected"},
    {"run_utf8_into_cp866_kludge", Mode::kRun, "utf8.tags", "msg_cp866_chrs.in", nullptr, kUtf8Locale,
     "run_utf8_into_cp866.expected"},
    {"run_utf8_into_cp866_by_charset", Mode::kRun, "utf8.tags", "msg_cp866.in", "CP866", kUtf8Locale,
     "run_utf8_into_cp866_lf.expected"},
    {"run_utf8_into_fido_kludge", Mode::kRun, "utf8.tags", "msg_fido_chrs.in", nullptr, kUtf8Locale,
     "run_utf8_into_fido.expected"},
    {"run_latin1_into_cp866_kludge", Mode::kRun, "latin1.tags", "msg_cp866_chrs.in", "ISO-8859-1", kUtf8Locale,
     "run_latin1_into_cp866.expected"},
    {"run_utf8_into_ibmpc_c_locale", Mode::kRun, "utf8.tags", "msg_ibmpc_chrs.in", "CP866", nullptr,
     "run_utf8_into_ibmpc_c_locale.expected"},
    {"run_cp866_into_ascii_kludge_same", Mode::kRun, "cp866.tags", "msg_ascii_chrs.in", "CP866", nullptr,
     "run_cp866_into_ascii_kludge.expected"},
    {"run_cp866_into_utf8_kludge", Mode::kRun, "cp866.tags", "msg_utf8_chrs.in", "CP866", nullptr,
     "run_cp866_into_utf8_kludge.expected"},
    {"run_cp437_into_ascii_unchanged", Mode::kRun, "cp437.tags", "msg_ascii.in", nullptr, nullptr,
     "run_cp437_into_ascii.expected"},
    {"run_cp866_into_ascii_unchanged", Mode::kRun, "cp866.tags", "msg_ascii.in", "CP866", nullptr,
     "run_cp866_into_ascii.expected"},
    {"run_latin1_into_ascii_unchanged", Mode::kRun, "latin1.tags", "msg_ascii.in", "ISO-8859-1", nullptr,
     "run_latin1_into_ascii.expected"},
    {"run_latin1_into_ascii_utf8_locale", Mode::kRun, "latin1.tags", "msg_ascii.in", "ISO-8859-1", kUtf8Locale,
     "run_latin1_into_ascii_utf8.expected"},
    {"run_cp866_into_ascii_utf8_locale", Mode::kRun, "cp866.tags", "msg_ascii.in", "CP866", kUtf8Locale,
     "run_cp866_into_ascii_utf8.expected"},
    {"run_cp437_into_ascii_utf8_locale", Mode::kRun, "cp437.tags", "msg_ascii.in", nullptr, kUtf8Locale,
     "run_cp437_into_ascii_utf8.expected"},
    {"run_utf8_into_ascii_unchanged", Mode::kRun, "utf8.tags", "msg_ascii.in", "CP866", nullptr,
     "run_utf8_into_ascii.expected"},
    {"run_kludge_after_tear_line_ignored", Mode::kRun, "utf8.tags", "msg_kludge_after_tear.in", nullptr, nullptr,
     "run_kludge_after_tear.expected"},
    {"run_unknown_kludge_unchanged", Mode::kRun, "utf8.tags", "msg_unknown_chrs.in", "CP866", nullptr,
     "run_unknown_kludge.expected"},
    // A wide charset is no charset of a message of lines: as unknown.
    {"run_utf16_kludge_unchanged", Mode::kRun, "utf8.tags", "msg_utf16_chrs.in", "CP866", nullptr,
     "run_utf16_kludge.expected"},
    // A name of no letter or digit is no name (iconv took it for the
    // locale's charset, café as caf?).
    {"run_plus_kludge_unchanged", Mode::kRun, "utf8_cafe.tags", "msg_plus_chrs.in", nullptr, nullptr,
     "run_plus_kludge.expected"},
    {"run_bang_kludge_unchanged", Mode::kRun, "utf8_cafe.tags", "msg_bang_chrs.in", nullptr, nullptr,
     "run_bang_kludge.expected"},
    // A tagline file that names its charset in its first line is read in
    // it, whatever ZARPO_CHARSET says, and that line is never drawn.
    {"run_cp866_file_into_utf8", Mode::kRun, "cp866_chrs.tags", "msg_utf8.in", "KOI8-R", nullptr,
     "run_cp866_into_utf8.expected"},
    {"run_latin1_file_into_ascii_utf8_locale", Mode::kRun, "latin1_chrs.tags", "msg_ascii.in", "CP866",
     kUtf8Locale, "run_latin1_into_ascii_utf8.expected"},
    // The kludge's keyword in any case, with no level and a CR LF.
    {"run_cp866_file_lower_case_line", Mode::kRun, "cp866_chrs_lower.tags", "msg_utf8.in", "KOI8-R", nullptr,
     "run_cp866_into_utf8.expected"},
    {"run_utf8_into_lower_case_kludge", Mode::kRun, "utf8.tags", "msg_cp866_chrs_lower.in", nullptr, kUtf8Locale,
     "run_utf8_into_cp866_lower.expected"},
    // The wrap counts what goes in: 70 letters, 130 bytes in UTF-8.
    {"run_cp866_long_into_utf8", Mode::kRun, "cp866_long.tags", "msg_utf8.in", "CP866", nullptr,
     "run_cp866_long_into_utf8.expected"},
    {"run_utf8_long_into_cp866", Mode::kRun, "utf8_long.tags", "msg_cp866_chrs.in", nullptr, nullptr,
     "run_utf8_long_into_cp866.expected"},
    // iconv's other name of UTF-8: 70 columns, no wrap.
    {"run_utf8_long_into_utf8_nodash_kludge", Mode::kRun, "utf8_long.tags", "msg_utf8_nodash_chrs.in", nullptr,
     kUtf8Locale, "run_utf8_long_into_utf8_nodash.expected"},

    // /again: the old tagline, in the message's charset, is known in the
    // file's (as --take would store it), so the file's other tagline comes,
    // not one that is the same by the duplicate rule.
    {"again_utf8_message_cp437_file", Mode::kAgain, "again_cp437.tags", "run_cp437_into_utf8.expected", nullptr,
     nullptr, "again_into_utf8.expected"},
    {"again_cp866_kludge_utf8_file", Mode::kAgain, "again_utf8.tags", "again_cp866_chrs.in", nullptr, kUtf8Locale,
     "again_into_cp866.expected"},
    // One that goes in the same as the old one is not taken either: a UTF-8
    // line of a file whose charset line names CP437, and one the CP866
    // message shows only in part ("cafe ?").
    {"again_utf8_line_of_a_cp437_file", Mode::kAgain, "again_utf8_line_cp437_file.tags",
     "run_cp437_into_utf8.expected", nullptr, nullptr, "again_into_utf8.expected"},
    {"again_cp866_kludge_lossy", Mode::kAgain, "again_lossy.tags", "run_utf8_into_cp866.expected", nullptr,
     kUtf8Locale, "again_lossy_into_cp866.expected"},

    // --print: in the locale's charset; in the C locale the bytes as they are.
    {"print_cp866_utf8_locale", Mode::kPrint, "cp866.tags", nullptr, "CP866", kUtf8Locale, "print_cp866.utf8.expected"},
    {"print_cp866_koi8_locale", Mode::kPrint, "cp866.tags", nullptr, "CP866", kKoi8Locale, "print_cp866.koi8r.expected"},
    {"print_cp866_c_locale", Mode::kPrint, "cp866.tags", nullptr, "CP866", nullptr, "print_cp866.c.expected"},
    {"print_cp437_by_default", Mode::kPrint, "cp437.tags", nullptr, nullptr, kUtf8Locale, "print_cp437.utf8.expected"},
    {"print_empty_charset_is_default", Mode::kPrint, "cp437.tags", nullptr, "", kUtf8Locale,
     "print_cp437.utf8.expected"},
    {"print_latin1_utf8_locale", Mode::kPrint, "latin1.tags", nullptr, "ISO-8859-1", kUtf8Locale,
     "print_latin1.utf8.expected"},
    {"print_cp866_file", Mode::kPrint, "cp866_chrs.tags", nullptr, "KOI8-R", kUtf8Locale,
     "print_cp866.utf8.expected"},
    {"print_latin1_file", Mode::kPrint, "latin1_chrs.tags", nullptr, nullptr, kUtf8Locale,
     "print_latin1.utf8.expected"},
    // ZARPO_CHARSET takes FidoNet's names too.
    {"print_fido_name_charset", Mode::kPrint, "cp866.tags", nullptr, "+7_FIDO", kUtf8Locale,
     "print_cp866.utf8.expected"},
    {"print_ibmpc_charset", Mode::kPrint, "cp437.tags", nullptr, "IBMPC", kUtf8Locale, "print_cp437.utf8.expected"},
    {"print_latin_1_charset", Mode::kPrint, "latin1.tags", nullptr, "latin-1", kUtf8Locale,
     "print_latin1.utf8.expected"},
    // A charset with combining marks is one of a character a byte too.
    {"print_cp1255_charset", Mode::kPrint, "cp1255.tags", nullptr, "CP1255", kUtf8Locale,
     "print_cp1255.utf8.expected"},
    // What the target lacks is transliterated, or one "?".
    {"print_utf8_koi8_locale", Mode::kPrint, "utf8.tags", nullptr, "CP866", kKoi8Locale, "print_utf8.koi8r.expected"},
    {"print_utf8_latin1_locale", Mode::kPrint, "utf8.tags", nullptr, nullptr, kLatin1Locale,
     "print_utf8.latin1.expected"},
    {"print_utf8_c_locale", Mode::kPrint, "utf8.tags", nullptr, "CP866", nullptr, "print_utf8.c.expected"},
    // The wrap counts the converted text: 70 letters, 130 bytes in UTF-8.
    {"print_cp866_long_wraps_letters", Mode::kPrint, "cp866_long.tags", nullptr, "CP866", kUtf8Locale,
     "print_cp866_long.utf8.expected"},

    // --add: the words in the locale's charset (in the C locale UTF-8 when
    // they are valid UTF-8), stored in the file's; the duplicate rule then
    // compares like with like.
    {"add_cp866_utf8_locale", Mode::kAdd, "cp866.tags", "Ещё один", "CP866", kUtf8Locale, "add_cp866.expected"},
    {"add_cp866_koi8_locale", Mode::kAdd, "cp866.tags", "\xe5\xdd\xa3 \xcf\xc4\xc9\xce", "CP866", kKoi8Locale,
     "add_cp866.expected"},
    {"add_cp866_c_locale", Mode::kAdd, "cp866.tags", "Ещё один", "CP866", nullptr, "add_cp866.expected"},
    {"add_latin1_utf8_locale", Mode::kAdd, "latin1.tags", "Crème brûlée", "ISO-8859-1", kUtf8Locale,
     "add_latin1.expected"},
    {"add_utf8_latin1_locale", Mode::kAdd, "utf8.tags", "Cr\xe8me br\xfbl\xe9" "e", nullptr, kLatin1Locale,
     "add_utf8_from_latin1.expected"},
    {"add_empty_file_is_utf8", Mode::kAdd, "empty.tags", "\xe5\xdd\xa3 \xcf\xc4\xc9\xce", "CP866", kKoi8Locale,
     "add_empty_from_koi8.expected"},
    {"add_duplicate_in_the_files_charset", Mode::kAdd, "cp866.tags", "Привет,   мир!", "CP866", kUtf8Locale,
     "cp866.tags", "already in @/TAGS.TXT: Привет,   мир!\n"},
    // A file's own charset line: stored in that charset, the line kept first.
    {"add_cp866_file", Mode::kAdd, "cp866_chrs.tags", "Ещё один", nullptr, kUtf8Locale, "add_cp866_chrs.expected"},
    {"add_latin1_file", Mode::kAdd, "latin1_chrs.tags", "Crème brûlée", "CP866", kUtf8Locale,
     "add_latin1_chrs.expected"},
    {"add_duplicate_in_a_cp866_file", Mode::kAdd, "cp866_chrs.tags", "Привет,   мир!", nullptr, kUtf8Locale,
     "cp866_chrs.tags", "already in @/TAGS.TXT: Привет,   мир!\n"},

    // --take: the message's charset (its CHRS kludge, else UTF-8 when it is
    // valid UTF-8, else ZARPO_CHARSET) into the file's; reported in the
    // locale's.
    {"take_cp866_kludge_into_utf8", Mode::kTake, "utf8.tags", "take_cp866_chrs.in", nullptr, kUtf8Locale,
     "take_cp866_into_utf8.expected", "added: Тише едешь, дальше будешь.\n"},
    {"take_fido_kludge_into_utf8", Mode::kTake, "utf8.tags", "take_fido_chrs.in", nullptr, kUtf8Locale,
     "take_cp866_into_utf8.expected", "added: Тише едешь, дальше будешь.\n"},
    {"take_cp866_into_utf8", Mode::kTake, "utf8.tags", "take_cp866.in", "CP866", kUtf8Locale,
     "take_cp866_into_utf8.expected", "added: Тише едешь, дальше будешь.\n"},
    {"take_utf8_into_cp866", Mode::kTake, "cp866.tags", "take_utf8.in", "CP866", kUtf8Locale,
     "take_utf8_into_cp866.expected", "added: Лучше поздно, чем никогда.\n"},
    {"take_ibmpc_kludge_into_utf8", Mode::kTake, "utf8.tags", "take_ibmpc_chrs.in", "CP866", kUtf8Locale,
     "take_ibmpc_into_utf8.expected", "added: Café «ok» for £5\n"},
    {"take_ibmpc_kludge_into_latin1", Mode::kTake, "latin1.tags", "take_ibmpc_chrs.in", "ISO-8859-1", nullptr,
     "take_ibmpc_into_latin1.expected", "added: Caf\xe9 \xabok\xbb for \xa3" "5\n"},
    // --import: each record in its own charset (a CP866 one and a UTF-8
    // one here), into the file's.
    {"import_mixed_into_cp866", Mode::kImport, "cp866.tags", "import_mixed.txt", "CP866", nullptr,
     "import_mixed_into_cp866.expected"},
    {"import_mixed_into_utf8", Mode::kImport, "utf8.tags", "import_mixed.txt", "CP866", nullptr,
     "import_mixed_into_utf8.expected"},
    {"take_utf8_into_cp866_file", Mode::kTake, "cp866_chrs.tags", "take_utf8.in", nullptr, kUtf8Locale,
     "take_utf8_into_cp866_chrs.expected", "added: Лучше поздно, чем никогда.\n"},
    {"import_mixed_into_cp866_file", Mode::kImport, "cp866_chrs.tags", "import_mixed.txt", "CP866", nullptr,
     "import_mixed_into_cp866_chrs.expected"},
    // A tagline file imported: its charset line read as its charset, and
    // no tagline.
    {"import_cp866_file", Mode::kImport, "empty.tags", "cp866_chrs.tags", "KOI8-R", nullptr,
     "import_cp866_file_into_empty.expected"},
    // An unknown kludge name: the bytes as they are.
    {"take_unknown_kludge_unchanged", Mode::kTake, "utf8.tags", "take_unknown_chrs.in", "CP866", nullptr,
     "take_unknown_into_utf8.expected", "added: \x92\xa8\xe8\xa5 \xa5\xa4\xa5\xe8\xec, \xa4\xa0\xab\xec\xe8\xa5 \xa1\xe3\xa4\xa5\xe8\xec.\n"},
};

class Charsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(Charsets, ByteForByte) {
  const CharsetCase& c = GetParam();
  RunSpec run_spec;
  if (c.locale != nullptr) {
    if (const std::string why = UseLocale(run_spec, c.locale, ZARPO_TEST_LOCALES); !why.empty()) GTEST_SKIP() << why;
  }
  if (c.charset != nullptr) run_spec.env["ZARPO_CHARSET"] = c.charset;
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  const std::string tags = Fixture(std::string("charset/") + c.tags);
  box.Write("TAGS.TXT", tags);
  switch (c.mode) {
    case Mode::kRun:
    case Mode::kAgain:
      box.Write("MSG.TXT", Fixture(std::string("charset/") + c.input));
      run_spec.args = {"MSG.TXT", "net"};
      if (c.mode == Mode::kAgain) run_spec.args.insert(run_spec.args.begin(), "/again");
      break;
    case Mode::kPrint:
      run_spec.args = {"--print", "net"};
      break;
    case Mode::kAdd:
      run_spec.args = {"--add", "net", c.input};
      break;
    case Mode::kTake:
      box.Write("MSG.TXT", Fixture(std::string("charset/") + c.input));
      run_spec.args = {"--take", "MSG.TXT", "net"};
      break;
    case Mode::kImport:
      box.Write("IN.TXT", Fixture(std::string("charset/") + c.input));
      run_spec.args = {"--import", "IN.TXT", "net"};
      break;
  }

  const std::string expected = Fixture(std::string("charset/") + c.expected);
  // A redraw is a random draw: it is made a few times on the same message,
  // and the old tagline must never come back.
  for (int again = 1; c.mode == Mode::kAgain && again < 4; ++again) {
    const RunResult earlier = box.Run(run_spec);
    EXPECT_EQ(earlier.status, 0) << earlier.err;
    EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), expected));
    box.Write("MSG.TXT", Fixture(std::string("charset/") + c.input));
  }
  const RunResult r = box.Run(run_spec);

  std::string report = c.report;
  for (std::size_t at = report.find('@'); at != std::string::npos; at = report.find('@', at + 1)) {
    report.replace(at, 1, box.Dir());
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(c.mode == Mode::kAdd ? report : ""));
  if (c.mode == Mode::kTake) {
    EXPECT_EQ(Show(r.out), Show(report));
  }
  switch (c.mode) {
    case Mode::kRun:
    case Mode::kAgain:
      EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), expected));
      EXPECT_EQ(Show(r.out), Show(""));
      break;
    case Mode::kPrint:
      EXPECT_TRUE(SameBytes(r.out, expected));
      break;
    case Mode::kAdd:
    case Mode::kTake:
    case Mode::kImport:
      EXPECT_TRUE(SameBytes(box.Read("TAGS.TXT").value_or("<missing>"), expected));
      break;
  }
  if (c.mode == Mode::kRun || c.mode == Mode::kAgain || c.mode == Mode::kPrint) {
    EXPECT_TRUE(SameBytes(box.Read("TAGS.TXT").value_or(""), tags));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Charsets, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A ZARPO_CHARSET that names no 8-bit charset stops every kind of run
// before it does anything: one line naming it, exit status 1, nothing
// written.
constexpr const char* kNotEightBit = "zarpo: ZARPO_CHARSET must name an 8-bit charset: ";
struct UnknownCase {
  const char* name;
  const char* charset;
  std::vector<std::string> args;
  const char* said = "zarpo: unknown charset in ZARPO_CHARSET: ";
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

const UnknownCase kUnknown[] = {
    {"run", "NO-SUCH-CHARSET", {"MSG.TXT", "net"}},
    {"run_pick", "NO-SUCH-CHARSET", {"/p", "MSG.TXT", "net"}},
    {"print", "NO-SUCH-CHARSET", {"--print", "net"}},
    {"add", "NO-SUCH-CHARSET", {"--add", "net", "A new one."}},
    {"take", "NO-SUCH-CHARSET", {"--take", "MSG.TXT", "net"}},
    {"help", "NO-SUCH-CHARSET", {"--help"}},
    {"usage_error", "NO-SUCH-CHARSET", {"MSG.TXT"}},
    // A name with an iconv suffix or a list is no name.
    {"suffix", "CP866//TRANSLIT", {"MSG.TXT", "net"}},
    {"list", "CP866,UTF-8", {"MSG.TXT", "net"}},
    {"blank", " ", {"MSG.TXT", "net"}},
    // Shown with its control bytes escaped, on one line.
    {"control_bytes", "X\x1b[31m\nY", {"MSG.TXT", "net"}},
    // iconv would take these for the locale's charset.
    {"plus", "+", {"MSG.TXT", "net"}},
    {"exclamation_mark", "!", {"--print", "net"}},
    // Where one byte is not one character.
    {"utf8", "UTF-8", {"MSG.TXT", "net"}, kNotEightBit},
    {"utf8_print", "utf8", {"--print", "net"}, kNotEightBit},
    {"utf16", "UTF-16", {"--add", "net", "A new one."}, kNotEightBit},
    {"shift_jis", "SHIFT_JIS", {"/p", "MSG.TXT", "net"}, kNotEightBit},
    {"gb18030", "GB18030", {"--take", "MSG.TXT", "net"}, kNotEightBit},
};

class UnknownCharset : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownCharset, NamedAndNothingChanged) {
  const UnknownCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", "A tagline.\n");
  box.Write("MSG.TXT", "Hi,\n... Tagged\n");
  RunSpec run_spec;
  run_spec.args = c.args;
  run_spec.env["ZARPO_CHARSET"] = c.charset;

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, 1);
  std::string shown;  // control bytes as \x and two hex digits
  for (const char ch : std::string(c.charset)) {
    const auto u = static_cast<unsigned char>(ch);
    if ((u < 0x20 && ch != '\t') || u == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      shown += hex;
    } else {
      shown += ch;
    }
  }
  EXPECT_EQ(Show(r.err), Show(c.said + shown + "\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(Show(r.out), Show(""));
  EXPECT_EQ(box.Read("TAGS.TXT"), "A tagline.\n");
  EXPECT_EQ(box.Read("MSG.TXT"), "Hi,\n... Tagged\n");
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownCharset, ::testing::ValuesIn(kUnknown),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
