// The commands that collect taglines into a tagline file: --add, --take
// and --import.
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

// The taglines that spool finds in the file name ("-": the standard
// input); none there is "no tagline in <name>".
taglines::Spool SpoolInput(const std::string& name, taglines::Spool (*spool)(int, const std::string&)) {
  platform::UniqueFd file;
  if (name != "-") {
    file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) Fail(platform::SystemErrorLine(name, errno));
  }
  taglines::Spool found = spool(name != "-" ? file.get() : 0, name);
  if (found.Size() == 0) Fail("no tagline in " + name + "\n");
  return found;
}

}  // namespace

int AddTagline(const AddCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  if (!taglines::AddTaglines(file, {command.tagline}, taglines::AfterChange::kRunEnds).front().added) {
    WriteAll(stderr, platform::Printable("already in " + file + ": " + command.tagline) + "\n", "standard error");
  }
  return 0;
}

int TakeTaglines(const TakeCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  const taglines::Spool found = SpoolInput(command.message, taglines::SpoolMessageTaglines);
  const std::string held = "already in " + file + ": ";
  std::string report;
  taglines::AddSpooledTaglines(
      file, found,
      [&](std::string_view tagline, const taglines::AddResult& result) {
        report += platform::Printable((result.added ? "added: " : held) + std::string(tagline));
        report += '\n';
        if (report.size() >= kReportBlock) {
          WriteAll(stdout, report, "standard output");
          report.clear();
        }
      },
      taglines::AfterChange::kRunEnds);
  WriteAll(stdout, report, "standard output");
  return 0;
}

int ImportTaglines(const ImportCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  const taglines::Spool found = SpoolInput(command.input, taglines::SpoolImportTaglines);
  const taglines::AddCounts counts = taglines::AddSpooledTaglines(
      file, found, nullptr, taglines::AfterChange::kRunEnds);
  WriteAll(stdout,
           "added " + std::to_string(counts.added) + ", " + platform::Printable("already in " + file) + ": " +
               std::to_string(counts.held) + "\n",
           "standard output");
  return 0;
}

}  // namespace zarpo::driver
