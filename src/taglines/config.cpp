// Configuration lookup and the system error report.
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

using platform::EqualIgnoringAsciiCase;

// White space before a token: blanks, tabs, line ends, vertical tabs and
// form feeds. A token itself ends only at a blank, a tab or a line end.
bool SkippedBeforeToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Pairs the tokens of a configuration stream as they are read, so that
// only the key and file name at hand are held. A line whose first
// character other than blanks is ';' or '#' is a comment, wherever it falls
// between the tokens of a pair. A read error leaves in.Error() set.
ConfigResult ScanStream(platform::TextReader& in, std::string_view areatag) {
  ConfigResult result;
  std::vector<char> piece(64 * 1024);
  std::string key;
  std::string token;
  bool have_key = false;
  bool inside = false;
  bool comment = false;
  bool line_start = true;  // nothing but blanks yet on this line
  std::uint64_t line = 1;
  std::uint64_t key_line = 0;
  const auto end_token = [&] {
    inside = false;
    if (token.size() > kMaxConfigToken) result.overlong = true;
    if (!have_key) {
      key.swap(token);
      have_key = true;
    } else {
      if (KeyMatches(key, areatag)) {
        result.matched = true;
        result.file = token;
      }
      have_key = false;
    }
    token.clear();
  };
  for (;;) {
    const std::size_t n = in.ReadPiece(piece);
    if (in.Error()) return result;
    std::size_t i = 0;
    while (i < n) {
      if (comment) {
        while (i < n && piece[i] != '\n') ++i;
        comment = i == n;
        continue;
      }
      if (!inside) {
        for (; i < n && SkippedBeforeToken(piece[i]); ++i) {
          if (piece[i] == '\n') {
            ++line;
            line_start = true;
          }
        }
        if (i < n && line_start && (piece[i] == ';' || piece[i] == '#')) {
          comment = true;
          continue;
        }
        inside = i < n;
        if (inside && !have_key) key_line = line;
        if (inside) line_start = false;
        continue;
      }
      // The token's bytes in this piece go in at once.
      std::size_t j = i;
      while (j < n && !EndsToken(piece[j])) ++j;
      token.append(piece.data() + i, j - i);
      i = j;
      if (i < n) {
        end_token();
        if (piece[i] == '\n') {
          ++line;
          line_start = true;
        }
        ++i;
      }
    }
    if (token.size() > kMaxConfigToken) result.overlong = true;
    if (result.overlong) return result;
    if (n == 0 || in.Eof()) break;
  }
  if (inside) end_token();  // the last token: a lone key there is never tested
  if (have_key) {
    result.lone_key = key;
    result.lone_key_line = key_line;
  }
  return result;
}

std::string ScanOpened(platform::TextReader& in, const std::string& config_path, std::string_view areatag,
                       const std::string& home, std::string& warning) {
  ConfigResult result = ScanStream(in, areatag);
  if (in.Error()) platform::Fail(platform::SystemErrorLine(config_path, in.ErrorCode()));
  if (result.overlong) {
    platform::Fail(config_path + ": a key or file name longer than " + std::to_string(kMaxConfigToken) +
                   " bytes\n");
  }
  in.Close();
  if (result.lone_key_line != 0) {
    warning = config_path + ": line " + std::to_string(result.lone_key_line) + ": \"" + result.lone_key +
              "\" has no tagline file (ignored)\n";
  }
  if (!result.matched) {
    platform::Fail(warning + config_path + ": no tagline file for areatag \"" + std::string(areatag) + "\"\n");
  }
  return UnderHome(std::move(result.file), home);
}

// A place whose file is not there at all; every other failure to open it
// is reported.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

std::string BuildConfigPath(std::string_view program_path) {
  const std::size_t last = program_path.rfind('/');
  std::string path(program_path.substr(0, last == std::string_view::npos ? 0 : last + 1));
  path += kConfigName;
  return path;
}

bool KeyMatches(std::string_view key, std::string_view areatag) {
  if (EqualIgnoringAsciiCase(key, "default")) return true;
  return key.size() <= areatag.size() && EqualIgnoringAsciiCase(key, areatag.substr(0, key.size()));
}

ConfigResult ScanConfig(std::string_view bytes, std::string_view areatag) {
  platform::TextReader in = platform::TextReader::FromMemory(bytes);
  return ScanStream(in, areatag);
}

std::string LookupTaglineFile(const std::string& config_path, std::string_view areatag, const std::string& home,
                              std::string& warning) {
  platform::TextReader in;
  if (!in.Open(config_path)) platform::Fail(ReportSystemError(config_path));
  return ScanOpened(in, config_path, areatag, home, warning);
}

std::string UserBaseDir(const char* xdg, const char* home, std::string_view home_default) {
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  if (home != nullptr && home[0] != '\0') return std::string(home) + std::string(home_default);
  return {};
}

ConfigPlaces ListConfigPlaces(std::string beside_program, const char* xdg_config_home, const char* home,
                              std::string_view system_dir) {
  ConfigPlaces places;
  places.beside_program = std::move(beside_program);
  if (home != nullptr) places.home = home;
  if (std::string base = UserBaseDir(xdg_config_home, home, "/.config"); !base.empty()) {
    places.user = base + "/zarpo/" + std::string(kConfigName);
  }
  places.system = std::string(system_dir) + "/" + std::string(kConfigName);
  return places;
}

std::string FindTaglineFile(const ConfigPlaces& places, std::string_view areatag, std::string& warning) {
  platform::TextReader in;
  if (in.Open(places.beside_program)) return ScanOpened(in, places.beside_program, areatag, places.home, warning);
  if (!Missing(platform::LastOpenError())) platform::Fail(ReportSystemError(places.beside_program));
  const std::string first_report = ReportSystemError(places.beside_program);

  for (const std::string* place : {&places.user, &places.system}) {
    if (place->empty()) continue;
    if (!in.Open(*place)) {
      if (Missing(platform::LastOpenError())) continue;
      platform::Fail(ReportSystemError(*place));
    }
    std::string file = ScanOpened(in, *place, areatag, places.home, warning);
    // Names in a ZARPO.INI of these places are taken from its directory.
    if (file.front() != '/') file.insert(0, place->substr(0, place->rfind('/') + 1));
    return file;
  }
  const std::string user =
      places.user.empty() ? "$HOME/.config/zarpo/" + std::string(kConfigName) + " (HOME is not set)" : places.user;
  platform::Fail(first_report + "neither " + user + " nor " + places.system + " exists\n");
}

std::string UnderHome(std::string file, const std::string& home) {
  if (file.starts_with("~/") && !home.empty()) file.replace(0, 1, home);
  return file;
}

std::string ReportSystemError(std::string_view name) {
  return platform::SystemErrorLine(name, platform::LastOpenError());
}

}  // namespace zarpo::taglines
