// Charsets: which names count, which charset a line is in, and conversions
// that never leave a byte sequence the target cannot read.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/reading.h"
#include "taglines/tagline_list.h"
#include "test_support.h"

namespace zarpo::platform {
namespace {

TEST(Charsets, OnlyPlainNamesIconvKnows) {
  struct Case {
    const char* name;
    bool known;
  };
  const Case cases[] = {
      {"CP437", true},         {"cp866", true},      {"KOI8-R", true},  {"ISO-8859-1", true},
      {"UTF-8", true},         {"CP1252", true},     {"", false},       {"NO-SUCH-CHARSET", false},
      {"CP866//TRANSLIT", false}, {"CP866,UTF-8", false}, {" CP866", false},
      // iconv would take these for the locale's charset.
      {"+", false},            {"!", false},         {"-_.:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KnownCharset(c.name), c.known) << c.name;
}

// What a name stands for, after FidoNet's names are taken for iconv's: only
// a charset where every byte is one character (or none) is 8-bit.
TEST(Charsets, KindsOfCharsets) {
  struct Case {
    const char* name;
    const char* iconv_name;
    CharsetKind kind;
  };
  const Case cases[] = {
      {"CP437", "CP437", CharsetKind::kEightBit},
      {"ibmpc", "CP437", CharsetKind::kEightBit},
      {"+7_FIDO", "CP866", CharsetKind::kEightBit},
      {"Latin-1", "ISO-8859-1", CharsetKind::kEightBit},
      {"KOI8-R", "KOI8-R", CharsetKind::kEightBit},
      // Some bytes are no character here: still one byte, one character.
      {"CP1252", "CP1252", CharsetKind::kEightBit},
      {"ISO-8859-7", "ISO-8859-7", CharsetKind::kEightBit},
      // iconv holds a letter back for a combining mark that may follow.
      {"CP1255", "CP1255", CharsetKind::kEightBit},
      {"CP1258", "CP1258", CharsetKind::kEightBit},
      {"utf-8", "utf-8", CharsetKind::kUtf8Charset},
      {"utf8", "UTF-8", CharsetKind::kUtf8Charset},
      {"UTF-16", "UTF-16", CharsetKind::kOther},
      {"UTF-32LE", "UTF-32LE", CharsetKind::kOther},
      {"UTF-7", "UTF-7", CharsetKind::kOther},
      {"SHIFT_JIS", "SHIFT_JIS", CharsetKind::kOther},
      {"GB18030", "GB18030", CharsetKind::kOther},
      {"ISO-2022-JP", "ISO-2022-JP", CharsetKind::kOther},
      {"+", "+", CharsetKind::kUnknown},
      {"NO-SUCH", "NO-SUCH", CharsetKind::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetName(c.name), c.iconv_name) << c.name;
    EXPECT_EQ(KindOfCharset(CharsetName(c.name)), c.kind) << c.name;
  }
  // And its bytes are shown as those letters.
  SetListCharset("CP1255");
  EXPECT_EQ(UserCharsetChar(0xf9), U'\u05E9');  // shin
  EXPECT_EQ(UserCharsetChar(0xe0), U'\u05D0');  // alef
  SetListCharset("");
}

TEST(Charsets, TheUsersCharsetIsAnEightBitOne) {
  struct Case {
    const char* name;
    std::string taken;  // empty: refused with error
    std::string error = "";
  };
  const Case cases[] = {
      {"IBMPC", "CP437"},
      {"+7_fido", "CP866"},
      {"LATIN-1", "ISO-8859-1"},
      {"", std::string(kDefaultCharset)},
      {"UTF-8", "", "zarpo: ZARPO_CHARSET must name an 8-bit charset: UTF-8\n"},
      {"SHIFT_JIS", "", "zarpo: ZARPO_CHARSET must name an 8-bit charset: SHIFT_JIS\n"},
      {"NO\x1bSUCH", "", "zarpo: unknown charset in ZARPO_CHARSET: NO\\x1bSUCH\n"},
      {"!", "", "zarpo: unknown charset in ZARPO_CHARSET: !\n"},
  };
  for (const Case& c : cases) {
    SetUserCharset("KOI8-R");
    if (c.taken.empty()) {
      try {
        SetUserCharset(c.name);
        ADD_FAILURE() << c.name << " taken";
      } catch (const Fatal& f) {
        EXPECT_EQ(f.text, c.error);
      }
      EXPECT_EQ(UserCharset(), "KOI8-R") << c.name;  // a refused name changes nothing
    } else {
      SetUserCharset(c.name);
      EXPECT_EQ(UserCharset(), c.taken) << c.name;
    }
  }
  SetUserCharset("");
}

TEST(Charsets, ALineIsUtf8WhenValidElseTheUsersCharset) {
  SetUserCharset("KOI8-R");
  EXPECT_EQ(TextCharset("plain"), kUtf8);
  EXPECT_EQ(TextCharset("\xd0\x9f\xd1\x80"), kUtf8);
  EXPECT_EQ(TextCharset("\xf0\xd2"), "KOI8-R");
  EXPECT_EQ(TextCharset("\xd0\x9f\xf0"), "KOI8-R");  // one bad byte makes the whole line 8-bit
  SetUserCharset("");
  EXPECT_EQ(UserCharset(), kDefaultCharset);
  EXPECT_EQ(UserCharsetChar(0x82), U'é');
  EXPECT_THROW(SetUserCharset("NO-SUCH-CHARSET"), Fatal);
  EXPECT_EQ(UserCharset(), kDefaultCharset);  // a refused name changes nothing
}

TEST(Charsets, ConversionsAreAlwaysValidInTheTarget) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"utf8_to_cp866", "UTF-8", "CP866", "\xd0\x9f\xd1\x80\xd0\xb8!", "\x8f\xe0\xa8!"},
      {"cp866_to_utf8", "CP866", "UTF-8", "\x8f\xe0\xa8!", "\xd0\x9f\xd1\x80\xd0\xb8!"},
      {"latin1_to_cp437", "ISO-8859-1", "CP437", "caf\xe9", "caf\x82"},
      // What the target lacks, and has no transliteration for.
      {"missing_in_target", "UTF-8", "CP866", "a\xe2\x98\x95z", "a?z"},
      // Bytes that are no character of the source: one "?" each, a cut
      // UTF-8 sequence one "?" in all.
      {"invalid_utf8", "UTF-8", "CP866", "a\xff\xfe" "b\xe2\x98", "a??b?"},
      {"undefined_byte", "CP1252", "UTF-8", "a\x81z", "a?z"},
      // A stateful target ends in its initial state.
      {"stateful_target", "UTF-8", "ISO-2022-JP", "\xe6\x97\xa5", "\x1b$BF|\x1b(B"},
      // Left as they are: ASCII, the same charset, no charset, an unknown one.
      {"ascii", "UTF-8", "CP866", "plain text", "plain text"},
      {"same_charset", "cp866", "CP866", "\x8f\xff", "\x8f\xff"},
      {"utf8_mended", "UTF-8", "utf-8", "caf\xe9!", "caf?!"},
      {"bytes_as_they_are", "UTF-8", "", "\xd0\x9f", "\xd0\x9f"},
      {"unknown_target", "UTF-8", "NO-SUCH-CHARSET", "\xd0\x9f", "\xd0\x9f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertText(c.text, c.from, c.to), c.expected) << c.name;
  }
}

// Each boundary of the lead-byte ranges, and what makes a sequence invalid
// though its lead begins one.
TEST(DecodeUtf8Char, LengthsAndValuesAtEveryBoundary) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: invalid
    char32_t c = 0;
  };
  const Case cases[] = {
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xc3\xa9\xff", 2, 0xE9},  // only the first sequence counts
      {"\x80", 0},              // a continuation byte leads nothing
      {"\xc1\xbf", 0},          // overlong two bytes
      {"\xe0\x9f\xbf", 0},      // overlong three
      {"\xf0\x8f\xbf\xbf", 0},  // overlong four
      {"\xed\xa0\x80", 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xe2\x98", 0},          // cut short
      {"\xe2\x28\xa1", 0},      // not continued
  };
  for (const Case& c : cases) {
    const std::string shown = Printable(c.bytes);
    char32_t got = 0;
    EXPECT_EQ(DecodeUtf8Char(c.bytes, got), c.length) << shown;
    if (c.length != 0) {
      EXPECT_EQ(got, c.c) << shown;
    }
    EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size()) << shown;
  }
}

