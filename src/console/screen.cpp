// Characters, the in-memory screen, line editing, formatting and the
// scripted console.
#include <algorithm>
#include <charconv>

#include "console/console.h"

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
static_assert(kLow.size() == 32 && kHigh.size() == 128);

bool ZeroWidth(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
      {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
      {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
      {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
      {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF},
  };
  for (const Range& r : kRanges) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

// Decodes valid UTF-8; false at the first invalid sequence (overlong forms,
// surrogates and values past U+10FFFF included).
bool DecodeUtf8(std::string_view text, std::u32string& out) {
  while (!text.empty()) {
    char32_t c;
    const std::size_t len = platform::DecodeUtf8Char(text, c);
    if (len == 0) return false;
    out.push_back(c);
    text.remove_prefix(len);
  }
  return true;
}

}  // namespace

char32_t Cp437Char(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte == 0x7F) return kDel;
  if (byte >= 0x80) return kHigh[byte - 0x80u];
  return byte;
}

std::u32string DisplayCharacters(std::string_view text, std::vector<std::size_t>& starts) {
  starts.clear();
  std::u32string decoded;
  decoded.reserve(text.size());
  if (DecodeUtf8(text, decoded)) {
    std::u32string out;
    out.reserve(decoded.size());
    std::size_t at = 0;
    for (char32_t c : decoded) {
      const std::size_t here = at;
      at += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (c < 0x20 || c == 0x7F) {
        out.push_back(Cp437Char(static_cast<unsigned char>(c)));
      } else if (c >= 0x80 && c <= 0x9F) {
        out.push_back(U'\uFFFD');
      } else if (!ZeroWidth(c)) {
        out.push_back(c);
      } else {
        continue;
      }
      starts.push_back(here);
    }
    return out;
  }
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    decoded.push_back(Cp437Char(static_cast<unsigned char>(text[i])));
    starts.push_back(i);
  }
  return decoded;
}

std::u32string DisplayCharacters(std::string_view text) {
  std::vector<std::size_t> starts;
  return DisplayCharacters(text, starts);
}

int CellWidth(char32_t c) { return platform::CharWidth(c); }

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
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  std::vector<Cell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = 0; r < std::min(rows, rows_); ++r) {
    for (int c = 0; c < std::min(cols, cols_); ++c) {
      cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] =
          cells_[Index(r, c)];
    }
    // A wide character cut in half by the new right edge goes.
    if (cols < cols_ && cells_[Index(r, cols)].ch == kWideTail) {
      cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(cols - 1)].ch =
          U' ';
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  cols_ = cols;
  Move(row_, col_);
}

void Screen::Move(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
}

// Writes one cell, first breaking up any wide character it cuts in half.
void Screen::Set(int row, int col, char32_t ch) {
  Cell& cell = cells_[Index(row, col)];
  if (cell.ch == kWideTail && col > 0) cells_[Index(row, col - 1)].ch = U' ';
  if (cell.ch != kWideTail && col + 1 < cols_ && cells_[Index(row, col + 1)].ch == kWideTail) {
    cells_[Index(row, col + 1)].ch = U' ';
  }
  cell.ch = ch;
  cell.attr = attr_;
}

void Screen::Advance() {
  if (++col_ < cols_) return;
  col_ = 0;
  if (++row_ < rows_) return;
  row_ = rows_ - 1;
  const auto width = static_cast<std::ptrdiff_t>(cols_);
  std::copy(cells_.begin() + width, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width, cells_.end(), Cell{U' ', attr_});
}

