// What zarpo needs from the operating system, in the shape the rest of the
// program expects, in three parts: the process (the one fatal path that ends
// a run, descriptors, the error texts of the system error report, the
// program's own path, the cleanup a fatal signal runs; process.cpp), the
// replacement of a file by a new copy (replace.cpp), and text (UTF-8
// characters and text-mode streams with DOS conventions, text_stream.cpp;
// grapheme clusters, their widths, case folding and the column count of a
// tagline, from libutf8proc, unicode.cpp; charsets and their conversion,
// charset.cpp).
// Uses no other room; every other room may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarpo::platform {

// ===========================================================================
// The process: how a run fails and ends, descriptors, the system's error
// texts, the program's own path, and what a fatal signal undoes.
// ===========================================================================

// ---------------------------------------------------------------------------
// The fatal path.
//
// Library code never prints and never exits: it throws Fatal with the exact
// text for the standard error stream (which may be empty, and need not end
// with a line end). main writes the text and ends with exit status 1.
struct Fatal {
  std::string text;
};

[[noreturn]] void Fail(std::string text);

// ---------------------------------------------------------------------------
// A file descriptor with one owner: closed when the owner ends, unless it
// was released first. Moves hand the descriptor on; copies do not exist.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// A system call (call: it gives -1 and sets errno on failure) made again
// for as long as a signal interrupts it (EINTR); its result.
template <class Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// ---------------------------------------------------------------------------
// Error texts of the system error report.
//
// The conditions that have a DOS error code keep its classic text ("no
// entity", "access error", ...); every other errno is described by the
// system's own text. 0 is "no error".
std::string ErrorText(int err);

// A code of our own for a name that is not a regular file where only a
// regular file will do; its text is "not a regular file".
inline constexpr int kNotRegularFile = -1;
// And one for a name under which the file changed again and again while
// this process waited to lock it; its text is "keeps changing".
inline constexpr int kKeepsChanging = -2;

// The code the last failed open of this process left behind (0 when none has
// failed). An empty file name is refused without a system call and leaves
// this unchanged, so its report names the earlier failure.
int LastOpenError();

// "name: text\n" for the code err, the name shown by Printable.
std::string SystemErrorLine(std::string_view name, int err);

// ---------------------------------------------------------------------------
// The program's own path: the running executable (from /proc/self/exe), or
// argv0 when the system cannot tell.
std::string ProgramPath(const char* argv0);

// The current directory's full path; empty when it cannot be had.
std::string CurrentDirectory();

// The directory part of path: "." for a bare name, "/" for a name in the
// root.
std::string DirectoryOf(const std::string& path);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they were
// closed at start. Otherwise the first files opened would take their
// numbers: the prompt would be written into the work file and the key wait
// would read a byte of the message.
void OpenStandardStreams();

// ---------------------------------------------------------------------------
// What a fatal signal must undo before the process ends: temporary files to
// remove and a terminal to put back. The storage is static so the handler
// stays async-signal-safe.
enum class TempSlot { kCopy = 0 };
// Catches every signal whose default action ends the process. One sent to
// it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGXCPU,
// the real-time signals, ...) puts the terminal back, removes the temporary
// files and ends the process with exit status 1. A fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL) does the same cleanup and then
// dies by that signal after all, with the disposition the signal had before.
// SIGXFSZ and SIGPIPE are ignored instead, so a write past the file size
// limit (EFBIG) or into a closed pipe (EPIPE) fails instead of killing the
// run. Signals that stop the process or are ignored by default are left as
// they are.
void InstallSignalCleanup();
// A signal removes path while it is registered. With fd (the open file the
// path was created as) only while the path still names that very file, so
// a file put under the name by someone else is never removed.
void RegisterTempFile(TempSlot slot, const std::string& path, int fd = -1);
void UnregisterTempFile(TempSlot slot);
// Holds the signals caught above (all but the faults) back while it lives;
// one that arrives meanwhile is handled as the holder ends. Creating a
// temporary file and registering it happen under one holder, so no signal
// finds the file there but not yet registered (it would be left behind).
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t old_;
};
// From here to the end of the process the signals caught above stay held
// (a FatalSignalsHeld that ends no longer lets them in): the run has done
// what it was for and ends as it would without them. One that arrives is
// never handled.
void HoldFatalSignalsToExit();
// The terminal on fd is put back to the termios saved at *saved, and the
// bytes of reset (e.g. leave the alternate screen, show the cursor) are
// written to it. Registering again replaces the earlier terminal.
void RegisterTerminal(int fd, const void* saved_termios, std::string_view reset);
// The one way the registered terminal is put back, by a fatal signal and by
// every normal way out alike: writes its reset bytes, sets its saved
// settings, and forgets it. Does nothing when none is registered.
// Async-signal-safe.
void RestoreTerminal();


