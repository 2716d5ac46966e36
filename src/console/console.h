// The console the picker draws on and reads keys from: a screen of
// character cells as large as the terminal, with cursor addressing, a few
// attributes, a hardware cursor, key reads and line reads.
//
// Every drawing operation works on an in-memory screen (Screen), the same
// for every console; a console only decides how large it is, how it reaches
// a terminal and where keys come from. The program's one console is
// TerminalConsole (a real terminal through ncursesw, loaded when the first
// one opens: curses_loaded.h); the tests and benchmarks script another.
//
// This layer knows nothing of taglines or of the picker.
// Uses: platform. Used by: the picker, and the driver that opens it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace zarpo::console {

// ---------------------------------------------------------------------------
// Key codes, as ReadKey returns them. A plain key is its character code
// (1-255); a cursor or paging key is its PC scan code times 256.
inline constexpr int kKeyUp = 0x4800;
inline constexpr int kKeyDown = 0x5000;
inline constexpr int kKeyLeft = 0x4B00;
inline constexpr int kKeyRight = 0x4D00;
inline constexpr int kKeyPgUp = 0x4900;
inline constexpr int kKeyPgDn = 0x5100;
inline constexpr int kKeyHome = 0x4700;
inline constexpr int kKeyEnd = 0x4F00;
inline constexpr int kKeyInsert = 0x5200;
inline constexpr int kKeyDelete = 0x5300;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;  // CR, LF and keypad Enter alike
inline constexpr int kKeyEsc = 27;
// A key that has no code of its own (function keys). It matches none of
// the codes above.
inline constexpr int kKeyOther = 0xFFFF;
// The terminal changed its size; the screen has the new size already and
// holds what it held where that fits.
inline constexpr int kKeyResize = 0xFFFE;
// A character beyond ASCII typed: kKeyCharacter plus its code point (above
// every other code). A byte that the terminal's locale gives no character
// (the C locale's 128-255) is that byte.
inline constexpr int kKeyCharacter = 0x1000000;
constexpr int CharacterKey(char32_t c) { return kKeyCharacter + static_cast<int>(c); }

// The attributes of a cell.
inline constexpr std::uint8_t kNormal = 0x07;   // light grey on black
inline constexpr std::uint8_t kReverse = 0x70;  // black on light grey
// Found text, in a normal and in a reverse row (a terminal shows it bold and
// underlined).
inline constexpr std::uint8_t kMatch = 0x0E;
inline constexpr std::uint8_t kReverseMatch = 0x7E;
// A row shown but set back (dark grey; a terminal shows it dim), in a
// normal and in a reverse row.
inline constexpr std::uint8_t kDim = 0x08;
inline constexpr std::uint8_t kReverseDim = 0x78;

// ---------------------------------------------------------------------------
// Characters. Cells hold Unicode characters; no byte ever reaches a terminal
// as a control character. Box and border text is code page 437 (Cp437Char);
// a line of text shows as UTF-8 when it is valid UTF-8, otherwise one
// character a byte in the user's 8-bit charset (platform::UserCharsetChar).

// The Unicode character of a code page 437 byte; 0x00 is a blank.
char32_t Cp437Char(unsigned char byte);
// The character a byte of a line that is not UTF-8 shows as: its character
// in the user's charset; the bytes below 0x20 and 0x7F as their code page
// 437 glyphs, in every charset; U+FFFD for a byte that is no character by
// itself there, or a control.
char32_t EightBitChar(unsigned char byte);

// The characters that text shows as. Valid UTF-8 (ASCII included) gives its
// characters, with C0 controls and DEL as their code page 437 glyphs and C1
// controls as U+FFFD; combining marks, joiners and variation selectors stay,
// for the screen to keep with the character they belong to. Anything else
// gives one character per byte (EightBitChar).
std::u32string DisplayCharacters(std::string_view text);
// The same, and for each character the offset in text of the byte it
// starts at.
std::u32string DisplayCharacters(std::string_view text, std::vector<std::size_t>& starts);
// The same into out, whose memory is used again (for the search, which
// decodes line after line).
void DisplayCharacters(std::string_view text, std::u32string& out, std::vector<std::size_t>& starts);

// Cells a grapheme cluster takes (platform::ClusterWidth): 2 for East Asian
// wide characters and emoji, 1 for most others, 0 for one that shows
// nothing.
int CellWidth(std::u32string_view cluster);
// Cells chars take on a row: the sum over their clusters.
int CellsOf(std::u32string_view chars);

