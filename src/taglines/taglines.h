// Tagline sources: where the tagline file of an areatag is configured, how
// a failed open is reported, how tagline files are counted and read, the
// random choice and the recent draws it leaves out, the whole-file list the
// picker shows, the changes of a tagline file (adding, deleting, the
// taglines a message or a quotation file brings) in its own charset, the
// spools that carry an input of any size, and the file name completion of
// the picker's Tab.
//
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/charset.h"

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

// The system error report for a file that cannot be opened: "name: text\n"
// with the text of the last failed open.
std::string ReportSystemError(std::string_view name);

// ---------------------------------------------------------------------------
// Tagline file reading and random choice.

// Every read of these files takes one whole line, of any length, with its
// line end when it has one. A tagline file must be a regular file: a
// directory, a device or a FIFO is refused like a file that cannot be
// opened, with "<name>: not a regular file" as its report, before anything
// is read from it (so /dev/zero or a FIFO never hangs a run). The same
// holds for LoadTaglineList below.

// Number of line reads until the end-of-file flag is set (the final read
// that finds nothing counts too), or -1 when the file cannot be opened: the
// number of lines, plus 1 when the text is empty or ends with a line end. A
// read error fails with "name: text\n".
std::int64_t CountLines(const std::string& name);

// The random generator: a 64-bit state, stepped by a constant and mixed
// into each value (SplitMix64).
struct RandomState {
  std::uint64_t value = 1;
};
// From the clock at its finest resolution mixed with the process id, so
// that runs close in time, or at the same time, draw differently.
void SeedRandom(RandomState& state);

// A number in 0 .. n-1 (0 for n = 0), each with the same chance.
std::uint64_t RandomBelow(RandomState& state, std::uint64_t n);

// A tagline as the random choice tells taglines apart: its text (CRs
// dropped, without its line end) by its size, its first eight bytes (fewer
// for a shorter text, in a word of the machine's byte order, so that most
// lines are told apart without hashing them) and a 64-bit hash of it.
struct TaglineId {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  std::uint64_t head = 0;
  bool operator==(const TaglineId&) const = default;
};
std::uint64_t HeadOf(std::string_view text);
TaglineId IdOf(std::string_view text);

// True when the line (CRs dropped, with or without its line end) would put
// nothing but blanks into the block: before its first NUL it holds no byte
// other than blanks and tabs.
bool IsBlankTagline(std::string_view line);

// What the random choice may draw: never a blank line (IsBlankTagline);
// with max_columns, only lines whose text up to its first NUL, without the
// line end, takes at most that many columns (platform::TaglineColumns, as
// the wrap counts them); and, while any other is left, none whose IdOf is among
// recent. When only lines of recent are left, the one whose entry comes
// first in recent (the oldest) is taken, without a random draw.
struct DrawRules {
  std::uint64_t max_columns = 0;  // 0: any length
  std::span<const TaglineId> recent;
};

// Draws one of the lines the rules leave (the candidates) into tagline, as
// a read of a whole line gives it (CRs dropped, with its line end when it
// has one): every candidate, the last line included with or
// without its line end, with the same chance. The file is read once to
// count the n lines that are not blank; line RandomBelow(n) of them (from
// 0, in file order) is taken when the rules let it be a fresh candidate
// (not among the recent draws). After 16 such lines that they do
// not, the candidates are counted and the c fresh ones give fresh line
// RandomBelow(c), or with none fresh the one of the oldest recent draw.
// Each read of a drawn line reads again from the read block that holds it.
// Nothing is kept after. Fails with the system error report when the file
// cannot be opened, with "name: text\n" on a read error, and, with tagline untouched, with "name: no tagline in
// the file\n" when every line is blank (an empty file too), and with "name:
// no tagline of at most N columns\n" when lines that are not blank are
// there but none is short enough.
// The columns of max_columns are those of the line as it goes out:
// converted from its charset (UTF-8, or the file's 8-bit one) to charset,
// and counted as the wrap counts text in that charset
// (platform::CountsAsUtf8); with charset empty, the bytes as they are.
// The name of the file's charset line is checked (CharsetOfLine) only
// when a line that is not UTF-8 is counted so.
void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline,
                         const DrawRules& rules = {}, std::string_view charset = {});

