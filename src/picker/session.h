// Inside the picker (not part of its interface): the session that the key
// handlers, the drawing and the file changes share.
//
// One loop reads every key (PickTagline). A prompt is a state of that loop,
// not a loop of its own: while one is open, keys go to it, and a resize is
// handled in the same one place as while browsing.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "picker/picker.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

// Entry k's text as listed: a NUL inside its line ends it.
inline std::string_view EntryText(const taglines::TaglineList& list, std::int64_t k) {
  const char* e = list.Entry(k);
  return {e, std::strlen(e)};
}

// Columns text takes on a row up to byte upto (the whole text when upto is
// past its end), counted as the wrap counts them (platform::TaglineColumns).
std::int64_t TextColumns(std::string_view text, std::size_t upto = std::string_view::npos);

// What the top border asks while a prompt is open.
enum class Ask {
  kNothing,
  kSearch,      // " search for:"
  kFileName,    // " filename[<directory>]:"
  kNewTagline,  // " add tagline:"
  kDeleteThis,  // " delete this tagline? (y/n)"
};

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
  bool chosen = false;             // Enter: the highlighted entry is taken
  std::string notice;              // over the top border until the next key
  std::int64_t longest = -1;       // columns of the longest entry, once asked for
  bool filtering = false;
  Filter filter;
  PickerState filter_state;        // the filter's list of matches
  std::int64_t anchor = 0;         // the entry highlighted when the filter began
  std::int64_t dim_beyond = 0;     // entries wider than this are dimmed (0: none)
  Ask asking = Ask::kNothing;
  std::string typed;               // at the open prompt
  std::string directory;           // that the file prompt shows
  std::int64_t deleting = -1;      // the entry that Delete asks about
};

// The state of the list shown: the filter's while filtering.
inline PickerState& View(Session& s) { return s.filtering ? s.filter_state : s.state; }
// The entry highlighted, or -1 in an empty list.
std::int64_t Highlighted(Session& s);
// Puts index on screen: on the bottom row when it lies below the first
// screenful, otherwise on its own row with the top line 0.
void Place(PickerState& st, std::int64_t index);
// The layout of the console's present size in both states; at a new size
// each keeps its highlighted entry (Reframe).
void TakeLayout(Session& s);
// Leaves the filter for the whole list, keeping the offset.
void DropFilter(Session& s);

// A change the tagline file refused: a beep, and the reason on the top
// border until the next key.
void Refuse(Session& s, std::string reason);

// What the session asks of the tagline files (through taglines/); the key
// handlers come here for every file they need.
//
// The list read again from the file after a change.
void Reload(Session& s);
// Opens the file prompt, which shows the current directory.
void AskFileName(Session& s);
// Tab at the file prompt: what is typed, completed as a shell does; a beep
// where that is ambiguous or nothing matches.
void CompleteTypedName(Session& s);
// Lists the file typed names instead (a leading "~/" under HOME), the
// cursor on its first entry; one that cannot be read is refused with the
// reason.
void SwitchTo(Session& s, const std::string& typed);
// Adds typed to the file; the list is read again with the cursor on it
// (also when the file held it already, which is refused with the reason).
// A filter is left.
void AddTagline(Session& s, const std::string& typed);
// Deletes entry from the file when the file still holds it as listed; the
// list is read again with the cursor on the entry that followed (in a
// filter, the next match).
void DeleteTagline(Session& s, std::int64_t entry);

}  // namespace zarpo::picker
