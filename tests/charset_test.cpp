// Charsets: which names count, which charset a line is in, and conversions
// that never leave a byte sequence the target cannot read.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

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
      {"bytes_as_they_are", "UTF-8", "", "\xd0\x9f", "\xd0\x9f"},
      {"unknown_target", "UTF-8", "NO-SUCH-CHARSET", "\xd0\x9f", "\xd0\x9f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertText(c.text, c.from, c.to), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zarpo::platform
