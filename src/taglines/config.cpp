// Configuration lookup and the system error report.
#include <array>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

using platform::EqualIgnoringAsciiCase;

// White space before a token: blanks, tabs, line ends, vertical tabs and
// form feeds. A token itself ends only at a blank, a tab or a line end.
bool SkippedBeforeToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view NextToken(std::string_view text, std::size_t& at) {
  while (at < text.size() && SkippedBeforeToken(text[at])) ++at;
  const std::size_t begin = at;
  while (at < text.size() && !EndsToken(text[at])) ++at;
  return text.substr(begin, at - begin);
}

// The decoded text of a configuration stream; false on a read error.
bool ReadAllText(platform::TextReader& in, std::string& text) {
  std::array<char, 4096> piece;
  for (;;) {
    const std::size_t n = in.ReadPiece(piece);
    if (in.Error()) return false;
    text.append(piece.data(), n);
    if (in.Eof()) return true;
  }
}

ConfigResult ScanTokens(std::string_view text, std::string_view areatag) {
  ConfigResult result;
  std::size_t at = 0;
  for (;;) {
    const std::string_view key = NextToken(text, at);
    const std::string_view file = NextToken(text, at);
    if (key.empty() || file.empty()) break;  // the end, or a lone last key
    if (KeyMatches(key, areatag)) {
      result.matched = true;
      result.file = file;
    }
  }
  return result;
}

}  // namespace

std::string BuildConfigPath(std::string_view program_path, char separator) {
  const std::size_t drive = program_path.size() >= 2 && program_path[1] == ':' ? 2 : 0;
  const std::size_t last = program_path.rfind(separator);
  const std::size_t dir_end = (last != std::string_view::npos && last >= drive) ? last + 1 : drive;
  std::string path(program_path.substr(0, dir_end));
  path += kConfigName;
  return path;
}

bool KeyMatches(std::string_view key, std::string_view areatag) {
  if (EqualIgnoringAsciiCase(key, "default")) return true;
  return key.size() <= areatag.size() && EqualIgnoringAsciiCase(key, areatag.substr(0, key.size()));
}

ConfigResult ScanConfig(std::string_view bytes, std::string_view areatag) {
  platform::TextReader in = platform::TextReader::FromMemory(bytes);
  std::string text;
  ReadAllText(in, text);
  return ScanTokens(text, areatag);
}

std::string LookupTaglineFile(const std::string& config_path, std::string_view areatag) {
  platform::TextReader in;
  if (!in.Open(config_path)) platform::Fail(ReportSystemError(config_path));
  std::string text;
  if (!ReadAllText(in, text)) platform::Fail(platform::SystemErrorLine(config_path, in.ErrorCode()));
  in.Close();
  ConfigResult result = ScanTokens(text, areatag);
  if (!result.matched) {
    platform::Fail(config_path + ": no tagline file for areatag \"" + std::string(areatag) + "\"\n");
  }
  return std::move(result.file);
}

std::string ReportSystemError(std::string_view name) {
  return platform::SystemErrorLine(name, platform::LastOpenError());
}

}  // namespace zarpo::taglines
