// Inside the picker (not part of its interface): the session that the key
// handlers, the drawing and the file changes share.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "picker/picker.h"

namespace zarpo::picker {

// Entry k's text as listed: a NUL inside its line ends it.
inline std::string_view EntryText(const taglines::TaglineList& list, std::int64_t k) {
  const char* e = list.Entry(k);
  return {e, std::strlen(e)};
}

// Columns text takes on a row, counted as the wrap counts them
// (platform::TaglineColumns).
std::int64_t TextColumns(std::string_view text);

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
  std::int64_t dim_beyond = 0;     // entries wider than this are dimmed (0: none)
};

// The state of the list shown: the filter's while filtering.
inline PickerState& View(Session& s) { return s.filtering ? s.filter_state : s.state; }
// The entry highlighted, or -1 in an empty list.
std::int64_t Highlighted(Session& s);
// Puts index on screen: on the bottom row when it lies below the first
// screenful, otherwise on its own row with the top line 0.
void Place(PickerState& st, std::int64_t index);
// The layout of the console's present size in both states.
void TakeLayout(Session& s);
// The whole screen for the session as it stands.
void Draw(Session& s);

// A change the tagline file refused: a beep, and the reason on the top
// border until the next key.
void Refuse(Session& s, std::string reason);

// Prompts over the top border.
void Prompt(Session& s, std::string_view format, std::string& buffer, std::string_view value = {});
std::optional<std::string> AskLine(Session& s, std::string_view prompt);
bool Confirm(Session& s, std::string_view question);

// The file changes: the list read again, another file, a tagline added or
// the highlighted one deleted.
void Reload(Session& s);
void SwitchFile(Session& s);
void Insert(Session& s);
void Delete(Session& s);

}  // namespace zarpo::picker
