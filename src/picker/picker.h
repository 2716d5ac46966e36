// The interactive picker and the case-insensitive search it uses.
// Uses: console (screen and keys), taglines (the list, the chosen line),
// platform. Used by: the driver.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "taglines/taglines.h"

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

// Brings the state back into range after a key: a cursor row past the first
// or last list row scrolls the list by the rows it went past; the top line
// stays within 0 .. entry count - list rows, the cursor line on an entry
// (0 in an empty list); the offset within 0 .. max offset.
void Clamp(PickerState& state);

// Takes list_rows for a new size of the terminal without moving the
// highlight: the cursor line stays (on an entry), and the top line moves
// only as far as it takes to show it, within the range Clamp keeps.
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

// Writes text over the top border from column 3, its end kept in view when
// it is longer than the row. With place_cursor (a prompt) the hardware
// cursor goes right after it and the rest of the row is blanked for what is
// typed; otherwise (a notice) the border stays around it. The prompts, the
// filter and the notices use it.
void WriteTopBorderText(console::Console& con, std::u32string_view text, bool place_cursor);

enum class PickResult { kChosen, kAbandoned };

// Shows the tagline file named by tagline_file and lets the user choose.
// kChosen: tagline holds the highlighted entry's text exactly as it was
// listed (from the file that tagline_file names by then: Tab replaces it),
// whatever the file holds by the time of the choice; the file is not read
// again. kAbandoned: Esc was pressed; tagline is untouched.
// The display is closed on every way out, exceptions included (failures of
// the tagline files' operations, and console::TerminalUnavailable, pass
// through). preview, when given, fills the preview rows. When final_state
// is given it receives the whole list's state at the last key. With
// dim_beyond, the entries of more columns than that (a run's "/max=N") are
// shown dimmed, and can be chosen all the same.
PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline,
                       PreviewText preview = nullptr, PickerState* final_state = nullptr,
                       std::int64_t dim_beyond = 0);

}  // namespace zarpo::picker
