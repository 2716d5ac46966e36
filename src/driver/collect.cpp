// The commands that change a tagline file: --add, --take and --import
// collect taglines into it, --delete and --tidy take them out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/incoming.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::driver {
namespace {

using platform::Fail;

// The report of --take goes out in pieces of about this size.
constexpr std::size_t kReportBlock = std::size_t{1} << 16;

// The taglines that spool finds in the file name ("-": the standard
// input), each one over the limit said on the standard error stream; none
// there is "no tagline in <name>".
using SpoolReader = std::function<taglines::Spool(int, const std::string&, const taglines::SkippedTagline&)>;
taglines::Spool SpoolInput(const std::string& name, const SpoolReader& spool) {
  platform::UniqueFd file;
  if (name != "-") {
    file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) Fail(platform::SystemErrorLine(name, errno));
  }
  static_assert(taglines::kTaglineLimit == std::size_t{1} << 20, "the warning names the limit");
  const std::string shown = platform::Printable(name);
  taglines::Spool found = spool(name != "-" ? file.get() : 0, name, [&](std::int64_t line) {
    Warn(shown + ": line " + std::to_string(line) + ": a tagline over 1 MiB (skipped)\n");
  });
  if (found.Size() == 0) Fail("no tagline in " + shown + "\n");
  return found;
}

// Whether every line of a spool is one that holds(line).
template <class Holds>
bool EveryLine(const taglines::Spool& spool, Holds&& holds) {
  taglines::SpoolLines lines(spool);
  for (std::string_view line; lines.Next(line);) {
    if (!holds(line)) return false;
  }
  return true;
}

// The taglines of a spool in the charset to, from the charset from: the
// same spool when nothing changes.
// With from nullopt each line is in its own charset: UTF-8 when it is valid
// UTF-8, else the one eight_bit gives (asked once, when first needed).
const taglines::Spool& InCharset(const taglines::Spool& found, const std::optional<std::string>& from,
                                 const std::string& to, taglines::Spool& converted,
                                 const std::function<std::string()>& eight_bit = platform::UserCharset) {
  if (from && (from->empty() || platform::EqualIgnoringAsciiCase(*from, to))) return found;
  const bool to_utf8 = platform::EqualIgnoringAsciiCase(to, platform::kUtf8);
  // Most often every line stays as it is, and the spool is not copied.
  if (EveryLine(found, [&](std::string_view l) { return platform::IsAscii(l) || (!from && to_utf8 && platform::IsValidUtf8(l)); })) {
    return found;
  }
  taglines::SpoolLines lines(found);
  std::string_view line;
  std::optional<std::string> eight_bit_charset;
  while (lines.Next(line)) {
    if (from) {
      converted.Append(platform::ConvertText(line, *from, to));
    } else if (const bool utf8 = platform::IsAscii(line) || platform::IsValidUtf8(line); utf8 && to_utf8) {
      converted.Append(line);  // sound UTF-8 already: nothing to mend
    } else {
      if (!utf8 && !eight_bit_charset) eight_bit_charset = eight_bit();
      converted.Append(platform::ConvertText(line, utf8 ? platform::kUtf8 : *eight_bit_charset, to));
    }
    converted.Append("\n");
  }
  return converted;
}

}  // namespace

std::string TypedCharset(std::string_view text, const std::function<std::string()>& eight_bit) {
  if (!platform::LocaleCharset().empty()) return platform::LocaleCharset();
  const std::string_view charset = platform::TextCharset(text, {});
  return charset.empty() ? eight_bit() : std::string(charset);
}

int AddTagline(const AddCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  // The words are in the locale's charset, the file keeps its own; ASCII is
  // the same in both.
  const std::string tagline =
      platform::IsAscii(command.tagline)
          ? command.tagline
          : platform::ConvertText(command.tagline,
                                  TypedCharset(command.tagline, [&] { return taglines::EightBitCharsetOf(file); }),
                                  taglines::FileCharset(file));
  if (!taglines::AddTaglines(file, {tagline}, taglines::AfterChange::kRunEnds).front().added) {
    WriteAll(stderr, platform::Printable("already in " + file + ": " + command.tagline) + "\n", "standard error");
  }
  return 0;
}