// ---------------------------------------------------------------------------
// Recent draws: the last draws of each tagline file, kept between runs so
// that the random choice does not come back to them while others are left
// (DrawRules::recent).

// The most draws kept for one tagline file.
inline constexpr std::size_t kMaxRecent = 1000;

// The number of draws to keep, from the value of ZARPO_RECENT: unset or
// empty is 0 (off); a decimal number from 0 to kMaxRecent is that number;
// anything else is 0, and warning holds "ZARPO_RECENT=<value>: not a number
// from 0 to 1000 (ignored)\n".
std::size_t ParseRecentCount(const char* value, std::string& warning);

// Where the state is kept: $XDG_STATE_HOME/zarpo when XDG_STATE_HOME is an
// absolute path, else $HOME/.local/state/zarpo; empty when HOME is unset or
// empty as well.
std::string RecentStateDir(const char* xdg_state_home, const char* home);

// The state of one tagline file: a small text file in dir (made, with dir,
// when missing) named after the tagline file's real path, holding at most
// keep entries, oldest first. It is locked from construction to
// destruction, so concurrent runs take their turns over the whole draw,
// and Record replaces it by a whole new one (platform::Rewrite), ending in
// a hash of what it holds, so that one damaged otherwise reads as damaged,
// never as other draws. Trouble never fails the run: a state file that
// cannot be made, opened or read leaves Ids() empty and Record idle; one
// that is damaged is read as empty and replaced by Record. Either gives
// Warning() one line "<path>: <reason> (ignored)\n", and there is never
// more than that one line.
class RecentDraws {
 public:
  RecentDraws(const std::string& dir, const std::string& tagline_file, std::size_t keep);
  RecentDraws(const RecentDraws&) = delete;
  RecentDraws& operator=(const RecentDraws&) = delete;

  std::span<const TaglineId> Ids() const { return ids_; }
  // drawn becomes the newest entry (moved there when it is held already),
  // the oldest go beyond keep, and the state file is replaced.
  void Record(const TaglineId& drawn);
  const std::string& Warning() const { return warning_; }
  // The state file's path (empty when there is none).
  const std::string& Path() const { return path_; }

 private:
  void Load(const std::string& dir, const std::string& tagline_file);
  void Ignore(const std::string& reason);

  std::string path_;
  std::size_t keep_ = 0;
  platform::UniqueFd fd_;  // the locked state file; closed when not in use
  struct stat status_ {};  // its status as read
  std::vector<TaglineId> ids_;
  std::string warning_;
};

// ---------------------------------------------------------------------------
// The tagline list: a whole tagline file in memory for the picker.
//
// Entry k is line k + 1 of the file, the whole line as a read gives it
// (CRs dropped), without its line end, as a NUL-terminated string (a NUL byte inside
// a line ends the entry). Each line is held once; a file with no text gives
// one empty entry, so the count never falls below 1. There is no limit on
// the number of entries or on their length.

// Storage of the list: a growable array of plain values that is never
// zero-filled and grows in place where the system can, so that a file of a
// million lines costs a handful of allocations. ResizeListStorage throws
// std::bad_alloc.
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
// inside a line the rest of that line.
struct TaglineList {
  ListArray<char> text;            // every entry followed by its NUL
  ListArray<std::uint64_t> start;  // offset of each entry in text, increasing
  std::int64_t count = 0;
  // Lines of the file before entry 0 (1 for a charset line): entry k is line
  // k + skipped of the file, from 0, for AddTaglines and DeleteTaglineLine.
  std::int64_t skipped = 0;

  std::int64_t Count() const { return count; }
  const char* Entry(std::int64_t k) const { return text.data() + start.data()[k]; }
};

// Loads the named file, and makes its 8-bit charset the one its lines are
// shown in (platform::SetListCharset). Fails with the system error report
// when the file cannot be opened, as CharsetOfLine on its charset line,
// with "name: text\n" on a read error, and with "Not enough memory at line
// %d" (lines counted from 1, no line end) when memory runs out, naming the
// line that could not be stored.
TaglineList LoadTaglineList(const std::string& name);
void ReleaseTaglineList(TaglineList& list);

