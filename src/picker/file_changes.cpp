// Changes of the tagline file from the picker: another file listed, a
// tagline added, the highlighted one deleted; the list read again after
// each.
#include <algorithm>
#include <optional>
#include <string>

#include "picker/session.h"

namespace zarpo::picker {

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

}  // namespace zarpo::picker
