// The picker: draw, read a key, act, clamp, until Enter or Esc.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "picker/picker.h"

namespace zarpo::picker {

namespace {

constexpr char32_t kVertical = U'│';
constexpr char32_t kHorizontal = U'─';
constexpr std::string_view kRowStart = "\xB3   ";
constexpr std::string_view kTooSmall = "Terminal too small";
constexpr int kSmallestRows = 5;
constexpr int kSmallestCols = 20;
constexpr int kPreviewFrom = 30;  // rows of the terminal that give a preview
constexpr int kPreviewRows = 6;
// Of a very long entry the preview wraps only this much: more than six
// preview rows can show.
constexpr std::size_t kPreviewBytes = 16 * 1024;

// Patterns this long cannot be prepared for the search.
constexpr std::size_t kLongestPattern = 16383;

std::string_view EntryText(const taglines::TaglineList& list, std::int64_t k) {
  // An entry is a C string: a NUL inside its line ends it.
  const char* e = list.Entry(k);
  return {e, std::strlen(e)};
}

// One cell of a row: a grapheme cluster (a wide one stands for two
// columns) and whether it is part of found text.
struct RowCell {
  std::u32string_view cluster;
  bool hit;
};
constexpr std::u32string_view kBlank = U" ";

// The cells that columns [offset, offset + width) of text show: tabs as
// blanks up to the next tab stop (platform::TabStop), a wide cluster cut by
// either edge as a blank; the found places of highlight marked. Fewer than
// width columns when the text ends before. The cells point into chars,
// which receives the text's characters.
std::vector<RowCell> TextCells(std::string_view text, std::int64_t offset, int width,
                               const SearchPattern* highlight, std::u32string& chars) {
  std::vector<RowCell> out;
  // The found places, leftmost first, none overlapping.
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  if (highlight != nullptr && !highlight->text.empty()) {
    const std::size_t m = highlight->text.size();
    std::size_t at = 0;
    while (at < text.size()) {
      const char* f = FindAnyLength(*highlight, text.data() + at, static_cast<std::int64_t>(text.size() - at));
      if (f == nullptr) break;
      const auto pos = static_cast<std::size_t>(f - text.data());
      hits.emplace_back(pos, pos + m);
      at = pos + m;
    }
  }
  std::vector<std::size_t> starts;
  chars = console::DisplayCharacters(text, starts);
  const std::u32string_view all = chars;
  const std::int64_t end = offset + width;
  std::int64_t col = 0;
  std::size_t h = 0;
  for (std::size_t i = 0; i < all.size() && col < end;) {
    const std::size_t next = platform::ClusterEnd(all, i);
    const std::u32string_view cluster = all.substr(i, next - i);
    const std::size_t byte = starts[i];
    i = next;
    while (h < hits.size() && hits[h].second <= byte) ++h;
    const bool hit = h < hits.size() && hits[h].first <= byte;
    if (text[byte] == '\t' && cluster.size() == 1) {
      const auto stop = static_cast<std::int64_t>(platform::TabStop(static_cast<std::size_t>(col)));
      for (; col < stop && col < end; ++col) {
        if (col >= offset) out.push_back({kBlank, hit});
      }
      continue;
    }
    const int w = console::CellWidth(cluster);
    if (w == 2) {
      if (col >= offset && col + 1 < end) {
        out.push_back({cluster, hit});
      } else if (col + 1 >= offset && col + 1 < end) {
        out.push_back({kBlank, hit});  // its right half is the first column shown
      } else if (col >= offset) {
        out.push_back({kBlank, hit});  // its left half is the last column shown
      }
      col += 2;
      continue;
    }
    if (w == 0) continue;  // shows nothing
    if (col >= offset) out.push_back({cluster, hit});
    ++col;
  }
  return out;
}

// Columns text takes on a row, counted as the wrap counts them.
std::int64_t TextColumns(std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    if (c == '\t' || (static_cast<unsigned char>(c) & 0x80) != 0) {
      plain = false;
      break;
    }
  }
  if (plain) return static_cast<std::int64_t>(text.size());
  return static_cast<std::int64_t>(platform::TaglineColumns(text));
}

// Writes cells from the output position in attr, found text in its match
// attribute, then blanks up to width columns.
void WriteCells(console::Console& con, const std::vector<RowCell>& cells, int width, std::uint8_t attr) {
  const std::uint8_t match = attr == console::kReverse ? console::kReverseMatch : console::kMatch;
  std::u32string run;
  bool run_hit = false;
  int used = 0;
  auto flush = [&] {
    if (run.empty()) return;
    con.SetAttribute(run_hit ? match : attr);
    con.WriteChars(run);
    run.clear();
  };
  for (const RowCell& c : cells) {
    if (c.hit != run_hit) {
      flush();
      run_hit = c.hit;
    }
    run += c.cluster;
    used += console::CellWidth(c.cluster);
  }
  flush();
  con.SetAttribute(attr);
  if (used < width) con.WriteChars(std::u32string(static_cast<std::size_t>(width - used), U' '));
}

std::u32string Rule(char32_t left, int inner, char32_t right) {
  std::u32string s(1, left);
  s.append(static_cast<std::size_t>(std::max(inner, 0)), kHorizontal);
  s.push_back(right);
  return s;
}

// The entry shown on row index of the list (the whole list, or the
// filter's matches), or -1 for none.
std::int64_t EntryAt(const taglines::TaglineList& list, const std::vector<std::int64_t>* filtered,
                     std::int64_t index) {
  if (index < 0) return -1;
  if (filtered != nullptr) {
    return index < static_cast<std::int64_t>(filtered->size()) ? (*filtered)[static_cast<std::size_t>(index)] : -1;
  }
  return index < list.Count() ? index : -1;
}

void DrawPreview(console::Console& con, const Layout& l, std::string_view entry, PreviewText preview) {
  con.NormalAttribute();
  con.Move(l.list_rows + 1, 0);
  con.WriteChars(Rule(U'├', l.right - 1, U'┤'), l.cols);
  std::vector<std::string_view> lines;
  std::string wrapped;
  if (preview != nullptr && entry.data() != nullptr) {
    wrapped = preview(entry.substr(0, kPreviewBytes));
    std::string_view rest = wrapped;
    while (!rest.empty() && static_cast<int>(lines.size()) < l.preview_rows) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      // The wrapped text begins with a line end: nothing before it.
      if (!line.empty() || !lines.empty()) lines.push_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  for (int r = 0; r < l.preview_rows; ++r) {
    con.Move(l.list_rows + 2 + r, 0);
    con.WriteCp437(kRowStart);
    const std::string_view line = r < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(r)] : "";
    std::u32string chars;
    WriteCells(con, TextCells(line, 0, l.visible, nullptr, chars), l.visible, console::kNormal);
    con.WriteChars(std::u32string_view(&kVertical, 1));
  }
}

}  // namespace

