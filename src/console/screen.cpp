// Characters, the in-memory screen, line editing and formatting.
#include <algorithm>
#include <charconv>

#include "console/console.h"
#include "platform/charset.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace zarpo::console {

namespace {

// Code page 437: the glyphs of 0x00-0x1F, then 0x7F, then 0x80-0xFF.
constexpr std::u32string_view kLow =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char32_t kDel = U'⌂';
constexpr std::u32string_view kHigh =
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// Cp437Char indexes both strings unchecked, so their lengths must cover exactly the bytes
// 0x00-0x1F and 0x80-0xFF.
static_assert(kLow.size() == 32 && kHigh.size() == 128);

// Decodes valid UTF-8, and for each character the offset of its first
// byte; false at the first invalid sequence (overlong forms, surrogates and
// values past U+10FFFF included).
bool DecodeUtf8(std::string_view text, std::u32string& out, std::vector<std::size_t>& starts) {
  // On failure the characters decoded before the bad sequence stay in out and starts, so a caller
  // that falls back has to clear both first.
  for (std::size_t at = 0; at < text.size();) {
    char32_t c;
    const std::size_t len = platform::DecodeUtf8Char(text.substr(at), c);
    if (len == 0) return false;
    out.push_back(c);
    starts.push_back(at);
    at += len;
  }
  return true;
}

}  // namespace

// Total over all 256 byte values: 0x41 comes back as itself, 0x0A as the glyph ◙, and 0xB0 as
// kHigh[0x30], which is ░.
char32_t Cp437Char(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte == 0x7F) return kDel;
  if (!platform::IsAsciiByte(static_cast<char>(byte))) return kHigh[byte - 0x80u];
  return byte;
}

char32_t EightBitChar(unsigned char byte) {
  // ASCII controls take their code page 437 glyph before the charset is asked; otherwise the
  // control test below would turn them into U+FFFD.
  if (byte < 0x20 || byte == 0x7F) return Cp437Char(byte);
  const char32_t c = platform::UserCharsetChar(byte);
  // A control of the charset would reach the terminal as one.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return U'\uFFFD';
  return c;
}

// The text is read as UTF-8 as a whole or byte by byte as a whole, never mixed: C3 A9 gives one
// character with start 0, but C3 A9 FF gives three, with starts 0, 1 and 2. In both cases out[i]
// begins at byte starts[i] of text, so a position on screen can be mapped back to the bytes.
void DisplayCharacters(std::string_view text, std::u32string& out, std::vector<std::size_t>& starts) {
  out.clear();
  starts.clear();
  if (DecodeUtf8(text, out, starts)) {
    // Controls are replaced one for one, which keeps out and starts the same length.
    for (char32_t& c : out) {
      if (c < 0x20 || c == 0x7F) {
        c = Cp437Char(static_cast<unsigned char>(c));
      } else if (c >= 0x80 && c <= 0x9F) {
        c = U'\uFFFD';
      }
    }
    return;
  }
  out.clear();
  starts.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(EightBitChar(static_cast<unsigned char>(text[i])));
    starts.push_back(i);
  }
}

std::u32string DisplayCharacters(std::string_view text, std::vector<std::size_t>& starts) {
  std::u32string out;
  DisplayCharacters(text, out, starts);
  return out;
}

std::u32string DisplayCharacters(std::string_view text) {
  std::vector<std::size_t> starts;
  return DisplayCharacters(text, starts);
}

int CellWidth(std::u32string_view cluster) { return platform::ClusterWidth(cluster); }

// Widths are summed by cluster, not by character, since a cluster's width need not be the sum of
// its characters' widths.
int CellsOf(std::u32string_view chars) {
  int cells = 0;
  for (std::size_t at = 0; at < chars.size();) {
    const std::size_t end = platform::ClusterEnd(chars, at);
    cells += CellWidth(chars.substr(at, end - at));
    at = end;
  }
  return cells;
}

// The length follows from the code point's range: U+2500 falls in the three-byte branch and
// becomes E2 94 80.
std::string ToUtf8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Screen

void Screen::Resize(int rows, int cols) {
  // At least one row and one column always remain, so the clamps in Move have a valid range and
  // Advance has a last row to stay on.
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  std::vector<Cell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = 0; r < std::min(rows, rows_); ++r) {
    for (int c = 0; c < std::min(cols, cols_); ++c) {
      // Copied cell by cell because the row stride changes: the target is indexed with the new
      // width, while Index still works on the old grid until the members are replaced below.
      cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] =
          cells_[Index(r, c)];
    }
    // A wide character cut in half by the new right edge goes.
    if (cols < cols_ && cells_[Index(r, cols)].ch == kWideTail) {
      Cell& cut = cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(cols - 1)];
      cut.ch = U' ';
      cut.more.clear();
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  cols_ = cols;
  // The old position may lie outside the smaller grid; Move clamps it back in.
  Move(row_, col_);
}