// The word-at-a-time ASCII test stops at a high byte wherever it stands.
TEST(AsciiPrefixLength, StopsAtTheFirstByteBeyondAscii) {
  for (std::size_t at = 0; at <= 20; ++at) {
    std::string text(20, 'a');
    if (at < text.size()) text[at] = '\xe9';
    EXPECT_EQ(AsciiPrefixLength(text), at) << at;
    EXPECT_EQ(IsAscii(text), at == text.size()) << at;
  }
}

// Texts read in blocks: the answer must not depend on where they are cut.
TEST(Utf8Check, TheSameWhereverTheBlocksEnd) {
  struct Case {
    std::string text;
    bool valid, ascii;
  };
  const Case cases[] = {
      {"", true, true},
      {"plain ASCII, longer than one word of eight", true, true},
      {"\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x98\x95 \xf0\x9f\x98\x80", true, false},
      {"caf\xe9", false, false},
      {"ends cut \xe2\x98", false, false},
      {"\xe0\x80\x80 overlong", false, false},
      {"\xed\xa0\x80 surrogate", false, false},
      {"\xc3\xa9\xc3", false, false},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      Utf8Check check;
      check.Feed(std::string_view(c.text).substr(0, cut));
      check.Feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(check.Valid(), c.valid) << c.text << " cut at " << cut;
      EXPECT_EQ(check.Ascii(), c.ascii) << c.text << " cut at " << cut;
    }
  }
}

