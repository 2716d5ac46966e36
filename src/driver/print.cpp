// The print mode, and where a run looks for ZARPO.INI.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::driver {

taglines::ConfigPlaces RunConfigPlaces(const char* argv0, std::string_view system_config_dir) {
  std::string beside = taglines::BuildConfigPath(platform::ProgramPath(argv0), '/');
  std::string system_dir(system_config_dir);
  // A relative directory is taken from the program's, not the current one: with the program's
  // ZARPO.INI at /opt/z/ZARPO.INI, "etc" becomes "/opt/z/etc". Cutting off the file name keeps the
  // slash before it. This must come before beside is moved from below.
  if (!system_dir.starts_with('/')) {
    system_dir.insert(0, beside.substr(0, beside.size() - taglines::kConfigName.size()));  // the program's directory
  }
  return taglines::ListConfigPlaces(std::move(beside), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"),
                                    system_dir);
}

bool AsksToPrint(std::span<const char* const> args) {
  for (const char* arg : args) {
    if (std::string_view(arg) == kPrintArgument) return true;
  }
  return false;
}

int PrintTagline(std::span<const char* const> args, std::string_view system_config_dir) {
  std::vector<const char*> rest;
  for (const char* arg : args.subspan(1)) {
    // Drops the print argument wherever it stands, and however often, so that ParseCommandLine
    // sees only the others.
    if (std::string_view(arg) != kPrintArgument) rest.push_back(arg);
  }
  // Without a message file the first positional argument is the areatag.
  const CommandLine cl = ParseCommandLine(rest);
  const std::string& areatag = cl.message;
  platform::InstallSignalCleanup();

  std::string tagline_file = taglines::FindTaglineFile(RunConfigPlaces(args[0], system_config_dir), areatag);
  taglines::RandomState random;
  taglines::SeedRandom(random);
  std::string tagline;
  if (cl.options.pick) {
    console::TerminalConsole terminal;
    if (picker::PickTagline(terminal, tagline_file, tagline, WrapTagline) == picker::PickResult::kAbandoned) {
      // The empty text still ends the run through main with status 1, but prints nothing.
      platform::Fail("");
    }
  } else {
    taglines::ChooseRandomTagline(tagline_file, random, tagline);
  }

  const std::string block = WrapTagline(tagline);
  // WrapTagline starts each line it makes with a line end and "... ", so there is a first
  // character to drop even for an empty tagline: "Hi" comes back as "\n... Hi\n" and goes out as
  // "... Hi\n".
  const std::string_view text = std::string_view(block).substr(1);  // without the leading line end
  // The flush belongs to the test: fwrite may only fill the buffer, and a full disk would then
  // show up too late to change the exit status.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    platform::Fail(platform::SystemErrorLine("standard output", errno));
  }
  return 0;
}

}  // namespace zarpo::driver
