// Fault family: ZARPO.INI or the tagline file holds junk: it is a directory,
// empty, only a Ctrl-Z, one 10 MB line without a line end, NUL bytes, bytes
// 0x80-0xFF, or binary noise. Nothing of it is interpreted; the run either
// completes with a block built from what the file holds, or reports one line
// and exits 1 with the message untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

const std::string kMessage = "Hi\r\n--- Ed\r\n";
const std::string kTenMegabytes(10 * 1024 * 1024, 'x');

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Noise as one single token: no separators, no CR, no Ctrl-Z.
std::string NoiseToken(std::size_t size, std::uint32_t seed) {
  std::string s = Noise(size, seed);
  for (char& c : s) {
    if (std::string_view(" \t\n\v\f\r\x1a", 7).find(c) != std::string_view::npos) c = '_';
  }
  return s;
}

template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// ---------------------------------------------------------------------------
// ZARPO.INI. With no entry that fits, the report names the configuration
// file and the areatag.

struct IniCase {
  const char* name;
  std::optional<std::string> ini;  // nullopt: ZARPO.INI is a directory
  std::optional<std::string> err;  // nullopt: the run completes with TAGS.TXT
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

const std::string kNoEntry = "@DIR@/ZARPO.INI: no tagline file for areatag \"net\"\n";

const IniCase kIniCases[] = {
    {"directory", std::nullopt, "@DIR@/ZARPO.INI: not a regular file\n"},
    {"empty", "", kNoEntry},
    {"ctrl_z_only", "\x1a", kNoEntry},
    {"ctrl_z_before_entry", "\x1a" "default TAGS.TXT\n", kNoEntry},
    // One huge key without a file: said, then no entry fits.
    {"huge_line_no_eol", kTenMegabytes,
     "@DIR@/ZARPO.INI: line 1: \"" + kTenMegabytes + "\" has no tagline file (ignored)\n" + kNoEntry},
    {"huge_key_then_entry", kTenMegabytes + " x.txt\ndefault TAGS.TXT", std::nullopt},
    // Keys holding NUL or high bytes are keys like any other; they fit no
    // areatag here, and the default entry among them still counts.
    {"nul_and_high_bytes",
     Bytes("def\0ault x.txt\n\x80\xff y.txt\ndefault TAGS.TXT\n\0 z.txt\n\xfe\xfe"), std::nullopt},
    {"noise_key", NoiseToken(64 * 1024, 7) + " x.txt\ndefault TAGS.TXT\n", std::nullopt},
};

class JunkIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(JunkIni, ReportedOrIgnored) {
  const IniCase& c = GetParam();
  Sandbox box;
  if (c.ini) {
    box.Write("ZARPO.INI", *c.ini);
  } else {
    box.MakeDir("ZARPO.INI");
  }
  box.Write("TAGS.TXT", "From TAGS.TXT\n");
  box.Write("MSG.TXT", kMessage);
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_TRUE(r.exited);
  if (c.err) {
    std::string err = *c.err;
    for (auto at = err.find("@DIR@"); at != std::string::npos; at = err.find("@DIR@", at)) err.replace(at, 5, box.Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Show(r.err), Show(err));
    EXPECT_EQ(box.Read("MSG.TXT"), kMessage);
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Show(box.Read("MSG.TXT").value_or("")), Show("Hi\r\n\r\n... From TAGS.TXT\r\n--- Ed\r\n"));
  }
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, JunkIni, ::testing::ValuesIn(kIniCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The tagline file. A completed run holds the message with exactly one of
// the allowed blocks in front of its tear line.

struct TagCase {
  const char* name;
  std::optional<std::string> tags;     // nullopt: TAGS.TXT is a directory
  std::vector<std::string> blocks;     // allowed blocks (LF form); empty: fails
  const char* err = "";                // the failure's line
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

const TagCase kTagCases[] = {
    {"directory", std::nullopt, {}, "TAGS.TXT: not a regular file\n"},
    // Nothing but blanks is never drawn.
    {"empty", "", {}, "TAGS.TXT: no tagline in the file\n"},
    {"ctrl_z_only", "\x1a", {}, "TAGS.TXT: no tagline in the file\n"},
    {"ctrl_z_then_text", "\x1a" "hidden\n", {}, "TAGS.TXT: no tagline in the file\n"},
    // 10 MB of one word: the draw gives the whole line; no blank to break
    // at, so it is written whole.
    {"huge_line_no_eol", kTenMegabytes, {"\n... " + std::string(10 * 1024 * 1024, 'x') + "\n"}},
    {"nul_lines", Bytes("\0\0\0\n\0tail\n"), {}, "TAGS.TXT: no tagline in the file\n"},
    {"nul_after_text", Bytes("\0\n \0x\nkept\0cut\n"), {"\n... kept\n"}},
    {"high_bytes", "\x80\x81\xfe\xff \xe9t\xe9\n", {"\n... \x80\x81\xfe\xff \xe9t\xe9\n"}},
    // Control characters go into the message as blanks, a tab as it is;
    // no terminal sequence survives.
    {"control_bytes", "\x1b[2J\x07\x08 %s%n\x7f\tend\n", {"\n...  [2J   %s%n \tend\n"}},
    {"c1_controls_in_utf8", "\xc2\x9b" "2J \xc2\x9d" "0;title\xc2\x9c \xc3\xa9\n",
     {"\n...  2J  0;title  \xc3\xa9\n"}},
    // Not UTF-8: the same bytes are characters of the 8-bit charset.
    {"c1_bytes_of_an_8_bit_line", "\xc2\x9b \xff\n", {"\n... \xc2\x9b \xff\n"}},
};

class JunkTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(JunkTags, BlockFromWhatTheFileHolds) {
  const TagCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  if (c.tags) {
    box.Write("TAGS.TXT", *c.tags);
  } else {
    box.MakeDir("TAGS.TXT");
  }
  box.Write("MSG.TXT", kMessage);
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_TRUE(r.exited);
  if (c.blocks.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Show(r.err), Show(c.err));
    EXPECT_EQ(box.Read("MSG.TXT"), kMessage);
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string got = box.Read("MSG.TXT").value_or("");
  bool allowed = false;
  for (const std::string& b : c.blocks) allowed |= got == "Hi\r\n" + Crlf(b) + "--- Ed\r\n";
  EXPECT_TRUE(allowed) << Show(got.substr(0, 400));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, JunkTags, ::testing::ValuesIn(kTagCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Binary noise as a tagline file: whatever piece is drawn, the message keeps
// its text around one block of "... " lines, the block's line ends are CR LF,
// and the tear line is still a line of its own.
TEST(JunkTags, NoiseGivesOneWellFormedBlock) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Sandbox box;
    box.Write("ZARPO.INI", "default TAGS.TXT\n");
    box.Write("TAGS.TXT", Noise(256 * 1024, seed));
    box.Write("MSG.TXT", kMessage);
    const RunResult r = box.Run({"MSG.TXT", "net"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = box.Read("MSG.TXT").value_or("");
    ASSERT_TRUE(got.starts_with("Hi\r\n\r\n... ")) << Show(got.substr(0, 100));
    ASSERT_TRUE(got.ends_with("\r\n--- Ed\r\n")) << Show(got.substr(got.size() - std::min<std::size_t>(got.size(), 100)));
    // Every line of the block begins "... ", and no bare LF or CR appears:
    // the noise's own CRs were dropped and its line end was turned to CR LF.
    const std::string block = got.substr(6, got.size() - 6 - 8);
    std::size_t at = 0;
    while (at < block.size()) {
      const std::size_t end = block.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string line = block.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("... ")) << Show(line);
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << Show(line);
      at = end + 2;
    }
  }
}

}  // namespace
}  // namespace zarpo::blackbox