Layout LayoutFor(int rows, int cols) {
  Layout l;
  l.rows = rows;
  l.cols = cols;
  l.too_small = rows < kSmallestRows || cols < kSmallestCols;
  if (l.too_small) {
    l.list_rows = 1;
    l.visible = 1;
    l.right = std::max(cols - 2, 0);
    l.bottom = std::max(rows - 1, 0);
    return l;
  }
  l.preview_rows = rows >= kPreviewFrom ? kPreviewRows : 0;
  l.list_rows = rows - 2 - (l.preview_rows > 0 ? l.preview_rows + 1 : 0);
  l.visible = cols - 6;
  l.right = cols - 2;
  l.bottom = rows - 1;
  return l;
}

void Clamp(PickerState& st) {
  const std::int64_t rows = std::max<std::int64_t>(st.list_rows, 1);
  if (st.cursor_row < 0) {
    st.top_line += st.cursor_row;
    st.cursor_row = 0;
  }
  if (st.cursor_row > rows - 1) {
    st.top_line += st.cursor_row - (rows - 1);
    st.cursor_row = rows - 1;
  }
  if (st.top_line > st.entry_count - rows) st.top_line = st.entry_count - rows;
  if (st.top_line < 0) st.top_line = 0;
  // The cursor rests on an entry: in a short list not below the last one.
  if (st.CursorLine() > st.entry_count - 1) st.cursor_row = std::max<std::int64_t>(st.entry_count - 1 - st.top_line, 0);
  if (st.offset < 0) st.offset = 0;
  if (st.offset > st.max_offset) st.offset = st.max_offset;
}

