// The picker's session: draw, read a key, act, clamp, until Enter or Esc;
// the moves, the search, the filter and the key tables.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "picker/session.h"

namespace zarpo::picker {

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

void Prompt(Session& s, std::string_view format, std::string& buffer, std::string_view value) {
  WriteTopBorderText(s.con, console::FormatText(format, {value}), true);
  s.con.ShowCursor();
  s.con.ReadLine(buffer);
  s.con.HideCursor();
}

namespace {

// The first entry after the cursor line that holds the pattern; beeps when
// there is none. The scan does not wrap around.
void Scan(Session& s) {
  PickerState& st = s.state;
  const std::int64_t i = FindInList(s.pattern, s.list, st.CursorLine() + 1);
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
  PreparePattern(s.pattern, s.state.search_text);
  s.pattern_length = len;
  Scan(s);
}

void SearchAgain(Session& s) {
  if (std::strlen(s.state.search_text.c_str()) == 0) return;
  Scan(s);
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

}  // namespace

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


namespace {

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

}  // namespace

void Draw(Session& s) {
  ScreenText text;
  text.file_name = s.file;
  text.notice = s.notice;
  text.preview = s.preview;
  if (s.filtering) {
    text.filtered = &s.filter.Matches();
    text.filter_text = s.filter.Text();
    text.highlight = s.filter.Pattern();
  } else if (std::strlen(s.state.search_text.c_str()) > 0 && s.pattern_length > 0) {
    text.highlight = &s.pattern;
  }
  text.dim_beyond = s.dim_beyond;
  DrawScreen(s.con, View(s), s.list, text);
  if (s.filtering) {
    s.con.ShowCursor();
  } else {
    s.con.HideCursor();
  }
}

PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline, PreviewText preview,
                       PickerState* final_state, std::int64_t dim_beyond) {
  Session s(con, tagline_file, preview);
  s.dim_beyond = dim_beyond;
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
