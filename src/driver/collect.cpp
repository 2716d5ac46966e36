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

}  // namespace

int AddTagline(const AddCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  if (!taglines::AddTaglines(file, {command.tagline}).front().added) {
    WriteAll(stderr, "already in " + file + ": " + command.tagline + "\n", "standard error");
  }
  return 0;
}

int TakeTaglines(const TakeCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  const std::vector<std::string> found = taglines::TaglinesInMessage(ReadMessageBytes(command.message));
  if (found.empty()) Fail("no tagline in " + command.message + "\n");
  const std::vector<taglines::AddResult> results = taglines::AddTaglines(file, found);
  std::string report;
  for (std::size_t i = 0; i < found.size(); ++i) {
    report += results[i].added ? "added: " : "already in " + file + ": ";
    report += found[i];
    report += '\n';
  }
  WriteAll(stdout, report, "standard output");
  return 0;
}

int ImportTaglines(const ImportCommand&, const char*, std::string_view) {
  Fail("zarpo: --import is not implemented yet\n");
}

}  // namespace zarpo::driver