TEST(MessageCharset, KludgeFirstThenTheBytes) {
  SetUserCharset("CP866");
  struct Case {
    const char* name;
    std::string message;
    std::string charset;
    std::size_t kludges_end = std::string::npos;  // where EndKludges is called
  };
  const Case cases[] = {
      {"kludge", "\x01" "CHRS: KOI8-R 2\r\nText \xf0\n", "KOI8-R"},
      {"fidonet_name", "\x01" "CHRS: +7_FIDO 2\n", "CP866"},
      {"ibmpc", "\x01" "CHRS: IBMPC 2\n\xc3\xa9", "CP437"},
      {"latin1", "Hi\n\x01" "CHRS: LATIN-1 2\n", "ISO-8859-1"},
      {"first_kludge_counts", "\x01" "CHRS: CP1251 2\n\x01" "CHRS: CP866 2\n", "CP1251"},
      {"unknown_name_bytes_as_they_are", "\x01" "CHRS: NO-SUCH 2\n\xd0\x9f", ""},
      {"no_letter_or_digit_unknown", "\x01" "CHRS: + 2\n\xd0\x9f", ""},
      {"exclamation_mark_unknown", "\x01" "CHRS: ! 2\n\xd0\x9f", ""},
      {"lower_case_keyword", "\x01" "chrs: KOI8-R 2\n\xd0\x9f", "KOI8-R"},
      {"not_at_a_line_start", "x\x01" "CHRS: KOI8-R 2\n\xd0\x9f", "UTF-8"},
      {"other_kludge", "\x01MSGID: 2:5020/1 1\n\x8f", "CP866"},
      {"ascii_only_the_locales", "Hello\r\n--- x\r\n", LocaleCharset()},
      {"utf8", "\xd0\x9f\xd1\x80\n", "UTF-8"},
      {"8bit", "\x8f\xe0\n\xd0\x9f\n", "CP866"},
      {"after_ctrl_z_unread", "\xd0\x9f\x1a\x8f\n\x01" "CHRS: KOI8-R 2\n", "UTF-8"},
      {"kludge_past_the_insertion_point", "\xd0\x9f\n\x01" "CHRS: KOI8-R 2\n", "UTF-8", 4},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.message.size(); ++cut) {
      taglines::MessageCharsetScan scan;
      const std::size_t end = std::min(c.kludges_end, c.message.size());
      const std::string_view m(c.message);
      // Cut once more at the insertion point, where the run stops looking.
      if (cut <= end) {
        scan.Feed(m.substr(0, cut));
        scan.Feed(m.substr(cut, end - cut));
        if (end < m.size()) scan.EndKludges();
        scan.Feed(m.substr(end));
      } else {
        scan.Feed(m.substr(0, end));
        if (end < m.size()) scan.EndKludges();
        scan.Feed(m.substr(end, cut - end));
        scan.Feed(m.substr(cut));
      }
      EXPECT_EQ(scan.Charset(), c.charset) << c.name << " cut at " << cut;
    }
  }
  SetUserCharset("");
}