// ===========================================================================
// Rewriting a file: the one life of every new copy that takes a file's
// place (the message, a tagline file). The copy is made beside the file it
// replaces, as an unnamed file where the filesystem has them, written by
// the caller, given the file's attributes, synced, named, exchanged with
// the file in one step, checked, and the directory synced; every failure
// before the exchange takes the copy away and leaves the file as it was.
// ===========================================================================

// The file a rewrite of name replaces: name itself, or, when name is a
// symbolic link, the file the link leads to. Fails with "name: reason"
// when the link leads nowhere.
std::string ReplacementTarget(const std::string& name);

// Fails with "name: its group G cannot be kept (not a member)" when a copy
// made by this process could not keep the group of the file st describes
// (the process is neither a member of it nor privileged) and the group's
// members would lose rights by that (its permission bits give more than
// everybody's). Called before anything is changed.
void CheckGroupCanBeKept(const std::string& name, const struct stat& st);

// Whether a and b describe the same file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

// Whether path names (without following a link) the file st describes.
bool NamesFile(const std::string& path, const struct stat& st);

// Opens path (open's flags, with O_NOFOLLOW and O_CLOEXEC added; mode for
// O_CREAT) and locks it (flock, exclusive; with wait false it fails at
// once with EWOULDBLOCK when another process holds the lock) while it is
// still the file under that name: another process may put a new copy in
// its place meanwhile, and the name is then opened again. Returns the
// locked descriptor, with status its fstat, or -1 with err: the errno of
// the open, fstat or lock, kNotRegularFile for anything but a regular file
// (left unlocked), kKeepsChanging after 100 changes of the name. A
// filesystem without locks (ENOLCK, EOPNOTSUPP) gives the file unlocked.
UniqueFd OpenLockedUnderName(const std::string& path, int flags, mode_t mode, struct stat& status, int& err,
                             bool wait = true);

// Takes the lock on the open file fd (flock, exclusive), waiting for it
// or not: 0, EWOULDBLOCK when another holds it and wait is false, or the
// errno. A filesystem without locks (ENOLCK, EOPNOTSUPP) gives 0.
int LockFile(int fd, bool wait);

// What a file must allow before a rewrite of it begins (target as
// ReplacementTarget gives it, st its status, name for the reports): its
// user may write it (a file its owner made read-only is not replaced behind
// their back; root may), and a copy can keep its group
// (CheckGroupCanBeKept). Then what killed runs left beside it goes
// (RemoveLeftoversBeside). Fails with "name: reason".
void CheckReplaceable(const std::string& target, const std::string& name, const struct stat& st);

// Removes, beside target, what runs of zarpo that were killed left behind:
// only a regular file of this user, with one link and locked by no one,
// under a name ".zarpo-" and 32 hex digits that holds a keyed hash of the
// file's own device, inode and owner (a killed run's copy), or of these
// and its size and modification time (the file such a run had read and
// replaced, unchanged since), or of the random half of the name and the
// owner (a copy made with a name, where there are no unnamed files). No
// user's file has such a name by chance: a file named ".zarpo-backup" is
// never touched, nor a save that a killed run took out. A leftover that cannot be removed is a warning (NoteWarning).
void RemoveLeftoversBeside(const std::string& target);