void WriteTopBorderText(console::Console& con, std::u32string_view text, bool place_cursor) {
  const int cols = con.Cols();
  // From column 3 up to the last column but one, which keeps the cursor;
  // when the text is longer its end stays in view.
  const int room = std::max(cols - 4, 1);
  int used = console::CellsOf(text);
  std::size_t first = 0;
  while (used > room && first < text.size()) {
    const std::size_t end = platform::ClusterEnd(text, first);
    used -= console::CellWidth(text.substr(first, end - first));
    first = end;
  }
  con.Move(0, 3);
  con.WriteChars(text.substr(first), cols);
  if (!place_cursor) return;
  con.PlaceCursor();
  con.EraseToEndOfRow();
}

void DrawScreen(console::Console& con, const PickerState& st, const taglines::TaglineList& list,
                const ScreenText& text) {
  const Layout l = LayoutFor(con.Rows(), con.Cols());
  con.NormalAttribute();
  if (l.too_small) {
    for (int r = 0; r < l.rows; ++r) {
      con.Move(r, 0);
      con.EraseToEndOfRow();
    }
    con.Move(0, 0);
    con.WriteChars(console::DisplayCharacters(kTooSmall), l.cols);
    return;
  }
  con.Move(0, 0);
  con.WriteChars(Rule(U'┌', l.right - 1, U'┐'), l.cols);
  // A notice stands in the name's place.
  if (text.notice.empty() || text.filtered != nullptr) {
    con.Move(0, 5);
    con.WriteChars(console::DisplayCharacters(text.file_name), l.cols);
  }
  con.Move(l.bottom, 0);
  con.WriteChars(Rule(U'└', l.right - 1, U'┘'), l.cols);
  con.Move(l.bottom, 5);
  const std::int64_t line = EntryAt(list, text.filtered, st.CursorLine());
  const std::u32string status = console::FormatText(
      " Line: %d Offset: %d ", {text.filtered != nullptr ? std::max<std::int64_t>(line, 0) : st.CursorLine(), st.offset});
  con.WriteChars(status, l.cols);
  const std::u32string count =
      text.filtered != nullptr
          ? console::FormatText(" %d of %d ", {static_cast<std::int64_t>(text.filtered->size()), list.Count()})
          : console::FormatText(list.Count() == 1 ? " %d line " : " %d lines ", {list.Count()});
  const int count_at = l.right - 5 - static_cast<int>(count.size()) + 1;
  if (count_at > 5 + static_cast<int>(status.size())) {
    con.Move(l.bottom, count_at);
    con.WriteChars(count, l.cols);
  }
  for (int r = 0; r < l.list_rows; ++r) {
    con.Move(r + 1, 0);
    const std::uint8_t attr = r == st.cursor_row ? console::kReverse : console::kNormal;
    con.SetAttribute(attr);
    con.WriteCp437(kRowStart);
    const std::int64_t k = EntryAt(list, text.filtered, st.top_line + r);
    std::vector<RowCell> cells;
    std::u32string chars;
    if (k >= 0) cells = TextCells(EntryText(list, k), st.offset, l.visible, text.highlight, chars);
    WriteCells(con, cells, l.visible, attr);
    con.WriteChars(std::u32string_view(&kVertical, 1));
    con.NormalAttribute();
  }
  if (l.preview_rows > 0) DrawPreview(con, l, line >= 0 ? EntryText(list, line) : std::string_view(), text.preview);
  if (text.filtered != nullptr) {
    WriteTopBorderText(con, console::FormatText(" filter:%s", {text.filter_text}), true);
  } else if (!text.notice.empty()) {
    WriteTopBorderText(con, console::FormatText(" %s ", {text.notice}), false);
  }
}

