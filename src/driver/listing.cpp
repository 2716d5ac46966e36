// --list and --areas: what a tagline file holds and which files the
// configuration names, on standard output, for the shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/records.h"

namespace zarpo::driver {
namespace {

// Output is written a block at a time.
constexpr std::size_t kOutputBlock = 64 * 1024;

class Output {
 public:
  void Add(std::string_view text) {
    text_ += text;
    if (text_.size() >= kOutputBlock) Flush();
  }
  void Flush() {
    WriteAll(stdout, text_, "standard output");
    text_.clear();
  }

 private:
  std::string text_;
};

// name as an absolute path, without following a link: from the current
// directory when relative, with "." and empty components dropped (".."
// stays: what it leads to depends on the links before it).
std::string AbsoluteName(std::string_view name) {
  std::string whole = name.starts_with('/') ? std::string() : platform::CurrentDirectory();
  whole += '/';
  whole += name;
  std::string absolute;
  for (std::string_view rest(whole); !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    absolute += '/';
    absolute += part;
  }
  return absolute.empty() ? "/" : absolute;
}

// What --areas says after a file's name.
std::string FileState(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return " (missing)";
    return " (" + platform::ErrorText(errno) + ")";
  }
  if (!S_ISREG(st.st_mode)) return " (" + platform::ErrorText(platform::kNotRegularFile) + ")";
  return {};
}

}  // namespace

int ListTaglines(const ListCommand& command, const char* argv0, std::string_view system_config_dir) {
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  taglines::TaglineReader reader(file);
  const std::string& charset = platform::LocaleCharset();
  const auto eight_bit = [&] { return taglines::EightBitCharset(taglines::CharsetOfLine(reader.CharsetLine(), file)); };
  taglines::ColumnRule columns(static_cast<std::uint64_t>(command.max_columns), charset, eight_bit);
  TaglineOutput converted(charset, eight_bit);
  picker::SearchPattern pattern;
  if (!command.text.empty()) picker::PreparePattern(pattern, command.text);

  Output out;
  bool listed = false;
  bool any = false;  // a tagline that is not blank, listed or not
  std::string_view tagline;
  while (reader.Next(tagline)) {
    if (taglines::IsBlankTagline(tagline)) continue;
    any = true;
    if (command.max_columns != 0 && !columns.Admits(tagline)) continue;
    std::string line = converted.Convert(std::string(tagline));
    if (!command.text.empty() &&
        picker::FindPattern(pattern, line.data(), static_cast<std::int64_t>(line.size())) == nullptr) {
      continue;
    }
    line += '\n';
    out.Add(line);
    listed = true;
  }
  out.Flush();
  if (listed) return 0;
  const std::string shown = platform::Printable(file);
  if (!command.text.empty()) platform::Fail("no tagline holds \"" + platform::Printable(command.text) + "\" in " + shown + "\n");
  if (any && command.max_columns != 0) {
    platform::Fail(shown + ": no tagline of at most " + std::to_string(command.max_columns) + " columns\n");
  }
  platform::Fail(shown + ": no tagline in the file\n");
}

int ListAreas(const char* argv0, std::string_view system_config_dir) {
  std::string warning;
  const taglines::ConfigListing listing = taglines::ListConfigEntries(ConfigPlacesOfRun(argv0, system_config_dir), warning);
  Warn(warning);
  // Names as they are for a script; on a terminal no escape sequence of
  // theirs may reach it.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const auto shown = [terminal](std::string_view name) { return terminal ? platform::Printable(name) : std::string(name); };
  Output out;
  out.Add(shown(AbsoluteName(listing.path)) + "\n");
  for (const taglines::ConfigEntry& entry : listing.entries) {
    if (entry.file.empty()) {
      out.Add(shown(entry.key) + " (no file)\n");
      continue;
    }
    const std::string absolute = AbsoluteName(entry.file);
    out.Add(shown(entry.key) + "\t" + shown(absolute) + FileState(absolute) + "\n");
  }
  out.Flush();
  return 0;
}

}  // namespace zarpo::driver
