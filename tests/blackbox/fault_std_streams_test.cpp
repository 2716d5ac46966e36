// Fault family: the program is started with standard input, output or
// error closed (as `zarpo ... <&- >&-` does). The files zarpo opens must not
// take their places: the prompt must not land in the work file, the key
// wait must not eat a byte of the message, an error report must not be
// written into a file. The message comes out exactly as with open streams.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// A message larger than one read block, so a byte taken from its file
// descriptor by the key wait would be missing from the copy.
std::string Tagged() {
  std::string m = "Hi\r\n... Mine\r\n";
  for (int i = 0; m.size() < 200 * 1024; ++i) m += "Body line " + std::to_string(i) + "\r\n";
  return m + "--- Ed\r\n";
}

struct StreamCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase kCases[] = {
    {"stdin", {0}},
    {"stdout", {1}},
    {"stderr", {2}},
    {"stdin_stdout", {0, 1}},
    {"stdout_stderr", {1, 2}},
    {"all_three", {0, 1, 2}},
};

// What the run meets: a message that holds a tagline (the prompt and the key
// wait), one that gets the tagline, and a tagline file that cannot be
// opened (the error report).
struct RunKind {
  const char* name;
  bool tagline_file_missing;
  std::string (*message)();
  int status;
  std::string (*expected)();
  std::optional<std::string> work;  // nullopt: no work file left
};

void PrintTo(const RunKind& k, std::ostream* os) { *os << k.name; }

std::string FailureMessage() { return "Hi\r\n--- Ed\r\n"; }

const RunKind kKinds[] = {
    {"tagline_present", false, Tagged, 0, Tagged, std::nullopt},
    {"tagline_inserted", false, WorkedMessage, 0, WorkedExpected, std::nullopt},
    // The copy goes; nothing is left.
    {"tagline_file_missing", true, FailureMessage, 1, FailureMessage, std::nullopt},
};

class ClosedStreams : public ::testing::TestWithParam<std::tuple<RunKind, StreamCase>> {};

TEST_P(ClosedStreams, MessageAndFilesAsWithOpenStreams) {
  const auto& [kind, streams] = GetParam();
  Sandbox box;
  if (kind.tagline_file_missing) {
    box.Write("ZARPO.INI", "default MISSING.TXT\n");
  } else {
    UseWorkedTagline(box);
  }
  const std::optional<std::string> config = box.Read("ZARPO.INI");
  box.Write("MSG.TXT", kind.message());
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.closed_streams = streams.closed;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, kind.status);
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), kind.expected()));
  EXPECT_EQ(box.Read("ZARPO.INI"), config);
  EXPECT_EQ(box.Read("ZARPO.$$$"), kind.work);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStreams, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kCases)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// The prompt goes to a pipe nobody reads any more: the write fails, and the
// run goes on to copy the message unchanged instead of dying halfway.
TEST(BrokenPipe, PromptIntoClosedPipeDoesNotKillTheRun) {
  Sandbox box;
  UseWorkedTagline(box);
  const std::string message = Tagged();
  box.Write("MSG.TXT", message);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.stdout_reader_gone = true;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), message));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

}  // namespace
}  // namespace zarpo::blackbox
