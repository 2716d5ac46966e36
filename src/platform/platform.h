// What zarpo needs from the operating system, in the shape the rest of the
// program expects, in two halves: the process (the one fatal path that ends
// a run, descriptors, the error texts of the system error report, the
// program's own path, the cleanup a fatal signal runs; process.cpp) and
// text (UTF-8 characters and text-mode streams with DOS conventions;
// text_stream.cpp).
// Uses no other room; every other room may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
  // Closes the descriptor now; 0, or the errno of a close that failed (on
  // some filesystems the last write error shows only there).
  int Close();

 private:
  int fd_ = -1;
};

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

// The code the last failed open of this process left behind (0 when none has
// failed). An empty file name is refused without a system call and leaves
// this unchanged, so its report names the earlier failure.
int LastOpenError();

// "name: text\n" for the code of the last failed open.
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

// Makes a rename in dir durable; a file system that cannot sync a
// directory has nothing more to do.
void SyncDirectory(const std::string& dir);

// Gives a new copy (to) of a file the attributes of the original (from, an
// open descriptor of it, or -1; original its status), so that the copy
// that takes its place is never open to more people than it was: whatever
// attributes the copy came with (a leftover's, a directory's default ACL)
// go, the original's extended attributes (its ACL among them) come on,
// then its owner, group and permission bits. What the copy cannot take (a
// filesystem without extended attributes, a group the process may not
// give) is left out, and the permission bits narrow to make up for it.
// Returns the mode the copy keeps.
mode_t PrepareCopy(int to, int from, const struct stat& original);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they were
// closed at start. Otherwise the first files opened would take their
// numbers: the prompt would be written into the work file and the key wait
// would read a byte of the message.
void OpenStandardStreams();

// ---------------------------------------------------------------------------
// What a fatal signal must undo before the process ends: temporary files to
// remove and a terminal to put back. The storage is static so the handler
// stays async-signal-safe.
enum class TempSlot { kWork = 0, kCopy = 1 };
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
// Text: characters, and the text-mode streams every file is read and
// written through.
// ===========================================================================

// ---------------------------------------------------------------------------
// Text comparison as options and configuration keys need it: only the 26
// ASCII letters have case; every other byte, 0x80-0xFF included, must be
// equal.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Characters of UTF-8 text, as the message and the screen count them.

// The valid UTF-8 sequence at the start of text: its length in bytes (1 to
// 4) with its character in c, or 0 when text is empty or does not begin with
// one (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t DecodeUtf8Char(std::string_view text, char32_t& c);

// Whether all of text is valid UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);

// Columns a character takes: 2 for East Asian wide and fullwidth characters
// (emoji and the supplementary ideographic planes included), 1 otherwise.
int CharWidth(char32_t c);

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

  // Starts again from the first byte, with the flags cleared. False (and the
  // error flag set) when the file cannot be repositioned.
  bool Rewind();
  // The same from the raw byte offset (CRs counted): the next read begins
  // there. Meant for offsets where a line begins.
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
  std::string_view memory_all_;  // all of them, for Rewind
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
  ~TextWriter();  // closes without the checks of Finish
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates name, or empties it when it exists. A symbolic link under that
  // name is not followed (the open fails with ELOOP), and anything but a
  // regular file there is refused (kNotRegularFile). Returns false on
  // failure; the reason is then LastOpenError().
  bool Create(const std::string& name);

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
  int Fd() const { return fd_.get(); }

  // Writes out the buffer (a failure is kept, see Error). After it no write
  // is pending, so the file's mode can be set without a later write taking
  // the set-user-ID and set-group-ID bits away again.
  void Flush();

  // Writes out the buffer, syncs the file to the disk and closes it. Returns
  // false when any of that, or any earlier write, failed (see ErrorCode).
  bool Finish();

 private:
  void PutRaw(const char* data, std::size_t size);
  void PutLineEnd() { bare_lf_ ? PutRaw("\n", 1) : PutRaw("\r\n", 2); }
  void PutStretch(const char* data, std::size_t size);

  UniqueFd fd_;  // released, not closed, when Attach gave it
  bool owns_fd_ = true;
  std::string* sink_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
  bool bare_lf_ = false;
};

// Writes all of data to fd, retrying short writes. Returns 0 or the errno.
int WriteAll(int fd, const char* data, std::size_t size);

}  // namespace zarpo::platform
