// The print mode, and what the modes of a run share: where the tagline
// file is looked up, how the tagline is chosen, how output is written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/recent.h"

namespace zarpo::driver {

taglines::ConfigPlaces ConfigPlacesOfRun(const char* argv0, std::string_view system_config_dir) {
  std::string beside = taglines::BuildConfigPath(platform::ProgramPath(argv0));
  std::string system_dir(system_config_dir);
  if (!system_dir.starts_with('/')) {
    system_dir.insert(0, beside.substr(0, beside.size() - taglines::kConfigName.size()));  // the program's directory
  }
  return taglines::ListConfigPlaces(std::move(beside), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), system_dir);
}

std::string RunTaglineFile(const char* argv0, std::string_view system_config_dir, std::string_view areatag) {
  std::string warning;
  std::string file = taglines::FindTaglineFile(ConfigPlacesOfRun(argv0, system_config_dir), areatag, warning);
  Warn(warning);
  return file;
}

namespace {

// The chosen line as it goes out: its control characters as blanks, as a
// tagline added to a file is stored; a NUL still ends its text, as the draw
// and the wrap read it, and the line end stays.
void BlankTaglineControls(std::string& tagline) {
  const bool line_end = tagline.ends_with('\n');
  std::string_view text(tagline);
  if (line_end) text.remove_suffix(1);
  text = text.substr(0, text.find('\0'));
  tagline = platform::BlankControls(text);
  if (line_end) tagline += '\n';
}

bool ChooseFromSource(const RunOptions& options, std::string& tagline_file,
                      std::optional<console::TerminalConsole>& terminal, std::string& tagline,
                      std::string_view charset, std::string& tagline_charset, std::string_view unlike) {
  if (options.pick) {
    if (picker::PickTagline(terminal.emplace(), tagline_file, tagline, WrapTagline, nullptr, options.max_columns,
                            unlike) != picker::PickResult::kChosen) {
      return false;
    }
    tagline_charset = taglines::TaglineCharset(tagline, [&] { return taglines::EightBitCharsetOf(tagline_file); });
    return true;
  }
  std::string warning;
  const std::size_t keep = taglines::ParseRecentCount(std::getenv("ZARPO_RECENT"), warning);
  taglines::RecentDraws recent(taglines::RecentStateDir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")),
                               tagline_file, keep);
  if (warning.empty()) warning = recent.Warning();
  Warn(warning);
  taglines::RandomState random;
  taglines::SeedRandom(random);
  tagline_charset = taglines::ChooseRandomTagline(
      tagline_file, random, tagline, {static_cast<std::uint64_t>(options.max_columns), recent.Ids(), unlike}, charset);
  std::string_view text(tagline);
  if (text.ends_with('\n')) text.remove_suffix(1);
  recent.Record(taglines::IdOf(text));
  // A state that could not be replaced is said once, after the draw.
  if (warning.empty()) Warn(recent.Warning());
  return true;
}

}  // namespace

TaglineOutput::TaglineOutput(std::string_view charset, std::function<std::string()> eight_bit)
    : charset_(charset), eight_bit_(std::move(eight_bit)) {}

std::string TaglineOutput::Convert(std::string tagline) {
  BlankTaglineControls(tagline);
  if (platform::IsAscii(tagline)) return tagline;
  const bool utf8 = platform::IsValidUtf8(tagline);
  std::optional<platform::TextConversion>& conversion = utf8 ? from_utf8_ : from_eight_bit_;
  if (!conversion) conversion.emplace(utf8 ? std::string(platform::kUtf8) : eight_bit_(), charset_);
  tagline = conversion->Convert(tagline);
  // An 8-bit charset's C1 controls (ISO-8859-1's 0x80-0x9F) come out of the
  // conversion as UTF-8 ones.
  if (platform::EqualIgnoringAsciiCase(charset_, platform::kUtf8)) BlankTaglineControls(tagline);
  return tagline;
}

std::string TaglineInCharset(std::string tagline, std::string_view tagline_charset, std::string_view charset) {
  return TaglineOutput(charset, [&] { return std::string(tagline_charset); }).Convert(std::move(tagline));
}

bool ChooseTagline(const RunOptions& options, std::string& tagline_file,
                   std::optional<console::TerminalConsole>& terminal, std::string& tagline,
                   std::string_view charset, std::string& tagline_charset, std::string_view unlike) {
  if (!ChooseFromSource(options, tagline_file, terminal, tagline, charset, tagline_charset, unlike)) return false;
  BlankTaglineControls(tagline);
  return true;
}

void Warn(std::string_view text) {
  if (text.empty()) return;
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);  // a warning that cannot be written is no failure
}

void WriteAll(std::FILE* stream, std::string_view text, std::string_view stream_name) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    platform::Fail(platform::SystemErrorLine(stream_name, errno));
  }
}

int PrintTagline(const PrintCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  std::string tagline_file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  std::optional<console::TerminalConsole> terminal;
  std::string tagline;
  std::string tagline_charset;
  if (!ChooseTagline(command.options, tagline_file, terminal, tagline, platform::LocaleCharset(), tagline_charset)) {
    platform::Fail("");
  }
  // In the locale's charset, and wrapped as it is written.
  tagline = TaglineInCharset(std::move(tagline), tagline_charset, platform::LocaleCharset());
  const std::string block = WrapTagline(tagline, platform::LocaleCharset());
  std::string_view lines(block);
  if (lines.starts_with('\n')) lines.remove_prefix(1);  // without the leading line end
  WriteAll(stdout, lines, "standard output");
  return 0;
}

}  // namespace zarpo::driver
