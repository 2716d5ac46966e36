// Fault family: the program is started with standard input, output or
// error closed (as `zarpo ... <&- >&-` does). The files zarpo opens must not
// take their places: the prompt must not land in the work file, the key
// wait must not eat a byte of the message, an error report must not be
// written into a file. The message comes out exactly as with open streams.
#include <gtest/gtest.h>

#include <string>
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

class ClosedStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ClosedStreams, TaglinePresentMessageUnchanged) {
  Sandbox box;
  UseWorkedTagline(box);
  const std::string message = Tagged();
  box.Write("MSG.TXT", message);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.closed_streams = GetParam().closed;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), message));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

TEST_P(ClosedStreams, TaglineInserted) {
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage());
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.closed_streams = GetParam().closed;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or("<missing>"), WorkedExpected()));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

TEST_P(ClosedStreams, FailureWritesIntoNoFile) {
  Sandbox box;
  box.Write("ZARPO.INI", "default MISSING.TXT\n");
  box.Write("MSG.TXT", "Hi\r\n--- Ed\r\n");
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.closed_streams = GetParam().closed;
  const RunResult r = box.Run(run_spec);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.Read("MSG.TXT"), "Hi\r\n--- Ed\r\n");
  EXPECT_EQ(box.Read("ZARPO.INI"), "default MISSING.TXT\n");
  // The work file keeps the copy so far, and nothing else.
  EXPECT_EQ(box.Read("ZARPO.$$$"), "Hi\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStreams, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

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