// ---------------------------------------------------------------------------
// Changing a tagline file: adding and deleting taglines, and the taglines a
// message carries.
//
// Two taglines are the same when they are equal after these steps: ASCII
// letters folded to lower case, underscores, tabs and control characters
// (but CR; C1 ones in valid UTF-8, as platform::BlankControls has them)
// taken as blanks, CRs dropped, runs of blanks taken as one blank, and
// blanks at both ends dropped. TaglineKey gives that form.
std::string TaglineKey(std::string_view text);
bool SameTagline(std::string_view a, std::string_view b);

// A tagline as it is stored: its control characters become blanks
// (platform::BlankControls: a tagline is one line, a Ctrl-Z would end the
// file's text, and the others would go into messages and onto terminals),
// blanks and tabs at
// both ends are dropped; a tab inside stays. Empty when nothing is left but
// blanks and underscores.
std::string CleanTagline(std::string_view text);

// The taglines of a message, in message order. The text ends at its first
// Ctrl-Z and CRs are dropped. A tagline is a run of consecutive lines that
// begin "... ", each possibly after the same quote prefix: one or more
// quote marks, each blanks, at most five ASCII letters, one or more ">" and
// one blank (" AB> ", "> ", "> > ");
// the text after each "... " is joined with single blanks (none where the
// wrap broke beside a wide character), the inverse of the 75-column wrap,
// and cleaned as CleanTagline does. Runs that hold no
// text, and those over kTaglineLimit (below), are left out.
std::vector<std::string> TaglinesInMessage(std::string_view bytes);

// ---------------------------------------------------------------------------
// Charsets of tagline files and messages (see platform's Charsets). An empty
// charset stands for "the bytes as they are": text goes into such a place
// unconverted (platform::ConvertText).

// A tagline file may name its own charset in its first line, as FidoNet's
// kludge does in a message: "\x01CHRS: NAME LEVEL" (CHRS in any case;
// NAME as platform::CharsetName takes it; LEVEL and a CR before the line
// end ignored). That line is no tagline: CountLines, the random
// choice and the list leave it out, and their line numbers count from the
// line after it. The file's lines that are not UTF-8 are in the 8-bit
// charset it names; it may name UTF-8 too, which is then what new taglines
// are stored in.

// With in freshly opened: when the text begins with a charset line, reads
// it and gives the name as written; nothing otherwise.
std::optional<std::string> SkipCharsetLine(platform::TextReader& in);
// The same for a text read as a stream (an input to import): fed its
// blocks from its start, Name gives what SkipCharsetLine would.
class CharsetLineScan {
 public:
  void Feed(std::string_view bytes);
  std::optional<std::string> Name() const;

 private:
  std::string head_;
  bool done_ = false;  // past the first line, or as far as a name can reach
};
// The iconv name of a charset line's name (file is named in the reports):
// UTF-8 or an 8-bit charset; empty for no line. A name iconv does not know
// fails with "<file>: unknown charset in its CHRS line: NAME\n", another
// with "<file>: its CHRS line must name an 8-bit charset or UTF-8: NAME\n".
std::string CharsetOfLine(const std::optional<std::string>& written, const std::string& file);
// The charset of a file's lines that are not UTF-8, from what its charset
// line names (CharsetOfLine): that 8-bit charset, or the user's.
std::string EightBitCharset(std::string_view charset);
// The same for the file name, read from its first line (the user's charset
// when it cannot be opened); fails as CharsetOfLine.
std::string EightBitCharsetOf(const std::string& name);

// The charset a new tagline of the file name is written in: the one its
// charset line names; without one UTF-8 when every line of its text (up to
// a Ctrl-Z) that goes beyond ASCII is valid UTF-8 (so also for an empty
// file, and one that does not exist yet), the user's charset otherwise.
std::string FileCharset(const std::string& name);