// What Rewrite::Commit did.
enum class Replaced {
  kDone,     // the copy is in the target's place
  kChanged,  // the target is not the file that was read, unchanged: left alone
  kExists,   // (no file read) a file of that name appeared: left alone
  kBusy,     // another program has the target open for writing: left alone
};

// A warning of the platform for the user (a clean-up that failed after a
// file was replaced): kept until the run's end, when main writes them out
// (TakeWarnings), one line each.
void NoteWarning(std::string line);
std::string TakeWarnings();

// One rewrite of target (ReplacementTarget's, in a directory that exists)
// by a new copy that the caller writes through Fd(). While it lives the
// copy is locked (flock) and has no name, or, where the filesystem has no
// unnamed files, one of the leftover form above that a fatal signal
// removes. Unless Commit put it in the target's place, it goes when the
// Rewrite ends. name is the file as the user gave it, for the reports:
// every failure is "name: reason".
class Rewrite {
 public:
  Rewrite(std::string target, std::string name);
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  int Fd() const { return fd_.get(); }

  // After the last write: puts the copy in the target's place. read is the
  // status of the target as it was read, through read_fd (open for reading
  // and, for a run, locked); nullptr and -1 when there was none, and one
  // that appears meanwhile is never replaced.
  //  1. The copy takes the original's attributes: whatever it came with
  //     goes, the original's extended attributes (its ACL among them) come
  //     on, then its owner, group and permission bits; a run by someone
  //     else than the owner keeps the group (CheckGroupCanBeKept) and the
  //     permission bits, as the copy's owner. A filesystem without extended
  //     attributes leaves them out and the bits narrow to make up for it;
  //     any other attribute that cannot be set fails. A new file gets
  //     0666 less the umask. Then the copy is synced.
  //  2. With the fatal signals held (with run_ends from here to the end
  //     of the process: once the file is replaced the run ends as a
  //     completed run) the copy takes its leftover name, and a read lease
  //     is taken on read_fd where the system grants one: an open of the
  //     file for writing then breaks it. A file open for writing already
  //     is kBusy.
  //  3. The target must still be the very file read, unchanged (the same
  //     file, size and modification time), else kChanged; then it is
  //     exchanged with the copy. What came out must be that file, still
  //     unchanged, and no opener for writing may have broken the lease;
  //     otherwise it is exchanged back: kChanged. Where the filesystem
  //     cannot exchange names, the check right before a rename does. A
  //     target removed meanwhile gets the copy; a directory under its name
  //     is refused (EISDIR).
  //  4. The old file's name goes and the directory is synced; a failure
  //     there is a warning (NoteWarning), for the file is replaced. A save
  //     that landed on the copy after the exchange (renamed over it or
  //     written into it) is kChanged, and stays.
  // Before the exchange every failure takes the copy away and fails with
  // "name: reason"; the target is left as it was.
  Replaced Commit(int read_fd, const struct stat* read, bool run_ends);

 private:
  void TakeAttributes(int from, const struct stat* original);
  // Gives the copy its name of the leftover form, made from its own
  // identity and that of the file read; fails when it cannot.
  void Name(const struct stat* read);
  // Removes the copy's name while it still names the copy.
  void RemoveName();

  std::string target_;
  std::string name_;
  std::string dir_;
  std::string path_;   // the copy's name, once it has one
  UniqueFd fd_;
  bool unnamed_ = false;  // an O_TMPFILE, without a name until Name
  bool committed_ = false;
};

// ===========================================================================
// Text: characters, and the text-mode streams every file is read and
// written through.
// ===========================================================================

