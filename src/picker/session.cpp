// The picker's session: one loop that draws, reads a key, acts and clamps,
// until Enter or Esc; the moves, the search, the filter, the prompts and
// the key tables.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "picker/session.h"
#include "taglines/tagline_file_edit.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

namespace {

// Ctrl-N and Ctrl-P move as Down and Up do (emacs' and readline's habit).
constexpr int kCtrlN = 0x0E;
constexpr int kCtrlP = 0x10;

}  // namespace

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

void Reframe(PickerState& st, std::int64_t list_rows) {
  const std::int64_t line = std::clamp<std::int64_t>(st.CursorLine(), 0, std::max<std::int64_t>(st.entry_count - 1, 0));
  const std::int64_t rows = std::max<std::int64_t>(list_rows, 1);
  // The view keeps its top line while that shows the line; otherwise it
  // moves just far enough, and never past the end of the list.
  std::int64_t top = std::max(std::min(st.top_line, line), line - (rows - 1));
  top = std::clamp<std::int64_t>(top, 0, std::max<std::int64_t>(st.entry_count - rows, 0));
  st.list_rows = list_rows;
  st.top_line = top;
  st.cursor_row = line - top;
}

std::int64_t Highlighted(Session& s) {
  const PickerState& v = View(s);
  if (!s.filtering) return v.CursorLine() < s.list.Count() ? v.CursorLine() : -1;
  const auto& m = s.filter.Matches();
  return v.CursorLine() < static_cast<std::int64_t>(m.size()) ? m[static_cast<std::size_t>(v.CursorLine())] : -1;
}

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

void TakeLayout(Session& s) {
  const Layout l = LayoutFor(s.con.Rows(), s.con.Cols());
  std::int64_t max_offset = kMaxOffset;
  if (s.longest >= 0) {
    const std::int64_t need = (std::max<std::int64_t>(s.longest - l.visible, 0) + kOffsetStep - 1) / kOffsetStep;
    max_offset = std::max(max_offset, need * kOffsetStep);
  }
  for (PickerState* st : {&s.state, &s.filter_state}) {
    // A new size: the scroll position follows from the highlighted entry.
    if (st->list_rows != l.list_rows) Reframe(*st, l.list_rows);
    st->max_offset = max_offset;
  }
}

void DropFilter(Session& s) {
  if (!s.filtering) return;
  s.filtering = false;
  s.state.offset = s.filter_state.offset;
}