// UTF-8 of chars (for tests and for rendering rows as text).
std::string ToUtf8(std::u32string_view chars);

// ---------------------------------------------------------------------------
// The screen: rows of cells (80 x 25 unless sized), an output position and
// an attribute. A cell holds one grapheme cluster: its first character in
// ch, the characters that belong with it (combining marks, variation
// selectors, joined emoji, a flag's second half) in more.
struct Cell {
  char32_t ch = U' ';  // kWideTail: right half of the wide cluster before
  std::uint8_t attr = kNormal;
  std::u32string more;
  // The whole cluster.
  std::u32string Cluster() const { return ch + more; }
  bool operator==(const Cell&) const = default;
};
inline constexpr char32_t kWideTail = 0;

class Screen {
 public:
  static constexpr int kDefaultRows = 25;
  static constexpr int kDefaultCols = 80;

  explicit Screen(int rows = kDefaultRows, int cols = kDefaultCols) { Resize(rows, cols); }
  // Gives the screen a new size (at least 1 x 1): cells inside both sizes
  // keep what they hold, new cells are blank, the output position is
  // clamped.
  void Resize(int rows, int cols);
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

  // Sets the output position; values outside the screen are clamped to it.
  void Move(int row, int col);
  // Writes chars cluster by cluster (platform::ClusterEnd) at the output
  // position in the current attribute, each in the cells its width gives
  // it; a cluster that shows nothing is left out. After the last column the
  // position goes to the start of the next row; past the last row the
  // screen scrolls up one row (the new row blank). A wide cluster that does
  // not fit in the row's last cell leaves a blank there and goes on the
  // next row.
  void Write(std::u32string_view chars);
  // The same, but nothing at or beyond column end_col of the output row: the
  // rest is cut off (a wide character that would cross it leaves a blank).
  // It never wraps nor scrolls: after the row's last cell the output
  // position stays on it.
  void Write(std::u32string_view chars, int end_col);
  // Blanks in the current attribute from the output position to the end of
  // its row; the position stays.
  void EraseToEndOfRow();
  void SetAttribute(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t Attribute() const { return attr_; }

  int Row() const { return row_; }
  int Col() const { return col_; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }
  // Row row as UTF-8 (wide tails left out, clusters whole), with or without
  // trailing blanks.
  std::string RowText(int row, bool trim = true) const;
  bool operator==(const Screen&) const = default;

 private:
  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col);
  }
  void Put(std::u32string_view cluster, int width);
  void Set(int row, int col, std::u32string_view cluster);
  void Advance();

  int rows_ = 0;
  int cols_ = 0;
  std::vector<Cell> cells_;
  int row_ = 0;
  int col_ = 0;
  std::uint8_t attr_ = kNormal;
};

// ---------------------------------------------------------------------------
// What a key (a ReadKey code) does to a line being typed at a prompt or into
// the filter: Backspace (8 or DEL) removes the last grapheme cluster, Ctrl-U
// everything, Ctrl-W the last word and the blanks after it; a printable key
// adds its character as UTF-8, and a byte 128-255 (one the terminal's
// charset has no character for) adds that byte. False for any other key.
bool EditLine(std::string& line, int key);

// ---------------------------------------------------------------------------
// One argument of FormatText: %s takes a string (display text), %d a
// signed number.
struct FormatArg {
  FormatArg(std::string_view s) : value(s) {}
  FormatArg(const std::string& s) : value(std::string_view(s)) {}
  FormatArg(const char* s) : value(std::string_view(s)) {}
  FormatArg(std::int64_t n) : value(n) {}
  FormatArg(int n) : value(static_cast<std::int64_t>(n)) {}
  std::variant<std::string_view, std::int64_t> value;
};

// The format with each %s and %d replaced by the next
// argument, "%%" by "%". A conversion without an argument, or with one of
// the other kind, is written as it stands. The format is never taken from
// user text; the values are only ever inserted, never interpreted.
std::u32string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

// ---------------------------------------------------------------------------
// The console operations.
//
// Drawing changes the in-memory screen only; a console shows it on its
// terminal when it waits for a key (ReadKey).
// Every console starts with a blank screen, normal attribute, output
// position (0, 0), the hardware cursor at (0, 0) and visible.
class Console {
 public:
  virtual ~Console() = default;

