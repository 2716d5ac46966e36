// --list and --areas: what a tagline file holds and which files the
// configuration names, on standard output, for the shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Whether lines (whole lines, CRs still in) go out as they are, less their
// CRs, in every charset: printable ASCII and tabs, and CRs only right
// before a line end. A loop the compiler vectorises.
bool GoesOutAsItIs(std::string_view lines) {
  const auto* p = reinterpret_cast<const unsigned char*>(lines.data());
  const std::size_t n = lines.size();
  unsigned char odd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    const bool fine = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || (c == '\r' && i + 1 < n && p[i + 1] == '\n');
    odd |= static_cast<unsigned char>(!fine);
  }
  return odd == 0;
}

// The run of --list over one file.
class Listing {
 public:
  Listing(const ListCommand& command, const std::string& file, const taglines::TaglineReader& reader)
      : command_(command),
        eight_bit_([&reader, &file] {
          return taglines::EightBitCharset(taglines::CharsetOfLine(reader.CharsetLine(), file));
        }),
        columns_(static_cast<std::uint64_t>(command.max_columns), platform::LocaleCharset(), eight_bit_),
        converted_(platform::LocaleCharset(), eight_bit_),
        in_utf8_(platform::kUtf8, eight_bit_),
        locale_utf8_(platform::EqualIgnoringAsciiCase(platform::LocaleCharset(), platform::kUtf8)) {
    // Text and taglines are compared in UTF-8, where letters beyond ASCII
    // match in either case whatever the locale's charset.
    if (!command.text.empty()) {
      picker::PreparePattern(
          pattern_, platform::ConvertText(command.text, TypedCharset(command.text, eight_bit_), platform::kUtf8));
    }
  }

  // A tagline as read (CRs dropped, without its line end); as_it_is when
  // it goes out as it is (GoesOutAsItIs).
  void Consider(std::string_view tagline, bool as_it_is = false) {
    if (taglines::IsBlankTagline(tagline)) return;
    any_ = true;
    if (command_.max_columns != 0 && !columns_.Admits(tagline)) return;
    if (!as_it_is) {
      converted_line_ = converted_.Convert(std::string(tagline));
      if (!command_.text.empty() && !Holds(locale_utf8_ ? converted_line_ : in_utf8_.Convert(std::string(tagline)))) {
        return;
      }
      tagline = converted_line_;
    } else if (!command_.text.empty() && !Holds(tagline)) {
      return;
    }
    out_.Add(tagline);
    out_.Add("\n");
    listed_ = true;
  }

  // Whole lines as they were read. Where they all go out as they are, a
  // text is looked for in all of them at once, and only the lines that
  // hold a place it occurs are looked at.
  void ConsiderRun(std::string_view lines) {
    const bool as_it_is = GoesOutAsItIs(lines);
    while (!lines.empty()) {
      if (as_it_is && !command_.text.empty()) {
        const char* at = picker::FindPattern(pattern_, lines.data(), static_cast<std::int64_t>(lines.size()));
        if (at == nullptr) return;
        lines.remove_prefix(lines.rfind('\n', static_cast<std::size_t>(at - lines.data())) + 1);
      }
      const std::size_t lf = lines.find('\n');
      std::string_view line = lines.substr(0, lf);
      lines.remove_prefix(lf + 1);
      if (as_it_is) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        Consider(line, true);
      } else {
        std::string text(line);
        std::erase(text, '\r');
        Consider(text);
      }
    }
  }

  // Ends the listing: 0, or the failure for none listed.
  int End(const std::string& file) {
    out_.Flush();
    if (listed_) return 0;
    const std::string shown = platform::Printable(file);
    if (!command_.text.empty()) {
      platform::Fail("no tagline holds \"" + platform::Printable(command_.text) + "\" in " + shown + "\n");
    }
    if (any_ && command_.max_columns != 0) {
      platform::Fail(shown + ": no tagline of at most " + std::to_string(command_.max_columns) + " columns\n");
    }
    platform::Fail(shown + ": no tagline in the file\n");
  }

 private:
  bool Holds(std::string_view line) const {
    return picker::FindPattern(pattern_, line.data(), static_cast<std::int64_t>(line.size())) != nullptr;
  }

  const ListCommand& command_;
  std::function<std::string()> eight_bit_;
  taglines::ColumnRule columns_;
  TaglineOutput converted_;
  TaglineOutput in_utf8_;  // what the text is looked for in
  bool locale_utf8_;       // and converted_ gives that already
  std::string converted_line_;
  picker::SearchPattern pattern_;
  Output out_;
  bool listed_ = false;
  bool any_ = false;  // a tagline that is not blank, listed or not
};

}  // namespace

int ListTaglines(const ListCommand& command, const char* argv0, std::string_view system_config_dir) {
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  taglines::TaglineReader reader(file);
  Listing listing(command, file, reader);
  std::string_view tagline;
  for (;;) {
    if (const std::string_view run = reader.TakeRun(); !run.empty()) {
      listing.ConsiderRun(run);
    } else if (reader.Next(tagline)) {
      listing.Consider(tagline);
    } else {
      break;
    }
  }
  return listing.End(file);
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