// ---------------------------------------------------------------------------
// Text comparison as options and configuration keys need it: only the 26
// ASCII letters have case; every other byte, 0x80-0xFF included, must be
// equal.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether c is an ASCII byte (below 0x80).
constexpr bool IsAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The length of the run of ASCII bytes that text begins with, told eight
// bytes at a time.
std::size_t AsciiPrefixLength(std::string_view text);

// Whether every byte of text is ASCII.
inline bool IsAscii(std::string_view text) { return AsciiPrefixLength(text) == text.size(); }

// The Ctrl-Z byte that ends a DOS text: nothing behind it is text.
inline constexpr char kCtrlZ = '\x1a';

// Cuts bytes at their first Ctrl-Z; whether there was one (the text ends
// there, whatever comes after).
constexpr bool CutAtCtrlZ(std::string_view& bytes) {
  const std::size_t z = bytes.find(kCtrlZ);
  if (z == std::string_view::npos) return false;
  bytes = bytes.substr(0, z);
  return true;
}

// One of the 52 ASCII letters.
constexpr bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A byte no tagline stores and no line shows raw: a C0 control byte other
// than tab, or DEL.
constexpr bool IsControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

// The bytes of a C1 control character (U+0080-U+009F) in UTF-8 at the start
// of text: 2, or 0 when text does not begin with one.
constexpr std::size_t C1ControlLength(std::string_view text) {
  return text.size() >= 2 && text[0] == '\xc2' && static_cast<unsigned char>(text[1]) >= 0x80 &&
                 static_cast<unsigned char>(text[1]) <= 0x9f
             ? 2
             : 0;
}

// Text that came from outside (a file, the command line, the environment),
// as it may go to a terminal or a log: each IsControlByte, and each byte of
// a C1 control character in UTF-8, as \x and two lower-case hex digits
// (\x1b for ESC, \xc2\x9b for CSI), every other byte as it is. Every line
// that shows such text goes through it, so no escape sequence from someone
// else's text reaches the user's terminal. Its result holds nothing it
// would change again.
std::string Printable(std::string_view bytes);

// Text as a tagline or a tear line goes into a message or to standard
// output: each IsControlByte becomes one blank, and so does each C1 control
// character when the text is valid UTF-8 (in an 8-bit charset those bytes
// are characters of their own); tabs stay.
std::string BlankControls(std::string_view text);

// ---------------------------------------------------------------------------
// Characters of UTF-8 text, as the message and the screen count them.