int TakeTaglines(const TakeCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  std::string message_charset;
  const taglines::Spool found =
      SpoolInput(command.message, [&](int fd, const std::string& name, const taglines::SkippedTagline& skipped) {
        return taglines::SpoolMessageTaglinesAndCharset(fd, name, message_charset, skipped);
      });
  // Into the file in its own charset; reported in the locale's. ASCII is
  // the same in both, and the file's is looked for only for other text.
  const bool ascii = EveryLine(found, [](std::string_view t) { return platform::IsAscii(t); });
  const std::string file_charset = message_charset.empty() || ascii ? "" : taglines::FileCharset(file);
  taglines::Spool converted;
  const taglines::Spool& taken = InCharset(found, message_charset, file_charset, converted);
  const std::string held = "already in " + file + ": ";
  std::string report;
  taglines::AddSpooledTaglines(
      file, taken,
      [&](std::string_view tagline, const taglines::AddResult& result) {
        report += platform::Printable(
            (result.added ? "added: " : held) +
            platform::ConvertText(tagline, file_charset.empty() ? platform::TextCharset(tagline) : file_charset,
                                  platform::LocaleCharset()));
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
  std::optional<std::string> charset_line;
  const taglines::Spool found =
      SpoolInput(command.input, [&](int fd, const std::string& name, const taglines::SkippedTagline& skipped) {
        return taglines::SpoolImportTaglinesAndCharset(fd, name, charset_line, skipped);
      });
  // Each record in its own charset, an 8-bit one in what the input's
  // charset line names (a tagline file's), into the file's.
  taglines::Spool converted;
  const taglines::Spool& taken =
      InCharset(found, std::nullopt, taglines::FileCharset(file), converted, [&] {
        return taglines::EightBitCharset(taglines::CharsetOfLine(charset_line, command.input));
      });
  const taglines::AddCounts counts = taglines::AddSpooledTaglines(
      file, taken, nullptr, taglines::AfterChange::kRunEnds);
  WriteAll(stdout,
           "added " + std::to_string(counts.added) + ", " + platform::Printable("already in " + file) + ": " +
               std::to_string(counts.held) + "\n",
           "standard output");
  return 0;
}

int DeleteTaglines(const DeleteCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  // The text in each charset the file's taglines may be in; none in the
  // 8-bit one when it cannot hold the text.
  const std::string eight_bit_charset = taglines::EightBitCharsetOf(file);
  const std::string utf8 = platform::ConvertText(
      command.tagline, TypedCharset(command.tagline, [&] { return eight_bit_charset; }), platform::kUtf8);
  std::string eight_bit = platform::ConvertText(utf8, platform::kUtf8, eight_bit_charset);
  if (platform::ConvertText(eight_bit, eight_bit_charset, platform::kUtf8) != utf8) eight_bit.clear();
  const std::int64_t deleted =
      taglines::DeleteSameTaglines(file, utf8, eight_bit, taglines::AfterChange::kRunEnds);
  if (deleted == 0) Fail(platform::Printable("no tagline in " + file + " is \"" + command.tagline + "\"") + "\n");
  WriteAll(stdout, "deleted " + std::to_string(deleted) + " from " + platform::Printable(file) + "\n",
           "standard output");
  return 0;
}

int TidyTaglines(const TidyCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();
  const std::string file = RunTaglineFile(argv0, system_config_dir, command.areatag);
  const taglines::TidyCounts counts = taglines::TidyTaglines(file, taglines::AfterChange::kRunEnds);
  const auto counted = [](std::int64_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  WriteAll(stdout,
           "removed " + counted(counts.duplicates, "duplicate") + " and " + counted(counts.blanks, "blank line") +
               " from " + platform::Printable(file) + "\n",
           "standard output");
  return 0;
}

}  // namespace zarpo::driver
