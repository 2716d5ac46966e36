// Fault family: the process cannot open more files (RLIMIT_NOFILE, as
// `ulimit -n` sets it, in the child; 0-2 are taken by the standard streams).
// Each limit makes a different open fail: the work file, the tagline file.
// (With only the standard streams allowed the dynamic loader itself fails,
// before zarpo runs, so the configuration's open cannot be starved alone.) The report names that file, the exit status is 1 and the
// message is untouched; with one more file the run completes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct LimitCase {
  const char* name;
  std::uint64_t max_files;
  const char* err;  // "" for a completed run
  std::optional<std::string> work;  // what the work file holds afterwards
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const std::string kMessage = "Hi\r\n--- Ed\r\n";

const LimitCase kCases[] = {
    {"copy_cannot_open", 4, "MSG.TXT: too many open files\n", std::nullopt},
    // The tagline file is opened mid-copy: the copy goes, as after any
    // failed tagline file.
    {"tagline_file_cannot_open", 5, "TAGS.TXT: too many open files\n", std::nullopt},
    {"enough_to_complete", 6, "", std::nullopt},
};

class FdLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FdLimit, ClearReportMessageUntouched) {
  const LimitCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default TAGS.TXT\n");
  box.Write("TAGS.TXT", "Tag\n");
  box.Write("MSG.TXT", kMessage);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.max_files = c.max_files;
  const RunResult r = box.Run(run_spec);

  std::string err = c.err;
  if (const auto at = err.find("@DIR@"); at != std::string::npos) err.replace(at, 5, box.Dir());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(Show(r.err), Show(err));
  if (err.empty()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.Read("MSG.TXT"), "Hi\r\n\r\n... Tag\r\n--- Ed\r\n");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(box.Read("MSG.TXT"), kMessage);
  }
  EXPECT_EQ(box.Read("ZARPO.$$$"), c.work);
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FdLimit, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