// The length of the UTF-8 sequence that the byte lead begins (1 for ASCII),
// by the lead byte alone; 0 for a byte that begins none.
constexpr std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The valid UTF-8 sequence at the start of text: its length in bytes (1 to
// 4) with its character in c, or 0 when text is empty or does not begin with
// one (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t DecodeUtf8Char(std::string_view text, char32_t& c);

// Whether all of text is valid UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);

// ---------------------------------------------------------------------------
// Unicode: grapheme clusters, their widths and case folding, all from
// libutf8proc (no tables of our own). The entry points take code points, or
// UTF-8 where the text is UTF-8, so that text decoded from any charset can
// use them.

// The end of the grapheme cluster that begins at chars[at] (at <
// chars.size()): a character with its combining marks, an emoji with its
// variation selector, modifiers and zero-width-joined parts, a flag's pair
// of regional indicators, a Hangul syllable's jamo.
std::size_t ClusterEnd(std::u32string_view chars, std::size_t at);

// Columns a cluster takes on a terminal: the widest of its characters (2
// for East Asian wide ones and for emoji), 2 for a flag and for a character
// that a variation selector 16 turns into an emoji. 0 for a cluster of
// zero-width characters only (a combining mark with no base, a joiner), which
// shows nothing. A control character counts 1: it is shown as a glyph.
int ClusterWidth(std::u32string_view cluster);

// Case folding of one character (full folding: "ß" gives "ss"),
// appended to out; a character without case is appended as it is.
void AppendFolded(char32_t c, std::u32string& out);

// Whether c folds to something other than itself.
bool HasCase(char32_t c);

// ---------------------------------------------------------------------------
// Columns of a tagline's text on a "... " line, the one way the wrap, the
// picker and the length limit count them.
//
// Text that is valid UTF-8 is counted in clusters (ClusterWidth), any other
// text one column a byte. A tab advances to the next multiple of 8 columns
// counted from the start of the "... " line, whose text begins at column 4;
// a tab and a blank are the places to break a line at; a line end counts
// one column.

// The lead of every line of a tagline block, and the columns a line may
// take, its line end counted: the wrap and the reading of a block back
// (--take) share them.
inline constexpr std::string_view kTaglineLead = "... ";
inline constexpr std::size_t kWrapColumns = 75;

// The column a tab at column col of the text moves to.
std::size_t TabStop(std::size_t col);

// One cluster of text, starting at byte at, standing at column col.
struct TextStep {
  std::size_t end = 0;      // the byte after it
  std::size_t columns = 0;  // columns it takes there
  bool blank = false;       // a blank or a tab: a place to break at
  bool wide = false;        // 2 columns: a line may break before or after it
};
TextStep StepText(std::string_view text, bool utf8, std::size_t at, std::size_t col);

// The columns text takes from the start of a "... " line's text up to byte
// upto (all of it when upto is past its end; underscores, which show as
// blanks, count one each like any character). The whole text decides
// whether it is read as UTF-8. ASCII without a tab, the common case, takes
// a column a byte and is told at eight bytes a step.
std::size_t TaglineColumns(std::string_view text, std::size_t upto = std::string_view::npos);

// ---------------------------------------------------------------------------
// Charsets.
//
// The user's text (tagline files, messages, what is typed) is in one of two
// charsets, told apart line by line: a line that is valid UTF-8 (ASCII
// included) is UTF-8, any other line is in an 8-bit charset, one character
// (and one column) a byte. That is the user's 8-bit charset, named by the
// environment variable ZARPO_CHARSET (an 8-bit charset the system's iconv
// knows, or one of FidoNet's names for one; CP437 when it is unset or
// empty), unless a tagline file names its own. The terminal and the
// standard streams take the locale's charset. Charsets are named as iconv
// names them, case ignored.

inline constexpr std::string_view kUtf8 = "UTF-8";
inline constexpr std::string_view kDefaultCharset = "CP437";

// One conversion from the charset from to the charset to, through iconv,
// open for the converter's lifetime. Not open when iconv knows either
// name not; Convert then gives its text unchanged.
class Converter {
 public:
  Converter(std::string_view to, std::string_view from);
  ~Converter();
  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool IsOpen() const;
  // text in the target charset. A character the target lacks is
  // transliterated (by the locale's tables), failing that one "?"; a byte
  // sequence that is no character of the source is one "?" too (with
  // utf8_input the whole broken UTF-8 sequence). The result is never a byte
  // sequence that is invalid in the target.
  std::string Convert(std::string_view text, bool utf8_input = false) const;

 private:
  void* cd_;
  std::string replacement_;
};

// Whether iconv converts between name and UTF-8 both ways. Only a plain
// name counts: no "//" suffixes, no lists, and at least one ASCII letter or
// digit (iconv would take "+" for the locale's charset).
bool KnownCharset(std::string_view name);

// The iconv name of a charset as FidoNet names it in a CHRS kludge: IBMPC
// is CP437, +7_FIDO CP866, LATIN-1 ISO-8859-1 (case ignored); iconv's
// UTF8 is kUtf8, the one name the rules about UTF-8 compare with; any
// other name is iconv's already.
std::string_view CharsetName(std::string_view name);

// What an iconv name (after CharsetName) stands for: one iconv does not
// know; UTF-8; an 8-bit charset, where every byte alone is one character or
// none; or another (UTF-16, SHIFT_JIS, GB18030: where one byte is not one
// character).
enum class CharsetKind { kUnknown, kUtf8Charset, kEightBit, kOther };
CharsetKind KindOfCharset(std::string_view name);

// Takes ZARPO_CHARSET from the environment; a run does this before
// anything else. A name iconv does not know fails with "zarpo: unknown
// charset in ZARPO_CHARSET: NAME\n", one that is not of an 8-bit charset
// with "zarpo: ZARPO_CHARSET must name an 8-bit charset: NAME\n" (NAME as
// written, Printable).
void TakeUserCharset();
// Makes name (or the charset FidoNet names so) the user's charset (empty:
// the default); fails as above.
void SetUserCharset(std::string_view name);
const std::string& UserCharset();
// The 8-bit charset of the tagline list being shown, which UserCharsetChar
// then answers for: a file's own (taglines::LoadTaglineList), empty for the
// user's.
void SetListCharset(std::string_view name);
// The character a byte stands for in the user's charset, or the list's
// (SetListCharset); U+FFFD for a byte that is no character there by itself.
char32_t UserCharsetChar(unsigned char byte);

// The charset of a line of the user's text: UTF-8 when it is valid UTF-8,
// the user's charset (or eight_bit) otherwise.
std::string_view TextCharset(std::string_view text);
std::string_view TextCharset(std::string_view text, std::string_view eight_bit);

// Whether text in charset (empty: its bytes as they are) is counted and
// wrapped as UTF-8: when that charset is UTF-8 or empty and text is valid
// UTF-8. Other text takes a column a byte.
bool CountsAsUtf8(std::string_view text, std::string_view charset);

// The charset of the locale the environment names for LC_CTYPE (LC_ALL,
// LC_CTYPE, LANG), which the process takes on first use; empty in the C and
// POSIX locale (also when the named locale is not installed), where text
// goes out as its bytes are.
const std::string& LocaleCharset();
// The charset of text that came from the locale (an argument, a line
// typed): the locale's, and in the C and POSIX locale that of its bytes
// (TextCharset).
std::string_view LocaleTextCharset(std::string_view text);

// Whether a text that comes in blocks is valid UTF-8 all through (a
// sequence may be cut between blocks, not at the end), and whether it holds
// any byte beyond ASCII at all.
class Utf8Check {
 public:
  void Feed(std::string_view block);
  // After the last block.
  bool Valid() const { return valid_ && carry_.empty(); }
  bool Ascii() const { return ascii_; }

 private:
  std::string carry_;  // the start of a sequence cut at a block's end
  bool valid_ = true;
  bool ascii_ = true;
};

// text from the charset from in the charset to, as Converter does it; the
// bytes unchanged when they are all ASCII, when both charsets are the same
// (but what is not UTF-8 in a UTF-8 text is mended), when either is empty
// (bytes as they are) or unknown to iconv.
std::string ConvertText(std::string_view text, std::string_view from, std::string_view to);

// The same conversion, opened once for many texts.
class TextConversion {
 public:
  TextConversion(std::string_view from, std::string_view to);
  std::string Convert(std::string_view text) const;

 private:
  std::optional<Converter> converter_;
  bool from_utf8_;
  bool same_;
  bool to_utf8_;
};

// ---------------------------------------------------------------------------
// Text-mode reading.
//
// Reads a file the way a DOS text stream does:
//  - every CR byte is dropped, wherever it stands;
//  - a Ctrl-Z byte ends the text for good: nothing behind it is ever read;
//  - the end-of-file flag is set only by a read that reaches the end (or the
//    Ctrl-Z); opening never sets it, and a read that stops after a line end
//    or at its limit does not set it either, even at the last character;
//  - a read error sets the error flag, never the end-of-file flag.
//
// ReadPiece is the line read of these streams: it takes at most out.size()
// characters and stops after a line end, which it keeps. It returns the
// number of characters stored; 0 means the end (or an error) was met before
// any character, and out is then left exactly as it was. No terminator is
// written: pieces may hold NUL bytes.
//
// The file is read in large blocks that keep their CRs; a Ctrl-Z is looked
// for once per block, and CRs are skipped while a piece is taken, so a piece
// costs one scan of its bytes. A limit of kWholeLine reads whole lines.
class TextReader {
 public:
  TextReader();
  ~TextReader();
  TextReader(TextReader&&) noexcept;
  TextReader& operator=(TextReader&&) noexcept;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens name for reading. Returns false when it cannot be opened; the
  // reason is then LastOpenError(). A directory cannot be opened (EISDIR).
  // An empty name is refused without a system call.
  bool Open(const std::string& name);
  // The same for a file that must be a regular file: anything else (a
  // directory, a device, a FIFO) is refused with kNotRegularFile before a
  // byte of it is read, so no endless input can hang the caller; the open
  // itself never waits (a FIFO without a writer).
  bool OpenRegular(const std::string& name);

  // Reads from memory instead of a file (tests, fuzzing).
  static TextReader FromMemory(std::string_view bytes);

  bool IsOpen() const;
  std::size_t ReadPiece(std::span<char> out);
  // A piece limit that no line reaches: every piece is a whole line.
  static constexpr std::size_t kWholeLine = SIZE_MAX;
  // Reads one whole line, of any length, with its line end when it has one,
  // into line. Returns its number of characters; 0 means the end (or an
  // error) was met before any character, and line is then left as it was.
  std::size_t ReadLine(std::string& line);
  // Like ReadPiece, but only measures the piece; nothing is copied.
  std::size_t SkipPiece(std::size_t limit);

  // The source's bytes as they are, CRs, Ctrl-Z and all that follows it,
  // from the raw offset `offset` into out: the number stored, 0 at the end
  // of the source or on a read error (which sets the error flag). The
  // position of the text reads is left alone.
  std::size_t ReadBytesAt(std::uint64_t offset, std::span<char> out);
  // The bytes [from, to) as they are, when all of them are still in the
  // read block (to no further than the read position); empty otherwise.
  std::string_view BlockBytes(std::uint64_t from, std::uint64_t to) const;

  // Makes up to max reads of SkipPiece(limit), and stops after a read that
  // meets the end or an error. Returns the number of reads made. Same
  // result as the loop of single reads, but whole short lines are counted
  // in bulk.
  std::uint64_t SkipPieces(std::size_t limit, std::uint64_t max);

  // The bulk path for callers that look at pieces but copy most of them
  // unchanged. From the read position, consumes whole lines that lie in the
  // current block, each of which is a single piece of at most limit
  // characters, and returns them as the bytes they were read from (CRs still
  // in). Stops after max_lines lines,
  // before a line whose first character (CRs are no characters) is in stop,
  // before a line that could take
  // more than one piece, and at the end of the block, so it may take nothing.
  // Must be called at the start of a piece, that is between reads.
  struct LineRun {
    std::string_view raw;
    std::uint64_t lines = 0;
  };
  LineRun TakeLines(std::size_t limit, std::uint64_t max_lines, std::string_view stop);
  // Every whole line left in the current block, as the bytes they were read
  // from (CRs still in), uncounted: up to the block's last line end, or
  // nothing. Must be called between reads of whole lines.
  std::string_view TakeBlockLines();
  // The two line end conventions a text may follow (TextWriter::SetLineEnd).
  enum class LineEnd { kCrLf, kLf };

  // Starts again from the raw byte offset (CRs counted), with the flags
  // cleared: the next read begins there. Meant for offsets where a line
  // begins. False (and the error flag set) when the file cannot be
  // repositioned.
  bool SeekTo(std::uint64_t offset);

  // After the end was met: the raw offset at which the text ended (the size
  // of the file, or where its first Ctrl-Z stands).
  std::uint64_t TextEnd() const { return text_end_; }
  // The number of characters the last single read delivered.
  std::size_t LastPieceSize() const { return last_size_; }
  // The raw offset (CRs counted) of the next byte a read takes; between
  // reads of whole lines it is where a line begins, for SeekTo.
  std::uint64_t Offset() const { return block_offset_ + pos_; }

  bool Eof() const { return eof_; }
  bool Error() const { return error_ != 0; }
  int ErrorCode() const { return error_; }

  // The open file's status, as fstat gave it at open (zeroed for memory).
  const struct stat& Status() const { return status_; }
  // The open file's descriptor (-1 for memory or when closed); it stays the
  // reader's.
  int Fd() const { return fd_.get(); }

  void Close();

 private:
  bool OpenFile(const std::string& name, bool regular_only);
  template <bool Copy>
  std::size_t Piece(char* out, std::size_t limit);
  // The next raw bytes of the text up to and including a line end, at most
  // most of them, refilling the block as needed; ends_line tells whether a
  // line end closes them. Empty at the end of the text (which sets the
  // end-of-file flag) and on a read error.
  std::string_view NextStretch(std::size_t most, bool& ends_line);
  bool Fill();

  UniqueFd fd_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string_view memory_;  // remaining source bytes for FromMemory
  std::string_view memory_all_;  // all of them, for SeekTo
  bool from_memory_ = false;
  bool source_done_ = false;  // nothing more will come from the source
  bool eof_ = false;
  int error_ = 0;
  std::uint64_t block_offset_ = 0;   // raw offset of the block's first byte
  std::uint64_t source_offset_ = 0;  // raw offset of the next byte to read
  std::uint64_t text_end_ = 0;
  std::size_t last_size_ = 0;
  struct stat status_ {};
};

// ---------------------------------------------------------------------------
// Text-mode writing: every '\n' goes out as the line end (CR LF unless
// SetLineEnd says otherwise), every other byte as it is, and nothing is added
// at close. Buffered, and written to the file in whole blocks; every write
// to the file is checked and the first failure is kept (later writes are
// dropped).
class TextWriter {
 public:
  TextWriter();
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Writes to fd, an open file that stays the caller's: Finish syncs it but
  // leaves it open, and the destructor leaves it alone.
  void Attach(int fd);

  // Writes into a string instead of a file (tests, fuzzing).
  static std::unique_ptr<TextWriter> ToString(std::string* sink);

  // The line end written for every '\n' from now on.
  void SetLineEnd(TextReader::LineEnd line_end) { bare_lf_ = line_end == TextReader::LineEnd::kLf; }

  void Write(std::string_view text);
  // Writes bytes exactly as they are: a '\n' stays a '\n'.
  void WriteBytes(std::string_view bytes);
  bool Error() const { return error_ != 0; }
  int ErrorCode() const { return error_; }
  int Fd() const { return fd_; }

  // Writes out the buffer (a failure is kept, see Error). After it no write
  // is pending, so the file's mode can be set without a later write taking
  // the set-user-ID and set-group-ID bits away again.
  void Flush();

  // Writes out the buffer and syncs the file to the disk; the file stays
  // open, the caller's. Returns false when any of that, or any earlier
  // write, failed (see ErrorCode).
  bool Finish();

 private:
  void PutRaw(const char* data, std::size_t size);
  void PutLineEnd() { bare_lf_ ? PutRaw("\n", 1) : PutRaw("\r\n", 2); }
  void PutStretch(const char* data, std::size_t size);

  int fd_ = -1;  // Attach's: never closed here
  std::string* sink_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
  bool bare_lf_ = false;
};

// Writes all of data to fd, retrying short writes. Returns 0 or the errno.
int WriteAll(int fd, const char* data, std::size_t size);

}  // namespace zarpo::platform