namespace {

// The offset may go past the default limit as far as the longest entry
// needs; measured once, when first needed.
void MeasureLongest(Session& s) {
  if (s.longest >= 0) return;
  s.longest = 0;
  for (std::int64_t k = 0; k < s.list.Count(); ++k) s.longest = std::max(s.longest, TextColumns(EntryText(s.list, k)));
  TakeLayout(s);
}

// Shifts the whole list's view sideways, in steps of the offset, as far as
// it takes to show the first place in entry k where the pattern occurs.
void ShowFoundText(Session& s, std::int64_t k) {
  const std::string_view text = EntryText(s.list, k);
  const std::vector<Match> found = FindAll(s.pattern, text);
  if (found.empty()) return;
  const std::int64_t from = TextColumns(text, found.front().at);
  const std::int64_t to = TextColumns(text, found.front().at + found.front().length);
  const std::int64_t visible = LayoutFor(s.con.Rows(), s.con.Cols()).visible;
  PickerState& st = s.state;
  if (from >= st.offset && to <= st.offset + visible) return;
  // The least shift that shows its end; its start where it is wider than
  // the view.
  std::int64_t offset = (std::max<std::int64_t>(to - visible, 0) + kOffsetStep - 1) / kOffsetStep * kOffsetStep;
  if (offset > from) offset = from / kOffsetStep * kOffsetStep;
  if (offset > kMaxOffset) MeasureLongest(s);
  st.offset = offset;
}

// The first entry after the cursor line that holds the pattern; beeps when
// there is none. The scan does not wrap around.
void Scan(Session& s) {
  PickerState& st = s.state;
  const std::int64_t i = FindInList(s.pattern, s.list, st.CursorLine() + 1);
  if (i >= 0 && i < st.entry_count) {
    Place(st, i);
    ShowFoundText(s, i);
    return;
  }
  s.con.Beep();
}

void SearchFor(Session& s, std::string text) {
  s.state.search_text = std::move(text);
  const std::size_t len = std::strlen(s.state.search_text.c_str());
  if (len == 0) return;
  PreparePattern(s.pattern, s.state.search_text);
  s.pattern_length = len;
  Scan(s);
}

void Up(Session& s) { --View(s).cursor_row; }
void Down(Session& s) { ++View(s).cursor_row; }
void Left(Session& s) { View(s).offset -= kOffsetStep; }
void Right(Session& s) {
  PickerState& v = View(s);
  if (v.offset + kOffsetStep > kMaxOffset) MeasureLongest(s);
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
void Choose(Session& s) { s.chosen = true; }

void OpenPrompt(Session& s, Ask what) {
  s.typed.clear();
  s.asking = what;
}
void AskSearch(Session& s) { OpenPrompt(s, Ask::kSearch); }
void AskNewTagline(Session& s) { OpenPrompt(s, Ask::kNewTagline); }
void AskFile(Session& s) { AskFileName(s); }
void AskDelete(Session& s) {
  s.deleting = Highlighted(s);
  if (s.deleting < 0) {
    s.con.Beep();
    return;
  }
  OpenPrompt(s, Ask::kDeleteThis);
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
  DropFilter(s);
  Place(s.state, entry >= 0 ? entry : s.anchor);
}

// A key while filtering that no action takes: it edits the text, or does
// nothing.
void TypeIntoFilter(Session& s, int key) {
  std::string text = s.filter.Text();
  if (!console::EditLine(text, key) || text == s.filter.Text()) return;
  s.filter.SetText(s.list, std::move(text));
  FilterChanged(s);
}

// A key while a prompt is open. The question of Delete takes y (delete) or
// n; the others take a line, edited as the filter's text is, that Enter
// completes (and Tab, at the file prompt, completes as a name). Esc closes
// any of them with nothing changed.
void AnswerPrompt(Session& s, int key) {
  if (key == console::kKeyEsc) {
    s.asking = Ask::kNothing;
    return;
  }
  if (s.asking == Ask::kDeleteThis) {
    if (key == 'y' || key == 'Y') {
      s.asking = Ask::kNothing;
      DeleteTagline(s, s.deleting);
    } else if (key == 'n' || key == 'N') {
      s.asking = Ask::kNothing;
    }
    return;
  }
  if (key == console::kKeyTab && s.asking == Ask::kFileName) {
    CompleteTypedName(s);
    return;
  }
  if (key != console::kKeyEnter) {
    console::EditLine(s.typed, key);
    return;
  }
  const Ask answered = std::exchange(s.asking, Ask::kNothing);
  const std::string typed = std::exchange(s.typed, {});
  switch (answered) {
    case Ask::kSearch: SearchFor(s, typed); break;
    case Ask::kFileName: SwitchTo(s, typed); break;
    case Ask::kNewTagline: AddTagline(s, typed); break;
    case Ask::kDeleteThis:
    case Ask::kNothing: break;
  }
}

// Where a key acts: on the whole list, while filtering, or in both.
enum class Where { kBoth, kList, kFilter };
struct KeyAction {
  int code;
  Where where;
  void (*act)(Session&);
};
// While filtering, the keys without a row here edit the filter's text
// (TypeIntoFilter).
constexpr KeyAction kKeys[] = {
    {console::kKeyUp, Where::kBoth, Up},
    {console::kKeyDown, Where::kBoth, Down},
    {kCtrlP, Where::kBoth, Up},
    {kCtrlN, Where::kBoth, Down},
    {console::kKeyLeft, Where::kBoth, Left},
    {console::kKeyRight, Where::kBoth, Right},
    {console::kKeyPgUp, Where::kBoth, PageUp},
    {console::kKeyPgDn, Where::kBoth, PageDown},
    {console::kKeyHome, Where::kBoth, Home},
    {console::kKeyEnd, Where::kBoth, End},
    {console::kKeyInsert, Where::kBoth, AskNewTagline},
    {console::kKeyDelete, Where::kBoth, AskDelete},
    {console::kKeyEnter, Where::kBoth, Choose},
    {console::kKeyEsc, Where::kList, Abandon},
    {console::kKeyEsc, Where::kFilter, LeaveFilter},
    {'/', Where::kList, AskSearch},
    {';', Where::kList, SearchAgain},
    {console::kKeyTab, Where::kList, AskFile},
    {'|', Where::kList, StartFilter},
};

// Runs the action of key where the session is; false when it has none.
bool Dispatch(Session& s, int key) {
  const Where here = s.filtering ? Where::kFilter : Where::kList;
  for (const KeyAction& k : kKeys) {
    if (k.code == key && (k.where == Where::kBoth || k.where == here)) {
      k.act(s);
      return true;
    }
  }
  return false;
}

// The open prompt as it stands over the top border.
std::u32string PromptText(const Session& s) {
  switch (s.asking) {
    case Ask::kSearch: return console::FormatText(" search for:%s", {s.typed});
    case Ask::kFileName: return console::FormatText(" filename[%s]:%s", {s.directory, s.typed});
    case Ask::kNewTagline: return console::FormatText(" add tagline:%s", {s.typed});
    case Ask::kDeleteThis: return console::FormatText(" delete this tagline? (y/n)", {});
    case Ask::kNothing: break;
  }
  return {};
}

// The whole screen for the session as it stands, an open prompt included.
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
  const std::u32string prompt = PromptText(s);
  text.prompt = prompt;
  text.dim_beyond = s.dim_beyond;
  DrawScreen(s.con, View(s), s.list, text);
  if (s.asking != Ask::kNothing || s.filtering) {
    s.con.ShowCursor();
  } else {
    s.con.HideCursor();
  }
}

}  // namespace

PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline, PreviewText preview,
                       PickerState* final_state, std::int64_t dim_beyond, std::string_view start_on) {
  Session s(con, tagline_file, preview);
  s.dim_beyond = dim_beyond;
  console::ScopedDisplay display(con);
  con.HideCursor();
  s.list = taglines::LoadTaglineList(tagline_file);
  s.state.entry_count = s.list.Count();
  TakeLayout(s);
  for (std::int64_t k = 0; !start_on.empty() && k < s.list.Count(); ++k) {
    if (taglines::TaglineKey(EntryText(s.list, k)) == start_on) {
      Place(s.state, k);
      break;
    }
  }
  for (;;) {
    Draw(s);
    const int key = con.ReadKey();
    // The one place where a new size is taken, whatever state the picker
    // is in: the same entry stays highlighted, the offset keeps within what
    // the new width allows, and the next pass draws the whole screen at
    // that size.
    if (key == console::kKeyResize) {
      TakeLayout(s);
      Clamp(View(s));
      continue;
    }
    s.notice.clear();
    if (LayoutFor(con.Rows(), con.Cols()).too_small) {
      // Nothing on screen to act on: only Esc counts.
      if (key == console::kKeyEsc) s.abandoned = true;
    } else if (s.asking != Ask::kNothing) {
      AnswerPrompt(s, key);
    } else if (!Dispatch(s, key) && s.filtering) {
      TypeIntoFilter(s, key);
    }
    if (final_state != nullptr) *final_state = s.state;
    if (s.abandoned) return PickResult::kAbandoned;
    TakeLayout(s);
    Clamp(View(s));
    if (final_state != nullptr) *final_state = s.state;
    if (s.chosen) {
      s.chosen = false;
      const std::int64_t entry = Highlighted(s);
      if (entry < 0) {
        s.con.Beep();  // an empty filtered list has nothing to take
        continue;
      }
      // The entry as it was listed, whatever the file holds by now.
      tagline = EntryText(s.list, entry);
      display.Close();
      return PickResult::kChosen;
    }
  }
}

}  // namespace zarpo::picker