void Screen::Move(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
}

// Writes one cell, first breaking up any wide cluster it cuts in half.
void Screen::Set(int row, int col, std::u32string_view cluster) {
  Cell& cell = cells_[Index(row, col)];
  // Overwriting a tail orphans the lead on its left, so that lead becomes a blank and loses its
  // further characters.
  if (cell.ch == kWideTail && col > 0) {
    cells_[Index(row, col - 1)].ch = U' ';
    cells_[Index(row, col - 1)].more.clear();
  }
  // A tail on the right means this cell was the lead of a wide cluster; its tail would otherwise
  // belong to whatever is written here.
  if (cell.ch != kWideTail && col + 1 < cols_ && cells_[Index(row, col + 1)].ch == kWideTail) {
    cells_[Index(row, col + 1)].ch = U' ';
  }
  // The cluster must not be empty: its first character goes in ch, the rest (marks, joined parts)
  // in more.
  cell.ch = cluster.front();
  cell.more.assign(cluster.substr(1));
  cell.attr = attr_;
}

void Screen::Advance() {
  // Past the last column the position wraps to the next row, and past the last row the screen
  // scrolls: on 25 rows of 80, (24, 79) leads to (24, 0) with all rows moved up by one.
  if (++col_ < cols_) return;
  col_ = 0;
  if (++row_ < rows_) return;
  row_ = rows_ - 1;
  const auto width = static_cast<std::ptrdiff_t>(cols_);
  // The ranges overlap, which a forward copy allows because the target lies before the source. The
  // top row is lost, and the freed bottom row takes the current attribute.
  std::copy(cells_.begin() + width, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width, cells_.end(), Cell{U' ', attr_, {}});
}

void Screen::Put(std::u32string_view cluster, int width) {
  if (width == 2 && cols_ >= 2) {
    // A wide cluster is not split over two rows: the last column gets a blank and the cluster
    // starts the next row.
    if (col_ == cols_ - 1) {
      Set(row_, col_, U" ");
      Advance();
    }
    // Kept because Advance moves the position. The first Advance cannot wrap, as col is not the
    // last column here, but the second can scroll, so the tail has to be stored before it.
    const int row = row_, col = col_;
    Set(row, col, cluster);
    Advance();
    // The tail cell: an old wide cluster that starts there loses its tail.
    if (col + 2 < cols_ && cells_[Index(row, col + 1)].ch != kWideTail &&
        cells_[Index(row, col + 2)].ch == kWideTail) {
      cells_[Index(row, col + 2)].ch = U' ';
    }
    cells_[Index(row, col + 1)] = Cell{kWideTail, attr_, {}};
    Advance();
    return;
  }
  // A wide cluster on a screen one column wide shows as a blank.
  Set(row_, col_, width == 2 ? std::u32string_view(U" ") : cluster);
  Advance();
}

// Wraps and scrolls as needed. Clusters of no width take no cell and are dropped.
void Screen::Write(std::u32string_view chars) {
  for (std::size_t at = 0; at < chars.size();) {
    const std::size_t end = platform::ClusterEnd(chars, at);
    const std::u32string_view cluster = chars.substr(at, end - at);
    at = end;
    const int width = CellWidth(cluster);
    if (width > 0) Put(cluster, width);
  }
}

// Writes on the current row only, stopping before end_col. With end_col 10 and the position at 9,
// a wide cluster becomes one blank and the next visible cluster ends the call.
void Screen::Write(std::u32string_view chars, int end_col) {
  end_col = std::min(end_col, cols_);
  for (std::size_t at = 0; at < chars.size();) {
    const std::size_t end = platform::ClusterEnd(chars, at);
    std::u32string_view cluster = chars.substr(at, end - at);
    at = end;
    int width = CellWidth(cluster);
    if (width == 0) continue;
    if (col_ >= end_col) return;
    if (width == 2 && col_ + 1 >= end_col) {
      cluster = U" ";  // it would cross the end
      width = 1;
    }
    // Put is used only while a column remains after the cluster, since its Advance would otherwise
    // wrap. On 80 columns, a wide cluster at 77 goes through Put; one at 78 is set directly and
    // the position ends at 79.
    if (col_ + width < cols_) {
      Put(cluster, width);
      continue;
    }
    // It takes the row's last cell: the position stays there, so nothing
    // wraps or scrolls.
    Set(row_, col_, cluster);
    // In range: the check against end_col above has already turned a wide cluster without room for
    // its tail into a blank.
    if (width == 2) cells_[Index(row_, col_ + 1)] = Cell{kWideTail, attr_, {}};
    col_ = cols_ - 1;
    return;
  }
}

