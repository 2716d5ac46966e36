// The interactive picker and the case-insensitive search it uses.
// Uses: console (screen and keys), taglines (the list, the chosen line),
// platform. Used by: the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "taglines/taglines.h"

namespace zarpo::picker {

// ---------------------------------------------------------------------------
// Case-insensitive pattern search (tuned Boyer-Moore-Horspool).
//
// Only the 26 ASCII letters fold; every other byte, 0x80-0xFF included,
// matches only itself.
//
// skip[c] is the shift for a window whose last byte is c: the distance of
// c's rightmost place among the first m-1 pattern bytes to the last one (for
// a letter in either case), m for a byte that is not there, and the sentinel
// 32767 on both cases of the last pattern byte. mismatch_shift is the
// distance from the last byte back to its previous occurrence in the
// pattern (m when there is none), taken after the rest of a window failed.
struct SearchPattern {
  std::vector<unsigned char> text;  // the pattern, letters upper-cased
  std::int16_t m = 0;               // its length
  std::int16_t skip[256] = {};
  std::int16_t mismatch_shift = 0;
};

// Replaces the whole pattern; it ends at its first NUL and must not be
// empty. Fails with an empty Fatal text when memory runs out.
void PreparePattern(SearchPattern& sp, const std::string& pattern);

// The leftmost place in text[0 .. n) where the prepared pattern occurs, or
// nullptr. Only those n bytes are read. Requires n + pattern length <= 32767
// (asserted in debug builds).
const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n);

// The first entry at index first or later (first < 0 counts as 0) whose
// string holds the prepared pattern, or -1 when none does: the same answer
// as FindPattern on each entry's string in turn, found in one pass over the
// list's text from that entry on. Requires a pattern of at most 16383
// characters (asserted in debug builds).
std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first);
// The same among the entries before last only.
std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first,
                        std::int64_t last);

// ---------------------------------------------------------------------------
// The picker: the whole tagline file in a box of 23 rows, one highlighted.
//
// Screen: row 0 the top border with the tagline file name from column 5;
// rows 1-23 the list rows (a border, three blanks, the entry from the
// horizontal offset on in columns 4-77, a border in column 78; the cursor
// row in reverse); row 24 the bottom border with " Line: %d Offset: %d "
// from column 5. Column 79 is never drawn.
//
// Keys: Up/Down move one row, PgUp/PgDn 21 rows, Left/Right shift the
// entries 5 characters, "/" asks " search for:" and finds the next entry
// below the cursor that holds the text (ASCII letters in either case), ";"
// searches again, Tab asks " filename[<current directory>]:" and lists the
// file typed instead, Enter chooses the highlighted line, Esc abandons.
// Every other key only redraws.

inline constexpr int kListRows = 23;
inline constexpr std::int64_t kPageStep = 21;
inline constexpr std::int64_t kOffsetStep = 5;
inline constexpr std::int64_t kMaxOffset = 150;
inline constexpr int kVisibleColumns = 74;

struct PickerState {
  std::int64_t top_line = 0;     // entry shown on list row 0
  std::int64_t cursor_row = 0;   // 0-22 after every key
  std::int64_t offset = 0;       // 0-150 after every key, in steps of 5
  std::int64_t entry_count = 0;
  std::string search_text;       // the text of the last search; "" for none

  std::int64_t CursorLine() const { return top_line + cursor_row; }
};

// Brings the state back into range after a key: a cursor row past the first
// or last list row scrolls the list by the rows it went past; the top line
// stays within 0 .. entry count - 24; the offset within 0 .. 150. The cursor
// row is not bounded by the entry count, so in a short list it can rest
// below the last entry.
void Clamp(PickerState& state);

// Draws the whole screen for state. Only the 23 rows on screen are
// formatted, whatever the list's size. Rows without an entry show borders
// and blanks. An entry shows its characters (see console::DisplayCharacters)
// from the offset on, as far as they fit in 74 columns.
void DrawScreen(console::Console& con, const PickerState& state, const taglines::TaglineList& list,
                std::string_view file_name);

// How the picker reaches tagline files; the default is the taglines
// library's own operations.
struct TaglineFiles {
  std::function<taglines::TaglineList(const std::string&)> load = taglines::LoadTaglineList;
  std::function<void(taglines::TaglineList&)> release = taglines::ReleaseTaglineList;
  std::function<std::int64_t(const std::string&)> count = taglines::CountLines;
  std::function<void(const std::string&, std::int64_t, std::string&)> read = taglines::ReadTagline;
};

enum class PickResult { kChosen, kAbandoned };

// Shows the tagline file named by tagline_file and lets the user choose.
// kChosen: tagline holds piece (cursor line + 1) of the file that
// tagline_file names by then (Tab replaces it), read afresh from the file.
// kAbandoned: Esc was pressed; tagline is untouched. The display is closed
// on every way out, exceptions included (failures of the tagline files'
// operations, and console::TerminalUnavailable, pass through). When
// final_state is given it receives the state at the last key.
PickResult PickTagline(console::Console& con, std::string& tagline_file, std::string& tagline,
                       const TaglineFiles& files = {}, PickerState* final_state = nullptr);

}  // namespace zarpo::picker
