// The tagline manager's command line: --add and --take.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::driver {
namespace {

using platform::Fail;

// The report of --take goes out in pieces of about this size.
constexpr std::size_t kReportBlock = std::size_t{1} << 16;

// The file to read taglines from, "-" the standard input, open for
// reading; file is left empty for the standard input.
int OpenInput(const std::string& name, platform::UniqueFd& file) {
  if (name == "-") return 0;
  file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) Fail(platform::SystemErrorLine(name, errno));
  return file.get();
}

// The span still holds the program name and the command, so the areatag is args[2], the text
// starts at args[3], and four arguments are the least that carry any text.
int Add(std::span<const char* const> args, std::string_view system_config_dir) {
  // zarpo --add AREATAG TEXT...
  if (args.size() < 4) Fail(UsageText());
  std::string joined;
  for (const char* word : args.subspan(3)) {
    // The test is on the text so far, not on the word's position: "Hello" "big" "world" gives
    // "Hello big world", and empty words at the front add no blank.
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  const std::string tagline = taglines::CleanTagline(joined);
  // Tested after the cleaning, so a text of which nothing is left gets the usage text too, before
  // the tagline file is looked up.
  if (tagline.empty()) Fail(UsageText());
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(args[0], system_config_dir, args[2]);
  // One tagline goes in, so the front result is its own. A duplicate is only reported on standard
  // error; the exit status stays 0.
  if (!taglines::AddTaglines(file, {tagline}).front().added) {
    WriteAll(stderr, platform::Printable("already in " + file + ": " + tagline) + "\n", "standard error");
  }
  return 0;
}

int Take(std::span<const char* const> args, std::string_view system_config_dir) {
  // zarpo --take FILENAME AREATAG
  if (args.size() != 4) Fail(UsageText());
  const std::string message = args[2];
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(args[0], system_config_dir, args[3]);
  platform::UniqueFd input;
  const taglines::Spool found = taglines::SpoolMessageTaglines(OpenInput(message, input), message);
  input.reset();
  // Finding nothing counts as a failure: the run ends here, before AddSpooledTaglines is called.
  if (found.Size() == 0) Fail("no tagline in " + message + "\n");
  const std::string held = "already in " + file + ": ";
  std::string report;
  taglines::AddSpooledTaglines(file, found, [&](std::string_view tagline, const taglines::AddResult& result) {
    report += platform::Printable((result.added ? "added: " : held) + std::string(tagline));
    report += '\n';
    // Tested after each whole line, so the report grows past 65536 bytes by less than one line
    // before it is written and emptied.
    if (report.size() >= kReportBlock) {
      WriteAll(stdout, report, "standard output");
      report.clear();
    }
  });
  // Writes what the callback left below the block size.
  WriteAll(stdout, report, "standard output");
  return 0;
}

}  // namespace

bool IsManagerCommand(std::span<const char* const> args) {
  if (args.size() < 2) return false;
  const std::string_view first(args[1]);
  return first == "--add" || first == "--take";
}

// Reads args[1] unchecked and treats whatever is not --add as --take, so IsManagerCommand must
// have returned true for the same arguments.
int RunManager(std::span<const char* const> args, std::string_view system_config_dir) {
  return std::string_view(args[1]) == "--add" ? Add(args, system_config_dir) : Take(args, system_config_dir);
}

}  // namespace zarpo::driver
