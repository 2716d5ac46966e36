// The picker: draw, read a key, act, clamp, until Enter or Esc.
#include <cstring>

#include "picker/picker.h"

namespace zarpo::picker {

namespace {

constexpr std::string_view kTopBorder =
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF";
constexpr std::string_view kBottomBorder =
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9";
static_assert(kTopBorder.size() == 79 && kBottomBorder.size() == 79);
constexpr std::string_view kRowStart = "\xB3   ";
constexpr std::string_view kBorder = "\xB3";

// Patterns this long cannot occur in any entry (entries are single reads of
// at most 253 characters), and the search cannot index them.
constexpr std::size_t kLongestPattern = 16383;

std::int64_t EntryLength(const taglines::TaglineList& list, std::int64_t k) {
  // An entry is a C string: a NUL inside its line ends it.
  return static_cast<std::int64_t>(std::strlen(list.Entry(k)));
}

// One list row from column 4 to 77: the entry's characters from the offset
// on that fit in 74 columns, then blanks.
std::u32string RowText(const taglines::TaglineList& list, std::int64_t k, std::int64_t offset) {
  std::u32string row;
  int used = 0;
  if (k >= 0 && k < list.Count()) {
    const std::u32string chars =
        console::DisplayCharacters(std::string_view(list.Entry(k), static_cast<std::size_t>(EntryLength(list, k))));
    for (std::size_t i = static_cast<std::size_t>(offset); i < chars.size(); ++i) {
      const int w = console::CellWidth(chars[i]);
      if (used + w > kVisibleColumns) break;
      row.push_back(chars[i]);
      used += w;
    }
  }
  row.append(static_cast<std::size_t>(kVisibleColumns - used), U' ');
  return row;
}

struct Session {
  console::Console& con;
  std::string& file;
  const TaglineFiles& files;
  PickerState state;
  taglines::TaglineList list;
  SearchPattern pattern;
  std::size_t pattern_length = 0;  // the prepared pattern's length
  bool abandoned = false;
};

void Prompt(Session& s, std::string_view format, std::string& buffer, std::string_view value = {}) {
  s.con.Move(0, 3);
  if (format.find('%') != std::string_view::npos) {
    s.con.WriteFormatted(format, {value});
  } else {
    s.con.WriteFormatted(format);
  }
  s.con.PlaceCursor();
  s.con.EraseToEndOfRow();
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
    if (i > kListRows - 1) {
      st.top_line = i - (kListRows - 1);
      st.cursor_row = kListRows - 1;
    } else {
      st.top_line = 0;
      st.cursor_row = i;
    }
    return;
  }
  s.con.Beep();
}

void Up(Session& s) { --s.state.cursor_row; }
void Down(Session& s) { ++s.state.cursor_row; }
void Left(Session& s) { s.state.offset -= kOffsetStep; }
void Right(Session& s) { s.state.offset += kOffsetStep; }
void PageUp(Session& s) { s.state.cursor_row -= kPageStep; }
void PageDown(Session& s) { s.state.cursor_row += kPageStep; }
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

void SwitchFile(Session& s) {
  std::string input = s.con.CurrentDirectory();
  const std::string directory = input;
  Prompt(s, " filename[%s]:", input, directory);
  if (s.files.count(input) == -1) {
    s.con.Beep();
    return;
  }
  s.file = input;
  s.files.release(s.list);
  s.state.top_line = 0;
  s.state.cursor_row = 0;
  s.list = s.files.load(s.file);
  s.state.entry_count = s.list.Count();
}

struct KeyAction {
  int code;
  void (*act)(Session&);
};
constexpr KeyAction kDispatch[] = {
    {console::kKeyUp, Up},         {console::kKeyDown, Down},     {console::kKeyLeft, Left},
    {console::kKeyRight, Right},   {console::kKeyPgUp, PageUp},   {console::kKeyPgDn, PageDown},
    {console::kKeyEsc, Abandon},   {'/', Search},                 {';', SearchAgain},
    {console::kKeyTab, SwitchFile},
};

}  // namespace

void Clamp(PickerState& st) {
  if (st.cursor_row < 0) {
    st.top_line += st.cursor_row;
    st.cursor_row = 0;
  }
  if (st.cursor_row > kListRows - 1) {
    st.top_line += st.cursor_row - (kListRows - 1);
    st.cursor_row = kListRows - 1;
  }
  // One row more than the list shows: a file that ends with a line end has
  // its last line twice at the end of the list, and the repeat stays hidden.
  if (st.top_line + 24 > st.entry_count) st.top_line = st.entry_count - 24;
  if (st.top_line < 0) st.top_line = 0;
  if (st.offset < 0) st.offset = 0;
  if (st.offset > kMaxOffset) st.offset = kMaxOffset;
}

void DrawScreen(console::Console& con, const PickerState& st, const taglines::TaglineList& list,
                std::string_view file_name) {
  con.Move(0, 0);
  con.WriteCp437(kTopBorder);
  con.Move(0, 5);
  con.WriteText(file_name);
  con.Move(24, 0);
  con.WriteCp437(kBottomBorder);
  con.Move(24, 5);
  con.WriteFormatted(" Line: %d Offset: %d ", {st.CursorLine(), st.offset});
  for (int r = 0; r < kListRows; ++r) {
    con.Move(r + 1, 0);
    if (r == st.cursor_row) con.ReverseAttribute();
    con.WriteCp437(kRowStart);
    con.WriteChars(RowText(list, st.top_line + r, st.offset));
    con.WriteCp437(kBorder);
    con.NormalAttribute();
  }
}

PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline,
                       const TaglineFiles& files, PickerState* final_state) {
  Session s{con, tagline_file, files, {}, {}, {}};
  console::ScopedDisplay display(con);
  con.HideCursor();
  s.list = files.load(tagline_file);
  s.state.entry_count = s.list.Count();
  for (;;) {
    DrawScreen(con, s.state, s.list, tagline_file);
    const int key = con.ReadKey();
    for (const KeyAction& k : kDispatch) {
      if (k.code == key) {
        k.act(s);
        break;
      }
    }
    if (final_state != nullptr) *final_state = s.state;
    if (s.abandoned) return PickResult::kAbandoned;
    Clamp(s.state);
    if (final_state != nullptr) *final_state = s.state;
    if (key == console::kKeyEnter) {
      files.read(tagline_file, s.state.CursorLine() + 1, tagline);
      display.Close();
      return PickResult::kChosen;
    }
  }
}

}  // namespace zarpo::picker