// The charset of a message, from its bytes as they are read (CRs and all;
// a Ctrl-Z ends the text):
//  - the first line that begins "\x01CHRS:", in any case (FidoNet's kludge: the name
//    after blanks, then the level, "\x01CHRS: CP866 2") and comes before
//    EndKludges names it (platform::CharsetName); a name iconv does not
//    know gives "" (the bytes as they are);
//  - without one, the locale's charset for a message of ASCII only ("" in
//    the C locale, platform::LocaleCharset), UTF-8 when the text is valid
//    UTF-8, the user's charset otherwise.
class MessageCharsetScan {
 public:
  void Feed(std::string_view bytes);
  // Lines from here on name no charset (they lie past the insertion point).
  void EndKludges();
  // After the last bytes.
  std::string Charset();

 private:
  void TakeKludge();
  platform::Utf8Check utf8_;
  bool text_done_ = false;
  bool kludges_ = true;       // still looking for the kludge
  bool at_line_start_ = true;
  bool in_kludge_ = false;    // in a line that may be the kludge
  std::string head_;          // that line's start
  bool found_kludge_ = false;
  std::string kludge_charset_;
};

// ---------------------------------------------------------------------------
// Spools: bytes written once, in order, and read back, so that an input of
// any size passes in bounded memory. The first kSpoolInMemory bytes stay in
// memory; beyond that they go to an unnamed temporary file in $TMPDIR (/tmp
// when unset or empty), which vanishes with the spool or the process, also
// when the process is killed. Creating or writing that file fails with
// "<directory>: text\n".
inline constexpr std::size_t kSpoolInMemory = std::size_t{1} << 20;

class Spool {
 public:
  Spool();
  ~Spool();
  Spool(Spool&&) noexcept;
  Spool& operator=(Spool&&) noexcept;

  void Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  // Copies up to out.size() bytes from offset at; returns how many (fewer
  // only at the end).
  std::size_t Read(std::uint64_t at, std::span<char> out) const;
  // The bytes that went to the file (its descriptor, -1 while there is
  // none, and how many) and those after them, still in memory.
  int FileFd() const { return file_.get(); }
  std::uint64_t InFile() const { return in_file_; }
  std::string_view InMemory() const { return memory_; }

 private:
  void Spill();
  std::string memory_;
  platform::UniqueFd file_;
  std::uint64_t in_file_ = 0;
  std::uint64_t size_ = 0;
};

// The LF-ended lines of a spool, one after the other from offset from.
class SpoolLines {
 public:
  explicit SpoolLines(const Spool& spool, std::uint64_t from = 0);
  // The next line, without its LF; false at the end of the spool. The view
  // lasts until the next call.
  bool Next(std::string_view& line);
  // The offset where the next line begins.
  std::uint64_t Offset() const { return offset_; }

 private:
  const Spool& spool_;
  std::uint64_t offset_;
  std::string block_;
  std::size_t pos_ = 0;
  std::uint64_t block_at_;
  std::string line_;
};

// The longest tagline taken from outside (cleaned): a longer one is left
// out, and skipped(line) names the line (from 1) where it begins. The
// readers hold no more than about this much of one tagline.
inline constexpr std::size_t kTaglineLimit = std::size_t{1} << 20;
using SkippedTagline = std::function<void(std::int64_t line)>;

// The taglines of a message read from fd (name for the reports) to its end,
// as TaglinesInMessage finds them, each followed by a LF. Memory stays
// bounded whatever the message's size: a line is held only while it may
// still be a tagline line, and one whose first kMessageHeadLimit bytes (CRs
// left out) still leave that open (blanks and quote marks all the way) is
// taken for none. Of a tagline little more than kTaglineLimit is held:
// blanks at its ends go as the cleaning drops them, but a line whose text
// begins after more than kMessageHeadLimit blanks may be taken for one over
// the limit. A read error fails with "name: text\n".
inline constexpr std::size_t kMessageHeadLimit = std::size_t{64} << 10;
Spool SpoolMessageTaglines(int fd, const std::string& name, const SkippedTagline& skipped);
// The same, and the message's charset (MessageCharsetScan) into charset.
Spool SpoolMessageTaglinesAndCharset(int fd, const std::string& name, std::string& charset,
                                     const SkippedTagline& skipped);

