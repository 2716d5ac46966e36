// Text as bytes: ASCII and control bytes, UTF-8 characters, the one
// Printable form of outside text on a terminal, and the text-mode streams
// every file is read and written through, with DOS conventions (CRs
// dropped on reading, a Ctrl-Z ending the text, CR LF line ends on
// writing).
// Uses no other room; every other room may use it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zarpo::platform {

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

// Whether c continues a UTF-8 sequence (10xxxxxx) rather than begins one.
constexpr bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The valid UTF-8 sequence at the start of text: its length in bytes (1 to
// 4) with its character in c, or 0 when text is empty or does not begin with
// one (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t DecodeUtf8Char(std::string_view text, char32_t& c);

// Whether all of text is valid UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);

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
  // Reads fd instead, a regular file the caller opened (and perhaps
  // locked) with status its fstat; the reader owns it from now on.
  void Adopt(UniqueFd fd, const struct stat& status);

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