  // Takes over the terminal. Throws TerminalUnavailable when there is none.
  virtual void OpenDisplay() = 0;
  // Gives the terminal back as it was before OpenDisplay: modes, cursor
  // visibility and (where the terminal keeps one) the screen it showed.
  // Does nothing when the display is not open.
  virtual void CloseDisplay() = 0;

  void Move(int row, int col) { screen_.Move(row, col); }
  // Code page 437 bytes (the box characters, blanks).
  void WriteCp437(std::string_view bytes);
  void WriteChars(std::u32string_view chars) { screen_.Write(chars); }
  // Cut off at column end_col of the output row.
  void WriteChars(std::u32string_view chars, int end_col) { screen_.Write(chars, end_col); }
  void EraseToEndOfRow() { screen_.EraseToEndOfRow(); }
  void NormalAttribute() { screen_.SetAttribute(kNormal); }
  void SetAttribute(std::uint8_t attr) { screen_.SetAttribute(attr); }
  // The screen's size: the terminal's once the display is open.
  int Rows() const { return screen_.Rows(); }
  int Cols() const { return screen_.Cols(); }
  void HideCursor() { cursor_visible_ = false; }
  void ShowCursor() { cursor_visible_ = true; }
  // Moves the hardware cursor to the output position.
  void PlaceCursor() {
    cursor_row_ = screen_.Row();
    cursor_col_ = screen_.Col();
  }

  // Waits for one key, without echo, and returns its key code; kKeyResize
  // when the terminal changed its size meanwhile. When no key can come any
  // more (the input is gone) it returns kKeyEsc, so a caller that loops on
  // keys always ends.
  virtual int ReadKey() = 0;
  // Sounds the bell on the terminal, at once (not on standard output, which
  // the caller may have redirected).
  virtual void Beep() = 0;

  const Screen& screen() const { return screen_; }
  bool CursorVisible() const { return cursor_visible_; }
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }

 protected:
  Screen screen_;
  bool cursor_visible_ = true;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
};

// Thrown by OpenDisplay when there is no terminal to draw on; the text is
// the one line for the standard error stream.
struct TerminalUnavailable : platform::Fatal {};

// Opens the display for its lifetime: CloseDisplay runs on every way out of
// the scope, exceptions included.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(Console& console) : console_(console) { console_.OpenDisplay(); }
  ~ScopedDisplay() { Close(); }
  void Close() {
    if (open_) console_.CloseDisplay();
    open_ = false;
  }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  Console& console_;
  bool open_ = true;
};

// ---------------------------------------------------------------------------
// The key wait, for a prompt outside the display. Reads one key without echo
// from the controlling terminal and puts the terminal's settings back
// afterwards (a signal meanwhile does the same); a key that sends a sequence
// (cursor keys) is consumed whole, also when it arrives in pieces: after
// "Esc [" or "Esc O" the wait goes on up to the sequence's final byte. With
// no terminal it reads one byte of standard input; at the end of input, or
// on an error, it returns at once.
void WaitForKey();

// ---------------------------------------------------------------------------
// The real console: a terminal through ncursesw, on device (normally
// /dev/tty, so standard input and output may be redirected), taken over by
// OpenDisplay with no echo and cbreak (Ctrl-C still signals). A fatal signal
// gives the terminal back too (platform::RegisterTerminal). The screen has
// the terminal's size and follows its resizes.
//
// Output is in the locale's charset: outside UTF-8 the box uses the line
// drawing set and other characters are transliterated (é as e in ASCII),
// and one the terminal cannot show is a replacement character. Keys beyond
// ASCII come as CharacterKey in every locale; only a byte the locale gives
// no character (128-255 in the C locale) comes as that byte.
class TerminalConsole : public Console {
 public:
  explicit TerminalConsole(std::string device = "/dev/tty");
  ~TerminalConsole() override;  // closes the display if it is still open
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Throws TerminalUnavailable ("zarpo: /p needs a terminal: ...") when
  // device cannot be opened or is not a terminal curses can drive.
  void OpenDisplay() override;
  void CloseDisplay() override;
  int ReadKey() override;
  void Beep() override;

 private:
  struct Impl;
  wchar_t ShownAs(char32_t ch, int width);
  char32_t Typed(unsigned wch) const;
  void Present();
  void DrawCluster(int r, int c, std::u32string_view cluster, int width, unsigned attr);
  void TakeNewSize();
  int NextInput(unsigned* wch);
  std::string device_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarpo::console
