// The random choice seen from outside, on tagline files whose possible draws
// are known: the block in the message must be one of the allowed taglines,
// never a line the count leaves out, never a piece that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct RandomCase {
  const char* name;
  std::string tags;                  // the tagline file
  std::vector<std::string> allowed;  // the tagline lines that may be drawn
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

const RandomCase kCases[] = {
    {"two_lines", "Alpha\nBravo\n", {"Alpha", "Bravo"}},
    // Without the final line end the count is one short: the last line is
    // never drawn.
    {"three_lines_no_final_eol", "Alpha\nBravo\nCharlie", {"Alpha", "Bravo"}},
    {"ctrl_z_hides_the_rest", "Alpha\r\nBravo\r\n\x1a" "Charlie\r\nDelta\r\n", {"Alpha", "Bravo"}},
    {"cr_inside_line_dropped", "Al\rpha\n", {"Alpha"}},
    // 300 characters: 253 for the first read, 47 and the line end after.
    {"line_of_300", std::string(300, 'z') + "\n", {std::string(253, 'z'), std::string(47, 'z')}},
    // 250 characters: two pieces for counting, one for reading; the draw past
    // it yields that one piece again.
    {"line_of_250", std::string(250, 'z') + "\n", {std::string(250, 'z')}},
    {"blank_line_among_others", "\nAlpha\n", {"", "Alpha"}},
    {"high_bytes_kept", "caf\xc3\xa9 \x80\xff\n", {"caf\xc3\xa9 \x80\xff"}},
    // The tagline ends at a NUL byte; the block still gets its line end.
    {"nul_ends_tagline", std::string("before\0after\n", 13), {"before"}},
};

class Random : public ::testing::TestWithParam<RandomCase> {};

TEST_P(Random, DrawsOnlyAllowedLines) {
  const RandomCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", c.tags);
  std::vector<std::string> outcomes;
  for (const std::string& line : c.allowed) outcomes.push_back("Hi\r\n\r\n... " + line + "\r\n--- Ed\r\n");
  // A few runs: the seed is the clock, so runs in different seconds may draw
  // differently; every one of them must be allowed.
  for (int run = 0; run < 3; ++run) {
    box.Write("MSG.TXT", "Hi\n--- Ed\n");
    const RunResult r = box.Run({"MSG.TXT", "net"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = box.Read("MSG.TXT").value_or("");
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), got), outcomes.end()) << Show(got);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Random, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
