// Where the tagline file of an areatag is configured (ZARPO.INI beside the
// program, then the user's configuration directories), and how a failed
// open of a tagline file is reported.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarpo::taglines {

inline constexpr std::string_view kConfigName = "ZARPO.INI";

// ---------------------------------------------------------------------------
// Configuration lookup.

// The configuration path for a program path: everything up to and
// including its last '/', then "ZARPO.INI".
std::string BuildConfigPath(std::string_view program_path);

// True when key matches the areatag: the key is a prefix of the areatag, or
// the key is "default"; ASCII letters compare without case, all other bytes
// exactly.
bool KeyMatches(std::string_view key, std::string_view areatag);

// The longest key or file name a configuration file may hold, in bytes.
// The file is scanned as it is read, so memory stays within a few times
// this whatever the file's size; a token that runs on past it (a file that
// is no configuration) is refused.
inline constexpr std::size_t kMaxConfigToken = std::size_t{16} << 20;

// How a ZARPO.INI is read (FindTaglineFile): the tagline file name of the
// last entry of the configuration file whose key matches the areatag. Entries are white-space separated key/file pairs
// in file order, and may run over lines; a line whose first character
// other than blanks is ';' or '#' is a comment. A UTF-8 byte-order mark at
// the start is skipped. A key or file name that begins with '"' runs to the
// next '"' on its line and may hold blanks and tabs. A file name that begins
// "~/" is under home (unset or empty: as written). A line that holds a lone
// "=", a key with a '=' in it, an empty "", or is a "[section]" is left out
// whole, with the
// warning "<path>: line N: "<line>" is not a key and a file name
// (ignored)\n"; so is a line whose quote is not closed ("... has a quote
// that is not closed (ignored)"). A lone last key is ignored, and warning
// then holds "<path>: line N: "<key>" has no tagline file (ignored)\n" (N
// counted from 1, the key's line). Every outside text in these lines is
// shown by platform::Printable.
// Fails with the system error report when the file cannot be opened or is
// not a regular file, or cannot be read,
// with "<path>: a key or file name longer than 16777216 bytes\n" past
// kMaxConfigToken, and with "<path>: no tagline file for areatag
// "<areatag>"\n" (the warning line before it) when no entry matches.
// file with a leading "~/" put under home ("~/a.txt" is home + "/a.txt");
// any other name, and every name while home is empty, as written. The
// names of ZARPO.INI and the picker's file prompt go through it.
std::string UnderHome(std::string file, const std::string& home);

// An entry of a configuration file: its key and its file name, each as
// written, without its quotes.
struct ConfigEntry {
  std::string key;
  std::string file;
};

// The same scan over configuration text in memory (tests and fuzzing).
// matched is false when nothing matches; overlong is set, and the scan
// stopped, when a token is longer than kMaxConfigToken; a lone last key is
// in lone_key, its line in lone_key_line (0: there is none); the lines left
// out as no entry are in ignored, in file order. The file name is as
// written, without its quotes.
struct ConfigResult {
  bool matched = false;
  bool overlong = false;
  std::string file;
  std::string lone_key;
  std::uint64_t lone_key_line = 0;
  struct Ignored {
    std::uint64_t line;  // counted from 1
    std::string text;    // the line without blanks at its ends, cut after 80 bytes ("...")
    std::string_view why;
  };
  std::vector<Ignored> ignored;
  // Every entry, in file order, when the scan lists them.
  std::vector<ConfigEntry> entries;
};
// With list, every entry is kept in entries too.
ConfigResult ScanConfig(std::string_view bytes, std::string_view areatag, bool list = false);

// The places a ZARPO.INI is looked for, in this order:
//  1. beside the program file (BuildConfigPath); a relative tagline file
//     name there is taken from the current directory;
//  2. the user's: $XDG_CONFIG_HOME/zarpo/ZARPO.INI, or
//     $HOME/.config/zarpo/ZARPO.INI when XDG_CONFIG_HOME is unset, empty or
//     relative; none when HOME is unset or empty as well;
//  3. the system's: <system_dir>/ZARPO.INI (/etc/zarpo for the installed
//     program).
// In 2 and 3 a relative tagline file name is taken from the directory of
// that ZARPO.INI.
// A base directory of the user's (XDG_CONFIG_HOME, XDG_STATE_HOME): the
// variable's value xdg when it is an absolute path (a relative one is no
// base directory), else home followed by home_default (such as
// "/.config"); empty when home is unset or empty as well.
std::string UserBaseDir(const char* xdg, const char* home, std::string_view home_default);

struct ConfigPlaces {
  std::string home;  // for "~/" names; empty when HOME is unset
  std::string beside_program;
  std::string user;  // empty when there is none
  std::string system;
};
ConfigPlaces ListConfigPlaces(std::string beside_program, const char* xdg_config_home, const char* home,
                              std::string_view system_dir);

// The tagline file of areatag, read as above from the first of the places
// whose file exists. A file
// that exists but cannot be opened, or is not a regular file, ends the
// search with its system error report. When none exists: the report of
// place 1 ("<path>: no entity"), then, when a place holds a file of the name
// in another case, "zarpo: found "<its path>"; the name must be
// ZARPO.INI\n", then "neither <user> nor <system> exists\n". The warning lines of the
// file read go into warning.
std::string FindTaglineFile(const ConfigPlaces& places, std::string_view areatag, std::string& warning);

// The ZARPO.INI in use and its entries, in file order, each file name as
// the lookup takes it for an areatag the key matches ("~/" under home, a
// relative name from that file's directory outside place 1; as written
// otherwise); a lone last key comes last, with an empty file. Fails, and
// warns, as FindTaglineFile does, but that no entry need match.
struct ConfigListing {
  std::string path;
  std::vector<ConfigEntry> entries;  // a lone last key's file is empty
};
ConfigListing ListConfigEntries(const ConfigPlaces& places, std::string& warning);

// The system error report for a file that cannot be opened: "name: text\n"
// with the text of the last failed open.
std::string ReportSystemError(std::string_view name);

}  // namespace zarpo::taglines