void Screen::Put(char32_t ch) {
  if (CellWidth(ch) == 2 && cols_ >= 2) {
    if (col_ == cols_ - 1) {
      Set(row_, col_, U' ');
      Advance();
    }
    const int row = row_, col = col_;
    Set(row, col, ch);
    Advance();
    // The tail cell: an old wide character that starts there loses its tail.
    if (col + 2 < cols_ && cells_[Index(row, col + 1)].ch != kWideTail &&
        cells_[Index(row, col + 2)].ch == kWideTail) {
      cells_[Index(row, col + 2)].ch = U' ';
    }
    cells_[Index(row, col + 1)] = Cell{kWideTail, attr_};
    Advance();
    return;
  }
  Set(row_, col_, ch);
  Advance();
}

void Screen::Write(std::u32string_view chars) {
  for (char32_t c : chars) Put(c);
}

void Screen::Write(std::u32string_view chars, int end_col) {
  end_col = std::min(end_col, cols_);
  for (char32_t c : chars) {
    if (col_ >= end_col) return;
    int w = CellWidth(c);
    if (w == 2 && col_ + 1 >= end_col) {
      c = U' ';  // it would cross the end
      w = 1;
    }
    if (col_ + w < cols_) {
      Put(c);
      continue;
    }
    // It takes the row's last cell: the position stays there, so nothing
    // wraps or scrolls.
    Set(row_, col_, c);
    if (w == 2) cells_[Index(row_, col_ + 1)] = Cell{kWideTail, attr_};
    col_ = cols_ - 1;
    return;
  }
}

void Screen::EraseToEndOfRow() {
  for (int c = col_; c < cols_; ++c) Set(row_, c, U' ');
}

std::string Screen::RowText(int row, bool trim) const {
  std::u32string chars;
  for (int c = 0; c < cols_; ++c) {
    const char32_t ch = At(row, c).ch;
    if (ch != kWideTail) chars.push_back(ch);
  }
  if (trim) {
    while (!chars.empty() && chars.back() == U' ') chars.pop_back();
  }
  return ToUtf8(chars);
}

// ---------------------------------------------------------------------------
// Line editing

void EditLine(std::string& line, EditKey key, char32_t ch, bool utf8) {
  switch (key) {
    case EditKey::kCharacter:
      if (utf8) {
        line += ToUtf8(std::u32string_view(&ch, 1));
      } else if (ch < 0x100) {
        line.push_back(static_cast<char>(ch));
      }
      return;
    case EditKey::kBackspace:
      if (!line.empty()) {
        std::size_t n = line.size() - 1;
        if (utf8) {
          while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
        }
        line.resize(n);
      }
      return;
    case EditKey::kKillLine:
      line.clear();
      return;
    case EditKey::kEraseWord: {
      std::size_t n = line.size();
      while (n > 0 && line[n - 1] == ' ') --n;
      while (n > 0 && line[n - 1] != ' ') --n;
      line.resize(n);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Formatting

std::u32string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::u32string out;
  const FormatArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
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
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(next->value));
      for (const char* p = digits; p < r.ptr; ++p) out.push_back(static_cast<char32_t>(*p));
      ++next, ++i;
    } else {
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
  for (char b : bytes) chars.push_back(Cp437Char(static_cast<unsigned char>(b)));
  screen_.Write(chars);
}

// ---------------------------------------------------------------------------
// MemoryConsole

MemoryConsole::MemoryConsole(std::vector<int> keys) : keys_(std::move(keys)) {}

void MemoryConsole::OpenDisplay() {
  open_ = true;
  ++opens_;
}

void MemoryConsole::CloseDisplay() {
  if (!open_) return;
  open_ = false;
  ++closes_;
  cursor_visible_ = true;
}

int MemoryConsole::ReadKey() {
  if (record_) snapshots_.push_back({screen_, cursor_visible_, cursor_row_, cursor_col_});
  for (auto r = resizes_.begin(); r != resizes_.end(); ++r) {
    if (r->before_key == next_key_) {
      screen_.Resize(r->rows, r->cols);
      resizes_.erase(r);
      return kKeyResize;
    }
  }
  if (next_key_ >= keys_.size()) return kKeyEsc;
  return keys_[next_key_++];
}

}  // namespace zarpo::console
