// Fault family: message bytes that a careless copy would lose or change:
// NUL bytes, 0x80-0xFF, every byte value, a single 10 MB line, stray CRs, a
// Ctrl-Z mid-file. The rewritten message must equal the input with exactly
// the tagline block inserted, every other byte kept where it stands (the
// block's line ends those of the first line end, LF without one); the
// expected bytes are built here from the parts. And the one text a run
// puts into the message from outside besides the tagline: TEARLINE.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

const std::string kBlock = "\n... Tag line\n";

// Every byte but the three with a meaning for text reading (LF, CR,
// Ctrl-Z), starting with 'L' every 249 bytes.
std::string PlainBytes(std::size_t size) {
  std::string s;
  s.reserve(size);
  unsigned v = 0;
  while (s.size() < size) {
    if (s.size() % 249 == 0) {
      s += 'L';
      continue;
    }
    const char c = static_cast<char>(v++ & 0xFF);
    if (c == '\n' || c == '\r' || c == '\x1a') continue;
    s += c;
  }
  return s;
}

template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

std::string HighBytes() {
  std::string s = "L";
  for (int c = 0x80; c <= 0xFF; ++c) s += static_cast<char>(c);
  return s + "\n";
}

std::string WithCrs(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (i % 7 == 3) out += '\r';
  }
  return out;
}

struct BytesCase {
  const char* name;
  // Built on demand: the 10 MB cases would otherwise be built in every run
  // of the test program.
  std::string (*input)();     // the message file
  std::string (*expected)();  // the rewritten message
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

const std::string kTear = "--- Ed\nOrigin\n";
std::string Huge() { return PlainBytes(10 * 1024 * 1024); }

const BytesCase kCases[] = {
    // The first line end is a LF: every line end of the copy is a LF.
    {"nul_bytes", [] { return Bytes("L\0\0\0 nul\n\0\0\n") + kTear + Bytes("after \0 the tear\n"); },
     [] { return Bytes("L\0\0\0 nul\n\0\0\n") + kBlock + kTear + Bytes("after \0 the tear\n"); }},
    // No line end at all: LF, and one ends the last line first.
    {"nul_bytes_no_tear", [] { return Bytes("\0"); }, [] { return Bytes("\0") + "\n" + kBlock; }},
    {"high_bytes", [] { return HighBytes() + kTear; }, [] { return HighBytes() + kBlock + kTear; }},
    {"every_byte_value", [] { return PlainBytes(3000) + "\n" + kTear; },
     [] { return PlainBytes(3000) + "\n" + kBlock + kTear; }},
    {"every_byte_value_crlf", [] { return Crlf(PlainBytes(3000) + "\n" + kTear); },
     [] { return Crlf(PlainBytes(3000) + "\n" + kBlock + kTear); }},
    {"huge_line", [] { return Huge() + "\n" + kTear; }, [] { return Huge() + "\n" + kBlock + kTear; }},
    // No tear line and no final line end: the last line gets one first.
    {"huge_line_at_end", [] { return Huge(); }, [] { return Huge() + "\n" + kBlock; }},
    // CRs stay where they stand, in the tear line too (which they do not
    // stop being one).
    {"crs_kept_everywhere", [] { return WithCrs(PlainBytes(1000)) + "\n" + WithCrs(kTear); },
     [] { return WithCrs(PlainBytes(1000)) + "\n" + kBlock + WithCrs(kTear); }},
    // The text ends at the Ctrl-Z: the block goes in front of it, and the
    // Ctrl-Z and everything after it stay.
    {"ctrl_z_kept_with_what_follows", [] { return PlainBytes(500) + "\n\x1a" + kTear + "hidden\n"; },
     [] { return PlainBytes(500) + "\n" + kBlock + "\x1a" + kTear + "hidden\n"; }},
};

class Preserve : public ::testing::TestWithParam<BytesCase> {};

TEST_P(Preserve, PreservedExactly) {
  const BytesCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", "Tag line\n");
  box.Write("MSG.TXT", c.input());
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), c.expected()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Preserve, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The TEARLINE value under /tear: each control character in it (C0 but
// tab, DEL, and a C1 control when the value is UTF-8) is one blank on the
// new tear line, so the value can neither break the message's lines nor
// reach a terminal that shows it.
struct TearCase {
  const char* name;
  std::string value;
  std::string line;  // the new tear line without its line end
};

void PrintTo(const TearCase& c, std::ostream* os) { *os << c.name; }

const TearCase kTearCases[] = {
    {"cr", "Ed\r2", "--- Ed 2"},
    {"lf", "Ed\nOrigin: x", "--- Ed Origin: x"},
    {"crlf_at_end", "Ed\r\n", "--- Ed  "},
    {"esc_sequence", "\x1b[2JEd", "---  [2JEd"},
    {"c1_in_utf8", "\xc2\x9b" "2J\xc3\xa9\xc2\x9d", "---  2J\xc3\xa9 "},
    {"tab_kept_del_blank", "Ed\t1\x7f", "--- Ed\t1 "},
    {"c1_bytes_of_8_bit_value", "\xc2\x9b\xff", "--- \xc2\x9b\xff"},
};

class TearValue : public ::testing::TestWithParam<TearCase> {};

TEST_P(TearValue, ControlsBecomeBlanks) {
  const TearCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", "Tag line\n");
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(Show(eol));
    box.Write("MSG.TXT", "Hi" + eol + "--- Ed" + eol + "after" + eol);
    RunSpec run_spec;
    run_spec.args = {"/tear", "MSG.TXT", "net"};
    run_spec.env = {{"TEARLINE", c.value}};
    const RunResult r = box.Run(run_spec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"),
                          "Hi" + eol + eol + "... Tag line" + eol + c.line + eol + "after" + eol));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TearValue, ::testing::ValuesIn(kTearCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
