// Charsets: which names count, which charset a line is in, and conversions
// that never leave a byte sequence the target cannot read.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "taglines/taglines.h"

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
  };
  for (const Case& c : cases) EXPECT_EQ(KnownCharset(c.name), c.known) << c.name;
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
      {"not_at_a_line_start", "x\x01" "CHRS: KOI8-R 2\n\xd0\x9f", "UTF-8"},
      {"other_kludge", "\x01MSGID: 2:5020/1 1\n\x8f", "CP866"},
      {"ascii_only", "Hello\r\n--- x\r\n", ""},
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

}  // namespace
}  // namespace zarpo::platform