void Screen::EraseToEndOfRow() {
  // Going through Set also blanks the lead of a wide cluster that the erased part cuts in half.
  // The position does not move.
  for (int c = col_; c < cols_; ++c) Set(row_, c, U" ");
}

std::string Screen::RowText(int row, bool trim) const {
  std::u32string chars;
  for (int c = 0; c < cols_; ++c) {
    const Cell& cell = At(row, c);
    // The lead cell already holds the whole cluster, so a wide one appears once in the text.
    if (cell.ch == kWideTail) continue;
    chars.push_back(cell.ch);
    chars += cell.more;
  }
  if (trim) {
    while (!chars.empty() && chars.back() == U' ') chars.pop_back();
  }
  return ToUtf8(chars);
}

// ---------------------------------------------------------------------------
// Line editing

bool EditLine(std::string& line, int key) {
  if (key == 8 || key == 0x7F) {
    // Nothing to delete, but the key still counts as handled.
    if (line.empty()) return true;
    std::size_t n = line.size() - 1;
    std::u32string chars;
    std::vector<std::size_t> starts;
    // Line may hold raw bytes that are not UTF-8 (see the last branch); then the fallback steps
    // back over continuation bytes to the byte that leads them.
    if (DecodeUtf8(line, chars, starts)) {
      // The whole last cluster: an emoji with its selector or joined parts,
      // a letter with its marks.
      std::size_t last = 0;
      // Stops with last at the start of the final cluster; line is not empty, so starts[last]
      // exists.
      for (std::size_t at = 0; at < chars.size(); at = platform::ClusterEnd(chars, at)) last = at;
      n = starts[last];
    } else {
      while (n > 0 && platform::IsUtf8Continuation(line[n])) --n;
    }
    line.resize(n);
    return true;
  }
  if (key == 0x15) {  // Ctrl-U
    line.clear();
    return true;
  }
  if (key == 0x17) {  // Ctrl-W
    // Trailing spaces go first, then the word before them: "ab cd " shrinks from 6 bytes to 5,
    // then to 3, leaving "ab ". Working on bytes is fine, as no multibyte UTF-8 character contains
    // 0x20.
    std::size_t n = line.size();
    while (n > 0 && line[n - 1] == ' ') --n;
    while (n > 0 && line[n - 1] != ' ') --n;
    line.resize(n);
    return true;
  }
  // Keys from kKeyCharacter up carry a code point added to that base, and are stored as UTF-8.
  if (key >= kKeyCharacter) {
    const auto c = static_cast<char32_t>(key - kKeyCharacter);
    line += ToUtf8(std::u32string_view(&c, 1));
    return true;
  }
  // A key of 0x80-0xFF is a single byte for which the terminal found no character; it is stored
  // unchanged.
  if ((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF)) {
    line.push_back(static_cast<char>(key));
    return true;
  }
  // Not an editing key: line is untouched and the caller may act on the key.
  return false;
}

// ---------------------------------------------------------------------------
// Formatting

std::u32string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::u32string out;
  // Arguments are used up in order, and only by a conversion of the matching type. If "%d" meets a
  // string, it is shown literally and the string waits for the next "%s".
  const FormatArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A "%" that ends the format has no conversion and is shown as it is.
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(Cp437Char(static_cast<unsigned char>(c)));
      continue;
    }
    const char conv = format[i + 1];
    if (conv == '%') {
      out.push_back(U'%');
      ++i;
      continue;
    }
    const bool have = next != args.end();
    if (conv == 's' && have && std::holds_alternative<std::string_view>(next->value)) {
      out += DisplayCharacters(std::get<std::string_view>(next->value));
      ++next, ++i;
    } else if (conv == 'd' && have && std::holds_alternative<std::int64_t>(next->value)) {
      // Room for the longest value: the lowest 64-bit integer takes 20 characters with its sign.
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(next->value));
      for (const char* p = digits; p < r.ptr; ++p) out.push_back(static_cast<char32_t>(*p));
      ++next, ++i;
    } else {
      // Only the "%" is written and i stays on it, so the following character is handled as
      // ordinary text in the next round.
      out.push_back(U'%');
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Console

void Console::WriteCp437(std::string_view bytes) {
  std::u32string chars;
  chars.reserve(bytes.size());
  // Control bytes become glyphs too, so a newline byte shows as ◙ and does not move the position.
  for (char b : bytes) chars.push_back(Cp437Char(static_cast<unsigned char>(b)));
  screen_.Write(chars);
}

}  // namespace zarpo::console
