// Configuration lookup and the system error report.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "taglines/config.h"

namespace zarpo::taglines {
namespace {

using platform::EqualIgnoringAsciiCase;

// White space before a token: blanks, tabs, line ends, vertical tabs and
// form feeds. A token itself ends only at a blank, a tab or a line end.
bool SkippedBeforeToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of an ignored line its warning shows.
constexpr std::size_t kShownLine = 80;

// Pairs the tokens of a configuration stream as they are read. Pairs may
// run over lines, but a line counts whole or not at all: what a line does
// to the pairing is held aside until its end, and dropped when the line
// turns out to be no entry (a lone "=", a key holding '=', a "[section]", a
// quote not closed),
// so that one bad line never shifts the pairs after it. Only the tokens at
// hand are held, whatever the size of the file.
class Scanner {
 public:
  // With list, every entry is kept in ConfigResult::entries as well.
  Scanner(std::string_view areatag, bool list) : areatag_(areatag), list_(list) { StartLine(); }

  // False once a token has run past kMaxConfigToken: the scan stops there.
  bool Feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (mark_ < kByteOrderMark.size()) {
        if (c == kByteOrderMark[mark_]) {
          ++mark_;
          continue;
        }
        EndMark();
      }
      Byte(c);
    }
    if (token_.size() > kMaxConfigToken) result_.overlong = true;
    return !result_.overlong;
  }

  ConfigResult End() {
    EndMark();
    EndLine();
    if (have_key_) {
      result_.lone_key = std::move(key_);
      result_.lone_key_line = key_line_;
    }
    return std::move(result_);
  }

 private:
  enum class Mode { kBetween, kToken, kQuoted, kComment };

  // A start that turned out to be no byte-order mark is text after all.
  void EndMark() {
    if (mark_ == kByteOrderMark.size()) return;
    const std::size_t matched = mark_;
    mark_ = kByteOrderMark.size();
    for (std::size_t i = 0; i < matched; ++i) Byte(kByteOrderMark[i]);
  }

  void Byte(char c) {
    if (c == '\n') return EndLine();
    if (mode_ == Mode::kComment) return;
    if (shown_.size() <= kShownLine && (started_ || !SkippedBeforeToken(c))) shown_ += c;
    if (mode_ == Mode::kQuoted) {
      last_ = c;
      if (c == '"') return EndToken();
      token_ += c;
      return;
    }
    if (mode_ == Mode::kToken) {
      if (EndsToken(c)) return EndToken();
      last_ = c;
      token_ += c;
      return;
    }
    if (SkippedBeforeToken(c)) return;
    if (!started_ && (c == ';' || c == '#')) {
      mode_ = Mode::kComment;
      return;
    }
    if (!started_) first_ = c;
    started_ = true;
    last_ = c;
    quoted_ = c == '"';
    mode_ = quoted_ ? Mode::kQuoted : Mode::kToken;
    if (!quoted_) token_ += c;
  }

  void EndToken() {
    mode_ = Mode::kBetween;
    if (token_.size() > kMaxConfigToken) result_.overlong = true;
    // No areatag holds a '=': a key with one is a "key=file" of another
    // format.
    if (quoted_ ? token_.empty() : token_ == "=") problem_ = kNotAnEntry;
    if (!line_.have_key && token_.find('=') != std::string::npos) problem_ = kNotAnEntry;
    if (line_.have_key) {
      if (list_) line_.entries.push_back({line_.key_is_earlier ? key_ : line_.key, token_});
      if (KeyMatches(line_.key_is_earlier ? key_ : line_.key, areatag_)) {
        line_.matched = true;
        line_.file.swap(token_);
      }
      line_.have_key = false;
      line_.key_is_earlier = false;
    } else {
      line_.key.swap(token_);
      line_.have_key = true;
    }
    token_.clear();
  }