void DrawScreen(console::Console& con, const PickerState& state, const taglines::TaglineList& list,
                std::string_view file_name) {
  ScreenText text;
  text.file_name = file_name;
  DrawScreen(con, state, list, text);
}

namespace {

struct Session {
  Session(console::Console& c, std::string& f, PreviewText p) : con(c), file(f), preview(p) {}
  console::Console& con;
  std::string& file;
  PreviewText preview;
  PickerState state;  // the whole list
  taglines::TaglineList list;
  SearchPattern pattern;
  std::size_t pattern_length = 0;  // the prepared pattern's length
  bool abandoned = false;
  std::string notice;              // over the top border until the next key
  std::int64_t longest = -1;       // columns of the longest entry, once asked for
  bool filtering = false;
  Filter filter;
  PickerState filter_state;        // the filter's list of matches
  std::int64_t anchor = 0;         // the entry highlighted when the filter began
};

PickerState& View(Session& s) { return s.filtering ? s.filter_state : s.state; }

// The entry highlighted, or -1 in an empty list.
std::int64_t Highlighted(Session& s) {
  const PickerState& v = View(s);
  if (!s.filtering) return v.CursorLine() < s.list.Count() ? v.CursorLine() : -1;
  const auto& m = s.filter.Matches();
  return v.CursorLine() < static_cast<std::int64_t>(m.size()) ? m[static_cast<std::size_t>(v.CursorLine())] : -1;
}

// Puts index on screen: on the bottom row when it lies below the first
// screenful, otherwise on its own row with the top line 0.
void Place(PickerState& st, std::int64_t index) {
  const std::int64_t last_row = std::max<std::int64_t>(st.list_rows - 1, 0);
  if (index > last_row) {
    st.top_line = index - last_row;
    st.cursor_row = last_row;
  } else {
    st.top_line = 0;
    st.cursor_row = index;
  }
}

// The layout of the console's present size in both states.
void TakeLayout(Session& s) {
  const Layout l = LayoutFor(s.con.Rows(), s.con.Cols());
  std::int64_t max_offset = kMaxOffset;
  if (s.longest >= 0) {
    const std::int64_t need = (std::max<std::int64_t>(s.longest - l.visible, 0) + kOffsetStep - 1) / kOffsetStep;
    max_offset = std::max(max_offset, need * kOffsetStep);
  }
  for (PickerState* st : {&s.state, &s.filter_state}) {
    st->list_rows = l.list_rows;
    st->max_offset = max_offset;
  }
}

void Prompt(Session& s, std::string_view format, std::string& buffer, std::string_view value = {}) {
  WriteTopBorderText(s.con, console::FormatText(format, {value}), true);
  s.con.ShowCursor();
  s.con.ReadLine(buffer);
  s.con.HideCursor();
}

// The first entry after the cursor line that holds the pattern; beeps when
// there is none. The scan does not wrap around.
void Scan(Session& s) {
  PickerState& st = s.state;
  // A pattern too long to be prepared cannot be in any entry.
  const std::int64_t i =
      s.pattern_length <= kLongestPattern ? FindInList(s.pattern, s.list, st.CursorLine() + 1) : -1;
  if (i >= 0 && i < st.entry_count) {
    Place(st, i);
    return;
  }
  s.con.Beep();
}

void Up(Session& s) { --View(s).cursor_row; }
void Down(Session& s) { ++View(s).cursor_row; }
void Left(Session& s) { View(s).offset -= kOffsetStep; }
void Right(Session& s) {
  PickerState& v = View(s);
  if (v.offset + kOffsetStep > kMaxOffset && s.longest < 0) {
    s.longest = 0;
    for (std::int64_t k = 0; k < s.list.Count(); ++k) s.longest = std::max(s.longest, TextColumns(EntryText(s.list, k)));
    TakeLayout(s);
  }
  v.offset += kOffsetStep;
}
void PageUp(Session& s) { View(s).cursor_row -= View(s).PageStep(); }
void PageDown(Session& s) { View(s).cursor_row += View(s).PageStep(); }
void Home(Session& s) {
  View(s).top_line = 0;
  View(s).cursor_row = 0;
}
void End(Session& s) {
  PickerState& v = View(s);
  v.cursor_row = v.entry_count - 1 - v.top_line;
}
void Abandon(Session& s) { s.abandoned = true; }

void Search(Session& s) {
  Prompt(s, " search for:", s.state.search_text);
  const std::size_t len = std::strlen(s.state.search_text.c_str());
  if (len == 0) return;
  if (len <= kLongestPattern) PreparePattern(s.pattern, s.state.search_text);
  s.pattern_length = len;
  Scan(s);
}

void SearchAgain(Session& s) {
  if (std::strlen(s.state.search_text.c_str()) == 0) return;
  Scan(s);
}

// The list read again from the file after a change.
void Reload(Session& s) {
  taglines::ReleaseTaglineList(s.list);
  s.list = taglines::LoadTaglineList(s.file);
  s.state.entry_count = s.list.Count();
  s.longest = -1;
  TakeLayout(s);
}

// A change the tagline file refused: a beep, and the reason on the top
// border until the next key.
void Refuse(Session& s, std::string reason) {
  if (!reason.empty() && reason.back() == '\n') reason.pop_back();
  s.con.Beep();
  s.notice = std::move(reason);
}

void SwitchFile(Session& s) {
  std::string input = platform::CurrentDirectory();
  const std::string directory = input;
  Prompt(s, " filename[%s]:", input, directory);
  if (taglines::CountLines(input) == -1) {
    Refuse(s, taglines::ReportSystemError(input));
    return;
  }
  s.file = input;
  s.state.top_line = 0;
  s.state.cursor_row = 0;
  Reload(s);
}

void FilterChanged(Session& s) {
  s.filter_state.entry_count = static_cast<std::int64_t>(s.filter.Matches().size());
  s.filter_state.top_line = 0;
  s.filter_state.cursor_row = 0;
}

void StartFilter(Session& s) {
  s.anchor = std::max<std::int64_t>(std::min(s.state.CursorLine(), s.list.Count() - 1), 0);
  s.filtering = true;
  s.filter.Reset(s.list);
  s.filter_state.offset = s.state.offset;
  s.filter_state.entry_count = s.list.Count();
  // The empty filter lists every entry: the view stays where it was.
  s.filter_state.top_line = s.state.top_line;
  s.filter_state.cursor_row = s.state.cursor_row;
}

void LeaveFilter(Session& s) {
  const std::int64_t entry = Highlighted(s);
  s.filtering = false;
  s.state.offset = s.filter_state.offset;
  Place(s.state, entry >= 0 ? entry : s.anchor);
}

// What a key does to a line typed in the picker (the filter's text, the
// text after a prompt): Backspace, Ctrl-U and Ctrl-W edit it, a character
// is added; nullopt for every other key.
struct LineEditKey {
  console::EditKey edit;
  char32_t ch = 0;
  bool utf8 = true;
};
std::optional<LineEditKey> LineEditFor(int key) {
  if (key == 8 || key == 0x7F) return LineEditKey{console::EditKey::kBackspace};
  if (key == 0x15) return LineEditKey{console::EditKey::kKillLine};
  if (key == 0x17) return LineEditKey{console::EditKey::kEraseWord};
  if (key >= console::kKeyCharacter) {
    return LineEditKey{console::EditKey::kCharacter, static_cast<char32_t>(key - console::kKeyCharacter)};
  }
  if ((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF)) {
    // Bytes 128-255 come from a terminal that is not UTF-8: they stay bytes.
    return LineEditKey{console::EditKey::kCharacter, static_cast<char32_t>(key), key < 0x80};
  }
  return std::nullopt;
}

// A key while filtering that no action takes: it edits the text, or does
// nothing.
void TypeIntoFilter(Session& s, int key) {
  const std::optional<LineEditKey> e = LineEditFor(key);
  if (!e) return;
  std::string text = s.filter.Text();
  console::EditLine(text, e->edit, e->ch, e->utf8);
  if (text == s.filter.Text()) return;
  s.filter.SetText(s.list, std::move(text));
  FilterChanged(s);
}

void Draw(Session& s);

// A line typed over the top border after the prompt, edited as the filter's
// text is (Backspace, Ctrl-U, Ctrl-W). Enter gives the text; Esc, or the end
// of input, gives nothing.
std::optional<std::string> AskLine(Session& s, std::string_view prompt) {
  const std::string format = std::string(prompt) + "%s";
  std::string text;
  for (;;) {
    Draw(s);
    WriteTopBorderText(s.con, console::FormatText(format, {text}), true);
    s.con.ShowCursor();
    const int key = s.con.ReadKey();
    if (key == console::kKeyEnter) return text;
    if (key == console::kKeyEsc) return std::nullopt;
    if (key == console::kKeyResize) {
      TakeLayout(s);
      Clamp(View(s));
    } else if (const std::optional<LineEditKey> e = LineEditFor(key)) {
      console::EditLine(text, e->edit, e->ch, e->utf8);
    }
  }
}

// A question over the top border: true for y, false for n or Esc (or the
// end of input); other keys leave it asked.
bool Confirm(Session& s, std::string_view question) {
  for (;;) {
    Draw(s);
    WriteTopBorderText(s.con, console::FormatText(question, {}), true);
    s.con.ShowCursor();
    const int key = s.con.ReadKey();
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N' || key == console::kKeyEsc) return false;
    if (key == console::kKeyResize) {
      TakeLayout(s);
      Clamp(View(s));
    }
  }
}

// Insert: a new tagline at the end of the file; the list is read again with
// the cursor on it. One the file holds already is refused with the reason,
// and the cursor goes to it. Either way a filter is left.
void Insert(Session& s) {
  const std::optional<std::string> typed = AskLine(s, " add tagline:");
  if (!typed) return;
  const std::string tagline = taglines::CleanTagline(*typed);
  if (tagline.empty()) return;
  taglines::AddResult added;
  try {
    added = taglines::AddTaglines(s.file, {tagline}).front();
  } catch (const platform::Fatal& failure) {
    Refuse(s, failure.text);
    return;
  }
  if (s.filtering) {
    s.filtering = false;
    s.state.offset = s.filter_state.offset;
  }
  Reload(s);
  Place(s.state, std::min(added.line, s.list.Count() - 1));
  if (!added.added) Refuse(s, "already in " + s.file + ": " + tagline);
}

// Delete: the highlighted line leaves the file once y confirms it; the list
// is read again, the cursor on the entry that followed (in a filter, the
// next match).
void Delete(Session& s) {
  const std::int64_t entry = Highlighted(s);
  if (entry < 0) {
    s.con.Beep();
    return;
  }
  if (!Confirm(s, " delete this tagline? (y/n)")) return;
  bool deleted = false;
  try {
    deleted = taglines::DeleteTaglineLine(s.file, entry, EntryText(s.list, entry));
  } catch (const platform::Fatal& failure) {
    Refuse(s, failure.text);
    return;
  }
  Reload(s);
  if (s.filtering) {
    const std::string text = s.filter.Text();
    s.filter.Reset(s.list);
    s.filter.SetText(s.list, text);
    s.filter_state.entry_count = static_cast<std::int64_t>(s.filter.Matches().size());
  }
  if (!deleted) Refuse(s, s.file + ": changed since it was listed");
}

struct KeyAction {
  int code;
  void (*act)(Session&);
};
// Browsing the whole list.
constexpr KeyAction kDispatch[] = {
    {console::kKeyUp, Up},         {console::kKeyDown, Down},     {console::kKeyLeft, Left},
    {console::kKeyRight, Right},   {console::kKeyPgUp, PageUp},   {console::kKeyPgDn, PageDown},
    {console::kKeyEsc, Abandon},   {'/', Search},                 {';', SearchAgain},
    {console::kKeyTab, SwitchFile}, {console::kKeyHome, Home},    {console::kKeyEnd, End},
    {'|', StartFilter},           {console::kKeyInsert, Insert}, {console::kKeyDelete, Delete},
};
// Filtering: the moving keys; the filter text's editing keys and
// characters go to TypeIntoFilter.
constexpr KeyAction kFilterDispatch[] = {
    {console::kKeyUp, Up},        {console::kKeyDown, Down},     {console::kKeyLeft, Left},
    {console::kKeyRight, Right},  {console::kKeyPgUp, PageUp},   {console::kKeyPgDn, PageDown},
    {console::kKeyHome, Home},    {console::kKeyEnd, End},       {console::kKeyEsc, LeaveFilter},
    {console::kKeyInsert, Insert}, {console::kKeyDelete, Delete},
};

template <std::size_t N>
bool Dispatch(const KeyAction (&table)[N], Session& s, int key) {
  for (const KeyAction& k : table) {
    if (k.code == key) {
      k.act(s);
      return true;
    }
  }
  return false;
}

void Draw(Session& s) {
  ScreenText text;
  text.file_name = s.file;
  text.notice = s.notice;
  text.preview = s.preview;
  if (s.filtering) {
    text.filtered = &s.filter.Matches();
    text.filter_text = s.filter.Text();
    text.highlight = s.filter.Pattern();
  } else if (std::strlen(s.state.search_text.c_str()) > 0 && s.pattern_length > 0 &&
             s.pattern_length <= kLongestPattern) {
    text.highlight = &s.pattern;
  }
  DrawScreen(s.con, View(s), s.list, text);
  if (s.filtering) {
    s.con.ShowCursor();
  } else {
    s.con.HideCursor();
  }
}

}  // namespace

PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline, PreviewText preview,
                       PickerState* final_state) {
  Session s(con, tagline_file, preview);
  console::ScopedDisplay display(con);
  con.HideCursor();
  s.list = taglines::LoadTaglineList(tagline_file);
  s.state.entry_count = s.list.Count();
  TakeLayout(s);
  for (;;) {
    Draw(s);
    const int key = con.ReadKey();
    const bool too_small = LayoutFor(con.Rows(), con.Cols()).too_small;
    if (key != console::kKeyResize) s.notice.clear();
    if (too_small) {
      // Nothing on screen to act on: only Esc counts.
      if (key == console::kKeyEsc) s.abandoned = true;
    } else if (s.filtering) {
      if (!Dispatch(kFilterDispatch, s, key)) TypeIntoFilter(s, key);
    } else {
      Dispatch(kDispatch, s, key);
    }
    if (final_state != nullptr) *final_state = s.state;
    if (s.abandoned) return PickResult::kAbandoned;
    TakeLayout(s);
    Clamp(View(s));
    if (final_state != nullptr) *final_state = s.state;
    if (key == console::kKeyEnter && !too_small) {
      const std::int64_t entry = s.filtering ? Highlighted(s) : s.state.CursorLine();
      if (entry < 0) {
        s.con.Beep();  // an empty filtered list has nothing to take
        continue;
      }
      taglines::ReadTagline(tagline_file, entry + 1, tagline);
      display.Close();
      return PickResult::kChosen;
    }
  }
}

}  // namespace zarpo::picker