// The taglines of an input to import, read from fd (name for the reports)
// to its end, each followed by a LF. In fortune format, where records end
// at a line that holds only "%" (a CR before its LF allowed), each record
// is one tagline; in an input without such a line, each line is. A
// record's lines are joined with single blanks; every C0 control byte (tab
// included) and DEL is a blank, blanks at both ends of each line go, and
// the result is cleaned as CleanTagline does, so empty lines and records
// give nothing. The input is read once: its cleaned lines are spooled with
// the record ends marked, and which of the two readings counts is known
// only at its end; the taglines are then spooled from that. A line or a
// record over kTaglineLimit is skipped (its first line with text named),
// and no more of it is held than that. An input with a NUL byte in its
// first kBinaryCheckBytes is no text: it fails with "name: a binary file,
// not imported\n" (name through Printable). A read error fails with
// "name: text\n". An input that begins with a charset line (as a tagline
// file may) gives no tagline of it.
inline constexpr std::size_t kBinaryCheckBytes = std::size_t{64} << 10;
Spool SpoolImportTaglines(int fd, const std::string& name, const SkippedTagline& skipped);
// The same, and the name its charset line names (CharsetLineScan) into
// charset_line.
Spool SpoolImportTaglinesAndCharset(int fd, const std::string& name, std::optional<std::string>& charset_line,
                                    const SkippedTagline& skipped);

// Every change is a whole new copy of the file written beside it, synced
// and exchanged with it in one step (platform::Rewrite), so at any instant
// the name holds the old content or the complete new one, and a save by
// another program meanwhile is never overwritten. The copy keeps the file's owner, group, permission bits and extended
// attributes (ACLs among them) where the process may set them; a symbolic
// link is followed and the file it names is replaced. Changes are
// serialised by an exclusive lock on the file. Text after a Ctrl-Z is kept
// as it is, behind the text that changes. A file that does not exist yet
// is created (permissions from the umask); only the directory must exist.
//
// Failures throw platform::Fatal with "name: text\n" (name as given); the
// file is then left as it was and no copy remains.

// For each of taglines (cleaned, not empty) in turn: added, unless the file
// (with the ones added before it) already holds the same tagline. New ones
// go at the end of the text, each on a line of its own with the file's line
// end (that of its last line; LF in a file without one); a last line
// without a line end gets one first, but a stray CR after the last line end
// (no line by the text rules) stays, and the first new line follows it. line is the index (from 0) of the
// line that holds the tagline afterwards, new or old.
struct AddResult {
  bool added = false;
  std::int64_t line = 0;
  bool operator==(const AddResult&) const = default;
};
// What follows a change: the run goes on (the picker), or it ends, and
// from the replacement on no signal turns it into a failure.
enum class AfterChange { kRunGoesOn, kRunEnds };
std::vector<AddResult> AddTaglines(const std::string& name, const std::vector<std::string>& taglines,
                                   AfterChange after = AfterChange::kRunGoesOn);

// The same for the taglines of a spool (each cleaned, not empty, followed
// by a LF), in one replacement of the file, or none when nothing is new;
// each(tagline, result), when given, is then called for every one of them
// in order. The
// duplicates are found through a hash map of the new taglines' keys that
// every line of the file is looked up in, so the file is read once for up
// to kAddBatchBytes of keys and their entries; more taglines are taken in
// batches of that size, each reading the file and the lines added before it
// once more. Memory stays within that budget, a few read blocks and the
// longest line, at any number of taglines; 32 MiB of it leaves --take and
// --import under 64 MiB in all. (batch_bytes is there for the tests.)
inline constexpr std::size_t kAddBatchBytes = std::size_t{32} << 20;
struct AddCounts {
  std::int64_t added = 0;
  std::int64_t held = 0;  // already in the file, or among the ones before
};
AddCounts AddSpooledTaglines(const std::string& name, const Spool& taglines,
                             const std::function<void(std::string_view, const AddResult&)>& each,
                             AfterChange after = AfterChange::kRunGoesOn, std::size_t batch_bytes = kAddBatchBytes);

// Removes line `line` (from 0) of the file, line end included, if it still
// reads as expected (CRs dropped, up to a NUL, as the list shows it).
// False, with the file untouched, when there is no such line or it differs.
bool DeleteTaglineLine(const std::string& name, std::int64_t line, std::string_view expected);

}  // namespace zarpo::taglines