  void EndLine() {
    if (mode_ == Mode::kToken) EndToken();
    if (mode_ == Mode::kQuoted) problem_ = kOpenQuote;
    if (problem_ == nullptr && first_ == '[' && last_ == ']') problem_ = kNotAnEntry;
    if (problem_ != nullptr) {
      std::string shown = shown_.substr(0, kShownLine);
      shown.erase(shown.find_last_not_of(" \t\v\f") + 1);
      if (shown_.size() > kShownLine) shown += "...";
      result_.ignored.push_back({line_number_, std::move(shown), problem_});
    } else {
      std::move(line_.entries.begin(), line_.entries.end(), std::back_inserter(result_.entries));
      if (line_.matched) {
        result_.matched = true;
        result_.file.swap(line_.file);
      }
      if (!line_.key_is_earlier) {
        have_key_ = line_.have_key;
        if (have_key_) {
          key_.swap(line_.key);
          key_line_ = line_number_;
        }
      }
    }
    ++line_number_;
    StartLine();
  }

  void StartLine() {
    mode_ = Mode::kBetween;
    token_.clear();
    problem_ = nullptr;
    started_ = false;
    first_ = 0;
    last_ = 0;
    shown_.clear();
    line_.have_key = have_key_;
    line_.key_is_earlier = have_key_;
    line_.key.clear();
    line_.matched = false;
    line_.file.clear();
    line_.entries.clear();
  }

  static constexpr const char* kNotAnEntry = "is not a key and a file name";
  static constexpr const char* kOpenQuote = "has a quote that is not closed";

  std::string_view areatag_;
  bool list_;
  ConfigResult result_;
  std::size_t mark_ = 0;  // bytes of a byte-order mark met at the start
  // The pairing as the lines before this one left it.
  bool have_key_ = false;
  std::string key_;
  std::uint64_t key_line_ = 0;
  // This line.
  std::uint64_t line_number_ = 1;
  Mode mode_ = Mode::kBetween;
  std::string token_;
  bool quoted_ = false;
  const char* problem_ = nullptr;  // why the line is no entry
  bool started_ = false;           // a character other than blanks met
  char first_ = 0;                 // its first such character
  char last_ = 0;                  // and its last
  std::string shown_;              // its start, for the warning
  struct {
    bool have_key = false;
    bool key_is_earlier = false;  // the key waiting is key_, from a line before
    std::string key;
    bool matched = false;
    std::string file;
    std::vector<ConfigEntry> entries;  // completed on this line
  } line_;
};

// Scans a configuration stream. A read error leaves in.Error() set.
ConfigResult ScanStream(platform::TextReader& in, std::string_view areatag, bool list) {
  Scanner scanner(areatag, list);
  std::vector<char> piece(64 * 1024);
  for (;;) {
    const std::size_t n = in.ReadPiece(piece);
    if (in.Error()) return {};
    if (!scanner.Feed({piece.data(), n})) return scanner.End();
    if (n == 0 || in.Eof()) break;
  }
  return scanner.End();
}

// Reads the opened configuration file config_path: its warnings go into
// warning, and a file that cannot be read or holds a token too long fails.
ConfigResult ReadOpened(platform::TextReader& in, const std::string& config_path, std::string_view areatag, bool list,
                        std::string& warning) {
  ConfigResult result = ScanStream(in, areatag, list);
  if (in.Error()) platform::Fail(platform::SystemErrorLine(config_path, in.ErrorCode()));
  const std::string shown_path = platform::Printable(config_path);
  if (result.overlong) {
    platform::Fail(shown_path + ": a key or file name longer than " + std::to_string(kMaxConfigToken) + " bytes\n");
  }
  in.Close();
  const auto warn = [&](std::uint64_t line, std::string_view text, std::string_view why) {
    warning += shown_path + ": line " + std::to_string(line) + ": \"" + platform::Printable(text) + "\" " +
               std::string(why) + " (ignored)\n";
  };
  for (const ConfigResult::Ignored& ignored : result.ignored) warn(ignored.line, ignored.text, ignored.why);
  if (result.lone_key_line != 0) warn(result.lone_key_line, result.lone_key, "has no tagline file");
  return result;
}

