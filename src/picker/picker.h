// The interactive picker and the case-insensitive search and filter it uses.
// Built on the console and the tagline list; the driver opens it for /p.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

// ---------------------------------------------------------------------------
// Case-insensitive search. The 26 ASCII letters match in either case and
// every other byte only itself; a UTF-8 pattern with a letter beyond ASCII
// also matches by Unicode case folding in the characters a line shows as
// (console::DisplayCharacters), so "привет" finds "Привет" in UTF-8 and in
// 8-bit lines alike.
struct SearchPattern {
  std::vector<unsigned char> text;  // the pattern, letters upper-cased
  std::u32string folded;            // the pattern case-folded; empty: bytes only
  bool folded_needs_high = false;   // folded holds a character beyond ASCII
};

// Replaces the whole pattern; it ends at its first NUL and must not be
// empty. Fails with an empty Fatal text when memory runs out.
void PreparePattern(SearchPattern& sp, const std::string& pattern);

// The leftmost place in text[0 .. n) where the prepared pattern occurs, or
// nullptr. Only those n bytes are read; texts and patterns of any length.
const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n);

// Every place in text where the prepared pattern occurs, leftmost first and
// none overlapping another (for the highlighting): a line decoded once.
struct Match {
  std::size_t at, length;  // bytes
};
std::vector<Match> FindAll(const SearchPattern& sp, std::string_view text);

// Whether entry k's string holds the prepared pattern.
bool EntryHolds(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t k);

// The first entry at index first or later (first < 0 counts as 0) that
// holds the prepared pattern, or -1.
std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first);

// ---------------------------------------------------------------------------
// What a filter has found so far: the matches of each length of the text it
// was typed through, so that a character typed searches only the matches
// before it and Backspace costs nothing.
class Filter {
 public:
  // The text is empty, which every entry matches.
  void Reset(const taglines::TaglineList& list);
  // The text becomes text; a text that extends the current one searches
  // within its matches only.
  void SetText(const taglines::TaglineList& list, std::string text);
  const std::string& Text() const { return text_; }
  const std::vector<std::int64_t>& Matches() const { return levels_.back().matches; }
  // The pattern of the text (nullptr while it is empty).
  const SearchPattern* Pattern() const { return text_.empty() ? nullptr : &pattern_; }

 private:
  struct Level {
    std::size_t length;  // of the text these are the matches of
    std::vector<std::int64_t> matches;
    bool folded = false;  // its text folded beyond ASCII
  };
  std::string text_;
  SearchPattern pattern_;
  std::vector<Level> levels_;
};

// ---------------------------------------------------------------------------
// The picker: the tagline file in a box that fills the terminal, one entry
// highlighted, a preview below from 30 rows on. What each key does is the
// manual page's PICKER section; below 20 x 5 a line says the terminal is
// too small and only Esc counts.

inline constexpr std::int64_t kOffsetStep = 5;
inline constexpr std::int64_t kMaxOffset = 150;  // at least; more for longer entries

// Where things are on a terminal of rows x cols.
struct Layout {
  int rows = 25, cols = 80;
  bool too_small = false;  // below 20 x 5
  int list_rows = 23;      // rows - 2, less the preview
  int visible = 75;        // columns of an entry shown: cols - 5
  int right = 79;          // the right border's column: cols - 1
  int preview_rows = 0;    // 6 with 30 rows or more, after a rule
  int bottom = 24;         // the bottom border's row
};
Layout LayoutFor(int rows, int cols);

struct PickerState {
  std::int64_t top_line = 0;     // entry shown on list row 0
  std::int64_t cursor_row = 0;   // 0 .. list rows - 1 after every key
  std::int64_t offset = 0;       // 0 .. max offset after every key, in steps of 5
  std::int64_t entry_count = 0;  // of the list shown (the matches, while filtering)
  std::string search_text;       // the text of the last search; "" for none
  std::int64_t list_rows = 23;   // of the current layout
  std::int64_t max_offset = kMaxOffset;

  std::int64_t CursorLine() const { return top_line + cursor_row; }
  std::int64_t PageStep() const { return list_rows > 3 ? list_rows - 2 : 1; }
};

// Brings the state back into range after a key: a cursor row past either
// end of the list rows scrolls the list by as many rows, the cursor stays on
// an entry and the offset within 0 .. max offset.
void Clamp(PickerState& state);

// Takes list_rows for a new terminal size; the highlighted entry stays, and
// the view scrolls only as far as it takes to show it.
void Reframe(PickerState& state, std::int64_t list_rows);

// How the tagline will stand in the message: "\n... " and a line, for each
// line it is wrapped into (the run driver's wrapping).
using PreviewText = std::string (*)(std::string_view tagline);

// What a screen shows besides the state and the list.
struct ScreenText {
  std::string_view file_name;
  // While filtering: the entries listed, and the filter text.
  const std::vector<std::int64_t>* filtered = nullptr;
  std::string_view filter_text;
  // Highlighted where it occurs in the rows shown; nullptr for nothing.
  const SearchPattern* highlight = nullptr;
  // Over the top border from column 3 instead of the name (a reason).
  std::string_view notice;
  // A prompt being answered: over the top border from column 3 with the
  // hardware cursor after it, instead of the filter or a notice.
  std::u32string_view prompt;
  PreviewText preview = nullptr;
  // Entries of more columns than this (TextColumns) are dimmed; 0: none.
  std::int64_t dim_beyond = 0;
};

// Draws every cell of the screen for state at the console's size; only the
// rows on screen are formatted, whatever the list's size.
void DrawScreen(console::Console& con, const PickerState& state, const taglines::TaglineList& list,
                const ScreenText& text);

enum class PickResult { kChosen, kAbandoned };

// Lists the tagline file and lets the user choose. kChosen puts the
// highlighted entry in tagline exactly as it was listed, and tagline_file
// names the file it came from (Tab may have switched it); kAbandoned (Esc)
// leaves tagline alone. The display is closed on every way out, exceptions
// included. preview fills the preview rows; final_state, when given, gets
// the whole list's state at the last key; entries wider than dim_beyond
// columns (a run's /max) are dimmed but can be chosen. With start_on (a
// taglines::TaglineKey), the highlight starts on the first entry of that
// key, when there is one.
PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline,
                       PreviewText preview = nullptr, PickerState* final_state = nullptr,
                       std::int64_t dim_beyond = 0, std::string_view start_on = {});

}  // namespace zarpo::picker
