// The random choice seen from outside, on tagline files whose possible draws
// are known: the block in the message must be one of the allowed taglines,
// never a line the count leaves out, never a piece that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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
    // The last line is drawn too, with or without its line end.
    {"three_lines_no_final_eol", "Alpha\nBravo\nCharlie", {"Alpha", "Bravo", "Charlie"}},
    {"ctrl_z_hides_the_rest", "Alpha\r\nBravo\r\n\x1a" "Charlie\r\nDelta\r\n", {"Alpha", "Bravo"}},
    {"cr_inside_line_dropped", "Al\rpha\n", {"Alpha"}},
    // A long line is one tagline, never cut; without a blank it is written
    // whole.
    {"line_of_300", std::string(300, 'z') + "\n", {std::string(300, 'z')}},
    {"line_of_250", std::string(250, 'z') + "\n", {std::string(250, 'z')}},
    {"blank_lines_never_drawn", "\n \t\nAlpha\n\r\n", {"Alpha"}},
    {"high_bytes_kept", "caf\xc3\xa9 \x80\xff\n", {"caf\xc3\xa9 \x80\xff"}},
    // The tagline ends at a NUL byte; the block still gets its line end.
    {"nul_ends_tagline", std::string("before\0after\n", 13), {"before"}},
    // Lines that begin with "%" but are more than it end no record.
    {"percent_lines_are_lines", "%%\n% \n50%\n", {"%%", "%", "50%"}},
    {"record_of_one_line", "Alpha\r\n%\r\n", {"Alpha"}},
    {"record_lines_joined", "\tAl\rpha\n  Bravo  \n%\n", {"Al pha Bravo"}},
    {"ctrl_z_hides_a_record_end", "Alpha\nBravo\n\x1a%\n", {"Alpha", "Bravo"}},
    // A last line without a line end that reads as "%" once its CRs go,
    // but is more than "%" and a CR, is a line too.
    {"last_percent_two_crs_is_a_line", "Alpha\nBravo\n%\r\r", {"Alpha", "Bravo", "%"}},
    {"last_cr_percent_is_a_line", "Alpha\nBravo\n\r%", {"Alpha", "Bravo", "%"}},
    {"last_percent_cr_ends_a_record", "Alpha\nBravo\n%\r", {"Alpha Bravo"}},
};

class Random : public ::testing::TestWithParam<RandomCase> {};

TEST_P(Random, DrawsOnlyAllowedLines) {
  const RandomCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", c.tags);
  std::vector<std::string> outcomes;
  for (const std::string& line : c.allowed) outcomes.push_back("Hi\n\n... " + line + "\n--- Ed\n");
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

// The tagline runs draw: "Hi\n\n... <line>\n--- Ed\n" gives <line>.
std::string Drawn(Sandbox& box) {
  box.Write("MSG.TXT", "Hi\n--- Ed\n");
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string got = box.Read("MSG.TXT").value_or("");
  const std::string head = "Hi\n\n... ";
  const std::string tail = "\n--- Ed\n";
  if (!got.starts_with(head) || !got.ends_with(tail) || got.size() < head.size() + tail.size()) return "<" + got + ">";
  return got.substr(head.size(), got.size() - head.size() - tail.size());
}

// Every line comes up, the last one without its line end included: with
// three equally likely lines, 300 runs miss one with a chance of about
// 3 * (2/3)^300.
TEST(Random, EveryLineComesUp) {
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", "Alpha\nBravo\nCharlie");
  std::set<std::string> seen;
  for (int run = 0; run < 300 && seen.size() < 3; ++run) seen.insert(Drawn(box));
  EXPECT_EQ(seen, (std::set<std::string>{"Alpha", "Bravo", "Charlie"}));
}

// A fortune file: every record with text comes up, joined, and the empty
// one never; with four equally likely records, 400 runs miss one with a
// chance of about 4 * (3/4)^400.
TEST(Random, EveryRecordComesUp) {
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", Fixture("fortunes_draw.txt"));
  const std::set<std::string> records = {"One line record, this one.", "Three lines of a record %% that joins.", "Short",
                                         "The trailing record has no percent line"};
  std::set<std::string> seen;
  for (int run = 0; run < 400 && seen.size() < records.size(); ++run) {
    const std::string drawn = Drawn(box);
    ASSERT_TRUE(records.contains(drawn)) << Show(drawn);
    seen.insert(drawn);
  }
  EXPECT_EQ(seen, records);
}

// Runs close in time draw independently: 20 runs in a row on 1000 lines
// give at least 10 different taglines (expected: almost 20), where runs
// seeded by the clock second would repeat one or two.
TEST(Random, RunsInTheSameSecondDrawDifferently) {
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  std::string tags;
  for (int i = 1; i <= 1000; ++i) tags += "Line " + std::to_string(i) + "\n";
  box.Write("TAGS.TXT", tags);
  std::set<std::string> seen;
  for (int run = 0; run < 20; ++run) seen.insert(Drawn(box));
  EXPECT_GE(seen.size(), 10u);
}

}  // namespace
}  // namespace zarpo::blackbox