// A file name of the configuration file at place as the lookup takes it:
// "~/" under home, and a relative name of a ZARPO.INI other than the one
// beside the program from that file's directory.
std::string ResolveName(std::string file, const ConfigPlaces& places, const std::string& place) {
  file = UnderHome(std::move(file), places.home);
  if (&place != &places.beside_program && !file.starts_with('/')) file.insert(0, place.substr(0, place.rfind('/') + 1));
  return file;
}

// A place whose file is not there at all; every other failure to open it
// is reported.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The path of a file beside path whose name is kConfigName in another case
// (the first in byte order); empty when there is none. Only a regular file
// (or a link to one) counts: a directory of the name is no misspelt file.
std::string OtherCaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const platform::UniqueDir listing(::opendir(dir.c_str()));
  if (!listing) return {};
  std::string found;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (name == kConfigName || !EqualIgnoringAsciiCase(name, kConfigName) || (!found.empty() && name >= found)) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(listing.get()), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) found = name;
  }
  return found.empty() ? found : path.substr(0, slash + 1) + found;
}

// The second line for a ZARPO.INI that is missing from every one of places
// while a file of its name in another case stands in one of them; empty
// when there is none.
std::string OtherCaseHint(std::initializer_list<const std::string*> places) {
  for (const std::string* place : places) {
    if (place->empty()) continue;
    if (const std::string found = OtherCaseName(*place); !found.empty()) {
      return "zarpo: found \"" + platform::Printable(found) + "\"; the name must be " + std::string(kConfigName) +
             "\n";
    }
  }
  return {};
}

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

ConfigResult ScanConfig(std::string_view bytes, std::string_view areatag, bool list) {
  platform::TextReader in = platform::TextReader::FromMemory(bytes);
  return ScanStream(in, areatag, list);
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

namespace {

// The ZARPO.INI in use: the first of places whose file exists, opened into
// in; its path is returned. Fails when there is none, or it cannot be
// opened.
const std::string& OpenConfigInUse(const ConfigPlaces& places, platform::TextReader& in) {
  if (in.OpenRegular(places.beside_program)) return places.beside_program;
  if (!Missing(platform::LastOpenError())) platform::Fail(ReportSystemError(places.beside_program));
  const std::string first_report = ReportSystemError(places.beside_program);

  for (const std::string* place : {&places.user, &places.system}) {
    if (place->empty()) continue;
    if (in.OpenRegular(*place)) return *place;
    if (!Missing(platform::LastOpenError())) platform::Fail(ReportSystemError(*place));
  }
  const std::string user =
      places.user.empty() ? "$HOME/.config/zarpo/" + std::string(kConfigName) + " (HOME is not set)" : places.user;
  platform::Fail(first_report + OtherCaseHint({&places.beside_program, &places.user, &places.system}) + "neither " +
                 platform::Printable(user) + " nor " + platform::Printable(places.system) + " exists\n");
}

}  // namespace

std::string FindTaglineFile(const ConfigPlaces& places, std::string_view areatag, std::string& warning) {
  platform::TextReader in;
  const std::string& place = OpenConfigInUse(places, in);
  ConfigResult result = ReadOpened(in, place, areatag, false, warning);
  if (!result.matched) {
    platform::Fail(warning + platform::Printable(place) + ": no tagline file for areatag \"" +
                   platform::Printable(areatag) + "\"\n");
  }
  return ResolveName(std::move(result.file), places, place);
}

ConfigListing ListConfigEntries(const ConfigPlaces& places, std::string& warning) {
  platform::TextReader in;
  const std::string& place = OpenConfigInUse(places, in);
  ConfigResult result = ReadOpened(in, place, {}, true, warning);
  ConfigListing listing{place, {}};
  for (ConfigEntry& entry : result.entries) entry.file = ResolveName(std::move(entry.file), places, place);
  listing.entries = std::move(result.entries);
  if (result.lone_key_line != 0) listing.entries.push_back({std::move(result.lone_key), {}});
  return listing;
}

std::string UnderHome(std::string file, const std::string& home) {
  if (file.starts_with("~/") && !home.empty()) file.replace(0, 1, home);
  return file;
}

std::string ReportSystemError(std::string_view name) {
  return platform::SystemErrorLine(name, platform::LastOpenError());
}

}  // namespace zarpo::taglines
