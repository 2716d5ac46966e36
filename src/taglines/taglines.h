// Tagline sources: where the tagline file of an areatag is configured, how
// a failed open is reported, how tagline files are counted and read, the
// random choice, and the whole-file list the picker shows.
//
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarpo::taglines {

// Piece limits of the line reads: counting (and the message copy) reads at
// most 249 characters a piece, tagline reads at most 253.
inline constexpr std::size_t kCountPiece = 249;
inline constexpr std::size_t kTaglinePiece = 253;

inline constexpr std::string_view kConfigName = "ZARPO.INI";

// ---------------------------------------------------------------------------
// Configuration lookup.

// The configuration path for a program path: the drive part (the first two
// characters when the second is a colon), then everything after it up to and
// including the last separator, then "ZARPO.INI". Only `separator` counts as
// a separator ('\\' on DOS, '/' here).
std::string BuildConfigPath(std::string_view program_path, char separator);

// True when key matches the areatag: the key is a prefix of the areatag, or
// the key is "default"; ASCII letters compare without case, all other bytes
// exactly.
bool KeyMatches(std::string_view key, std::string_view areatag);

// The longest key or file name a configuration file may hold, in bytes.
// The file is scanned as it is read, so memory stays within about twice
// this whatever the file's size; a token that runs on past it (ZARPO.INI
// naming /dev/zero, or a file that is no configuration) is refused.
inline constexpr std::size_t kMaxConfigToken = std::size_t{16} << 20;

// The tagline file name of the last entry of the configuration file whose
// key matches the areatag. Entries are white-space separated key/file pairs
// in file order; a lone last key is ignored.
// Fails with the system error report when the file cannot be opened or read,
// with "<path>: a key or file name longer than 16777216 bytes\n" past
// kMaxConfigToken, and with "<path>: no tagline file for areatag
// "<areatag>"\n" when no entry matches.
std::string LookupTaglineFile(const std::string& config_path, std::string_view areatag);

// The same lookup over configuration text in memory (tests and fuzzing).
// matched is false when nothing matches; overlong is set, and the scan
// stopped, when a token is longer than kMaxConfigToken.
struct ConfigResult {
  bool matched = false;
  bool overlong = false;
  std::string file;
};
ConfigResult ScanConfig(std::string_view bytes, std::string_view areatag);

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
struct ConfigPlaces {
  std::string beside_program;
  std::string user;  // empty when there is none
  std::string system;
};
ConfigPlaces ListConfigPlaces(std::string beside_program, const char* xdg_config_home, const char* home,
                              std::string_view system_dir);

// LookupTaglineFile on the first of the places whose file exists. A file
// that exists but cannot be opened ends the search with its system error
// report. When none exists: the report of place 1 ("<path>: no entity"),
// then "neither <user> nor <system> exists\n".
std::string FindTaglineFile(const ConfigPlaces& places, std::string_view areatag);

// The system error report for a file that cannot be opened: "name: text\n"
// with the text of the last failed open.
std::string ReportSystemError(std::string_view name);

// ---------------------------------------------------------------------------
// Tagline file reading and random choice.

// Number of 249-character line reads until the end-of-file flag is set
// (the final read that finds nothing counts too), or -1 when the file cannot
// be opened. A read error fails with "name: text\n".
std::int64_t CountLines(const std::string& name);

// Piece n (from 1) of 253-character reads of the file, into tagline. With
// fewer than n pieces it holds the file's last piece; with n <= 0 or an
// empty file it keeps what it held. The file is opened even for n <= 0.
// Fails with the system error report when the file cannot be opened, and
// with "name: text\n" on a read error.
void ReadTagline(const std::string& name, std::int64_t n, std::string& tagline);

// The random generator: one 32-bit linear congruential state.
struct RandomState {
  std::uint32_t value = 1;
};
void SeedRandom(RandomState& state);  // from the clock, whole seconds

// A number in 0 .. n-1 (0 for n = 0). For n up to 65535 one step of the
// generator and the upper half of (upper 16 bits * n); for larger n, four
// steps give 64 bits so that every value below n can come up.
std::uint64_t RandomBelow(RandomState& state, std::uint64_t n);

// CountLines, RandomBelow(count - 1) + 1, ReadTagline. One open file serves
// both passes, and in a file of whole-line pieces a line in the later half
// is found by counting line ends back from the end; nothing is kept after.
void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline);

// ---------------------------------------------------------------------------
// The tagline list: a whole tagline file in memory for the picker.
//
// Entry k is piece k + 1 of the file's 253-character reads without its line
// end, as a NUL-terminated string (a NUL byte inside a line ends the entry).
// A file that ends with a line end has one entry more than it has lines: the
// last read finds the end and repeats the previous entry. A file with no
// text gives one empty entry. There is no limit on the number of entries.

// Storage of the list: a growable array of plain values that is never
// zero-filled, grows in place where the system can, and is offered large
// pages, so that a file of a million lines costs a handful of allocations
// and few page faults. ResizeListStorage throws std::bad_alloc.
void* ResizeListStorage(void* block, std::size_t bytes);
void FreeListStorage(void* block);

template <class T>
class ListArray {
 public:
  ListArray() = default;
  ListArray(ListArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ListArray& operator=(ListArray&& other) noexcept {
    if (this != &other) {
      FreeListStorage(data_);
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ListArray(const ListArray&) = delete;
  ListArray& operator=(const ListArray&) = delete;
  ~ListArray() { FreeListStorage(data_); }

  // Makes the capacity exactly n values (at least 1); the first
  // min(old, n) values are kept.
  void Resize(std::size_t n) {
    if (n == 0) n = 1;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(ResizeListStorage(data_, n * sizeof(T)));
    capacity_ = n;
  }
  // Gives back the capacity beyond n values; a refusal keeps the block.
  void ShrinkTo(std::size_t n) noexcept {
    try {
      Resize(n);
    } catch (const std::bad_alloc&) {
    }
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The entries lie in text in file order, each a C string. What lies between
// the end of one entry's string and the start of the next is never shown:
// its NUL, one more NUL where the line ended in CR LF, and after a NUL
// inside a line the rest of that line's piece.
struct TaglineList {
  ListArray<char> text;            // every entry followed by its NUL
  ListArray<std::uint64_t> start;  // offset of each entry in text, increasing
  std::int64_t count = 0;

  std::int64_t Count() const { return count; }
  const char* Entry(std::int64_t k) const { return text.data() + start.data()[k]; }
};

// Loads the named file. Fails with the system error report when the file
// cannot be opened, with "name: text\n" on a read error, and with "Not enough
// memory at line %d" (lines counted from 1, no line end) when memory runs out.
TaglineList LoadTaglineList(const std::string& name);
void ReleaseTaglineList(TaglineList& list);

}  // namespace zarpo::taglines
