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

// The whole message as bytes; "-" is the standard input.
std::string ReadMessageBytes(const std::string& name) {
  platform::UniqueFd file;
  if (name != "-") {
    file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) Fail(platform::SystemErrorLine(name, errno));
  }
  const int fd = name != "-" ? file.get() : 0;
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(platform::SystemErrorLine(name, errno));
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

int Add(std::span<const char* const> args, std::string_view system_config_dir) {
  // zarpo --add AREATAG TEXT...
  if (args.size() < 4) Fail(UsageText());
  std::string joined;
  for (const char* word : args.subspan(3)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  const std::string tagline = taglines::CleanTagline(joined);
  if (tagline.empty()) Fail(UsageText());
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(args[0], system_config_dir, args[2]);
  if (!taglines::AddTaglines(file, {tagline}, taglines::AfterChange::kRunEnds).front().added) {
    WriteAll(stderr, "already in " + file + ": " + tagline + "\n", "standard error");
  }
  return 0;
}

int Take(std::span<const char* const> args, std::string_view system_config_dir) {
  // zarpo --take FILENAME AREATAG
  if (args.size() != 4) Fail(UsageText());
  const std::string message = args[2];
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(args[0], system_config_dir, args[3]);
  const std::vector<std::string> found = taglines::TaglinesInMessage(ReadMessageBytes(message));
  if (found.empty()) Fail("no tagline in " + message + "\n");
  const std::vector<taglines::AddResult> results = taglines::AddTaglines(file, found, taglines::AfterChange::kRunEnds);
  std::string report;
  for (std::size_t i = 0; i < found.size(); ++i) {
    report += results[i].added ? "added: " : "already in " + file + ": ";
    report += found[i];
    report += '\n';
  }
  WriteAll(stdout, report, "standard output");
  return 0;
}

}  // namespace

bool IsManagerCommand(std::span<const char* const> args) {
  if (args.size() < 2) return false;
  const std::string_view first(args[1]);
  return first == "--add" || first == "--take";
}

int RunManager(std::span<const char* const> args, std::string_view system_config_dir) {
  return std::string_view(args[1]) == "--add" ? Add(args, system_config_dir) : Take(args, system_config_dir);
}

}  // namespace zarpo::driver