// A tagline file's first line may name its charset: that line is read by
// nothing that reads taglines, its charset is the file's 8-bit one and the
// one new taglines are stored in.
TEST(TaglineFileCharset, TheCharsetLineNamesItAndIsNoTagline) {
  SetUserCharset("KOI8-R");
  struct Case {
    const char* name;
    std::string bytes;
    std::string eight_bit;  // EightBitCharsetOf
    std::string stored;     // FileCharset
    std::vector<std::string> entries;
    std::int64_t skipped;
  };
  const Case cases[] = {
      {"cp866", "\x01" "CHRS: CP866 2\n\x8f\xe0\n\xd0\x9f\n", "CP866", "CP866", {"\x8f\xe0", "\xd0\x9f"}, 1},
      {"fido_name_crlf", "\x01" "CHRS: +7_FIDO 2\r\na\r\n", "CP866", "CP866", {"a"}, 1},
      {"latin1_alias", "\x01" "CHRS: LATIN-1 2\nb", "ISO-8859-1", "ISO-8859-1", {"b"}, 1},
      // UTF-8 named: new ones in UTF-8, what is not UTF-8 in the user's.
      {"utf8", "\x01" "CHRS: UTF-8 4\n\xf0\n", "KOI8-R", "UTF-8", {"\xf0"}, 1},
      {"line_alone", "\x01" "CHRS: CP866 2", "CP866", "CP866", {""}, 1},
      {"lower_case_keyword_no_level", "\x01" "chrs: CP866\r\n\x8f\xe0\n", "CP866", "CP866", {"\x8f\xe0"}, 1},
      {"none", "a\n\xf0\n", "KOI8-R", "KOI8-R", {"a", "\xf0"}, 0},
      {"not_the_first_line", "a\n\x01" "CHRS: CP866 2\n", "KOI8-R", "UTF-8", {"a", "\x01" "CHRS: CP866 2"}, 0},
      {"other_kludge", "\x01PID: x\n", "KOI8-R", "UTF-8", {"\x01PID: x"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarpo::testing::ScratchDir dir;
    const std::string file = dir.Write("tags.txt", c.bytes);
    EXPECT_EQ(taglines::EightBitCharsetOf(file), c.eight_bit);
    EXPECT_EQ(taglines::FileCharset(file), c.stored);
    const taglines::TaglineList list = taglines::LoadTaglineList(file);
    std::vector<std::string> entries;
    for (std::int64_t k = 0; k < list.Count(); ++k) entries.emplace_back(list.Entry(k));
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list.skipped, c.skipped);
    // The reads agree with the list.
    const bool ended = c.bytes.ends_with('\n');
    EXPECT_EQ(taglines::CountLines(file), static_cast<std::int64_t>(c.entries.size()) + (ended ? 1 : 0));
    taglines::RandomState state;
    std::string drawn;
    if (c.entries.size() > 1 || !c.entries.front().empty()) {
      taglines::ChooseRandomTagline(file, state, drawn);
      drawn.erase(std::remove(drawn.begin(), drawn.end(), '\r'), drawn.end());
      EXPECT_NE(std::find(c.entries.begin(), c.entries.end(), drawn.substr(0, drawn.find('\n'))), c.entries.end());
    }
    // Shown in its own 8-bit charset: 0xf0 is CP866's Ё, KOI8-R's П.
    EXPECT_EQ(UserCharsetChar(0xf0), c.eight_bit == "CP866" ? U'Ё' : c.eight_bit == "KOI8-R" ? U'П' : U'ð');
  }
  SetListCharset("");

  // A name that is none, or of no 8-bit charset, is said.
  const std::pair<std::string, std::string> refused[] = {
      {"\x01" "CHRS: NO-SUCH 2\n", ": unknown charset in its CHRS line: NO-SUCH\n"},
      {"\x01" "CHRS: + 2\n", ": unknown charset in its CHRS line: +\n"},
      {"\x01" "CHRS:\n", ": unknown charset in its CHRS line: \n"},
      {"\x01" "CHRS: SHIFT_JIS 2\n", ": its CHRS line must name an 8-bit charset or UTF-8: SHIFT_JIS\n"},
  };
  for (const auto& [bytes, error] : refused) {
    zarpo::testing::ScratchDir dir;
    const std::string file = dir.Write("tags.txt", bytes + "caf\xe9\n");
    for (const auto& use : std::initializer_list<void (*)(const std::string&)>{
             [](const std::string& f) { taglines::LoadTaglineList(f); },
             [](const std::string& f) { taglines::FileCharset(f); },
             [](const std::string& f) { taglines::EightBitCharsetOf(f); },
             // Under a limit counted in another charset, for an 8-bit line.
             [](const std::string& f) {
               taglines::RandomState state;
               std::string t;
               taglines::ChooseRandomTagline(f, state, t, {10, {}}, "UTF-8");
             }}) {
      try {
        use(file);
        ADD_FAILURE() << bytes << " taken";
      } catch (const Fatal& f) {
        EXPECT_EQ(f.text, file + error);
      }
    }
  }
  SetUserCharset("");
}

// Read as a stream (an input to import), the charset line names what it
// names read from a file, wherever the blocks end.
TEST(TaglineFileCharset, TheSameReadAsAStream) {
  const std::string texts[] = {
      "\x01" "CHRS: CP866 2\r\nline\n",
      "\x01" "chrs:\tKOI8-R\n",
      "\x01" "CHRS: LATIN-1",
      "\x01" "CHRS:" + std::string(100, ' ') + "CP866 2\n",
      "\x01" "CHRS" "\n:",
      "a\n\x01" "CHRS: CP866 2\n",
      "",
  };
  for (const std::string& text : texts) {
    zarpo::testing::ScratchDir dir;
    platform::TextReader in;
    ASSERT_TRUE(in.OpenRegular(dir.Write("tags.txt", text)));
    const std::optional<std::string> from_file = taglines::SkipCharsetLine(in);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      taglines::CharsetLineScan scan;
      scan.Feed(std::string_view(text).substr(0, cut));
      scan.Feed(std::string_view(text).substr(cut));
      EXPECT_EQ(scan.Name(), from_file) << ::testing::PrintToString(text) << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace zarpo::platform
