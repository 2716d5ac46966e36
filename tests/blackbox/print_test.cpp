// zarpo --print: the tagline on the standard output, byte for byte as the
// block would hold it but with LF line ends and without the block's leading
// empty line; nothing else is read or written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct PrintCase {
  const char* name;
  std::string tags;               // TAGS.TXT
  std::vector<std::string> args;  // after the program name
  std::string out;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong =
    "The_only_secure_computer is one that is unplugged, locked in a safe and buried twenty feet under ground "
    "in a secret location... and I'm not even too sure about that one.\r\n";

const PrintCase kCases[] = {
    {"one_line", "Just one tagline.\n", {"--print", "net"}, "... Just one tagline.\n"},
    {"no_areatag", "Just one tagline.\n", {"--print"}, "... Just one tagline.\n"},
    {"underscores_as_blanks", "Keep_these_together please\n", {"--print", "net"}, "... Keep these together please\n"},
    {"crlf_and_no_final_line_end", "Line one\r\n", {"--print"}, "... Line one\n"},
    {"without_line_end", "No line end", {"--print"}, "... No line end\n"},
    {"long_tagline_wrapped", kLong, {"--print", "net"},
     "... The only secure computer is one that is unplugged, locked in a safe and\n"
     "... buried twenty feet under ground in a secret location... and I'm not even\n"
     "... too sure about that one.\n"},
    // A record of a fortune file is one tagline, its lines joined and
    // wrapped as one.
    {"record_joined_and_wrapped",
     kLong.substr(0, 60) + "\n\t" + kLong.substr(60, 68) + "\r\n" + kLong.substr(128) + "%\r\n\n%\n",
     {"--print", "net"},
     "... The only secure computer is one that is unplugged, locked in a safe and\n"
     "... buried twenty feet under ground in a secret location... and I'm not even\n"
     "... too sure about that one.\n"},
    // Options may stand anywhere; those that shape a message change nothing.
    {"message_options_ignored", "Just one tagline.\n", {"/timed", "/ADDBLANK", "--print", "/tear", "net", "extra"},
     "... Just one tagline.\n"},
};

class Print : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Print, WritesTheTagline) {
  const PrintCase& c = GetParam();
  Sandbox box;
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n");
  box.Write("TAGS.TXT", c.tags);
  box.MakeDir("cwd");
  RunSpec run_spec;
  run_spec.args = c.args;
  run_spec.cwd = box.Path("cwd");
  run_spec.env = {{"TEARLINE", "tear"}};

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(r.out, c.out));
  EXPECT_EQ(ListDir(box.Path("cwd")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Print, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The same tagline as a run on a message writes, less the block's leading
// line end and with LF for CR LF.
TEST(PrintLikeAMessage, SameBlockAsTheWorkedExample) {
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage());
  ASSERT_EQ(box.Run({"MSG.TXT", "net"}).status, 0);
  const RunResult r = box.Run({"--print", "net"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string message = box.Read("MSG.TXT").value_or("");
  std::string lf;
  for (char ch : message) {
    if (ch != '\r') lf += ch;
  }
  const std::size_t at = lf.find("\n\n... ");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = lf.find("\n---", at);
  EXPECT_TRUE(SameBytes(r.out, lf.substr(at + 2, (end == std::string::npos ? lf.size() : end + 1) - at - 2)));
}

// Failures are a normal run's: one line on the standard error stream, exit
// status 1, nothing on the standard output, and no file made.
struct PrintFailure {
  const char* name;
  std::optional<std::string> ini;  // nullopt: none beside the program
  std::vector<std::string> args;
  std::string err;  // "@" is the sandbox directory
};

void PrintTo(const PrintFailure& c, std::ostream* os) { *os << c.name; }

const PrintFailure kFailures[] = {
    {"tagline_file_missing", "default gone.txt\n", {"--print", "net"}, "gone.txt: no entity\n"},
    {"tagline_file_is_a_directory", "default .\n", {"--print", "net"}, ".: not a regular file\n"},
    {"tagline_file_is_endless", "default /dev/zero\n", {"--print", "net"}, "/dev/zero: not a regular file\n"},
    {"tagline_file_is_a_fifo", "default @/fifo\n", {"--print", "net"}, "@/fifo: not a regular file\n"},
    {"no_entry_for_areatag", "comp c.txt\n", {"--print", "net"}, "@/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"no_entry_without_areatag", "comp c.txt\n", {"--print"}, "@/ZARPO.INI: no tagline file for areatag \"\"\n"},
    {"no_configuration", std::nullopt, {"--print", "net"},
     "@/ZARPO.INI: no entity\nneither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor "
     "@/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    {"pick_without_terminal", "default @/tags.txt\n", {"--print", "/p", "net"}, ""},
};

class PrintFails : public ::testing::TestWithParam<PrintFailure> {};

TEST_P(PrintFails, OneLineAndNothingWritten) {
  const PrintFailure& c = GetParam();
  Sandbox box;
  const auto expand = [&](std::string text) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
      text.replace(at, 1, box.Dir());
    }
    return text;
  };
  if (c.ini) box.Write("ZARPO.INI", expand(*c.ini));
  box.Write("tags.txt", "A tagline.\n");
  // A FIFO nobody writes to: reading it would wait for ever.
  ASSERT_EQ(::mkfifo(box.Path("fifo").c_str(), 0600), 0);
  box.MakeDir("cwd");
  RunSpec run_spec;
  run_spec.args = c.args;
  run_spec.cwd = box.Path("cwd");

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  if (std::string(c.name) == "pick_without_terminal") {
    // The terminal layer's own line ("zarpo: /p needs a terminal: ...").
    EXPECT_EQ(r.err.rfind("zarpo: /p needs a terminal", 0), 0u) << r.err;
  } else {
    EXPECT_EQ(Show(r.err), Show(expand(c.err)));
  }
  EXPECT_EQ(ListDir(box.Path("cwd")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintFails, ::testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// A standard output that cannot take the tagline is a failure.
TEST(PrintOutput, ClosedPipeFails) {
  Sandbox box;
  UseWorkedTagline(box);
  RunSpec run_spec;
  run_spec.args = {"--print", "net"};
  run_spec.stdout_reader_gone = true;
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard output: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarpo::blackbox
