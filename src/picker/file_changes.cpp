// What the picker asks of the tagline files: another file listed, a name
// completed, a tagline added, the highlighted one deleted; the list read
// again after each change.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "picker/file_name_completion.h"
#include "picker/session.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/reading.h"
#include "taglines/tagline_file_edit.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

namespace {

// What a typed "~/" stands for, as in ZARPO.INI; empty (the name taken as
// written) when HOME is unset.
std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

void Reload(Session& s) {
  taglines::ReleaseTaglineList(s.list);
  s.list = taglines::LoadTaglineList(s.file);
  s.state.entry_count = s.list.Count();
  s.longest = -1;
  TakeLayout(s);
}

void Refuse(Session& s, std::string reason) {
  if (!reason.empty() && reason.back() == '\n') reason.pop_back();
  s.con.Beep();
  s.notice = std::move(reason);
}

void AskFileName(Session& s) {
  s.directory = platform::CurrentDirectory();
  s.typed.clear();
  s.asking = Ask::kFileName;
}

void CompleteTypedName(Session& s) {
  const std::string home = Home();
  const std::string name = taglines::UnderHome(s.typed, home);
  FileNameCompletion c = CompleteFileName(name);
  // The completion extends what it was given: a "~/" typed stays.
  s.typed = name == s.typed ? std::move(c.text) : s.typed + c.text.substr(name.size());
  if (!c.unique) s.con.Beep();
}

void SwitchTo(Session& s, const std::string& typed) {
  const std::string name = taglines::UnderHome(typed, Home());
  if (taglines::CountLines(name) == -1) {
    Refuse(s, taglines::ReportSystemError(name));
    return;
  }
  // A charset line that names no charset to read it in is refused as a
  // file that cannot be read is, rather than ending the run.
  try {
    taglines::EightBitCharsetOf(name);
  } catch (const platform::Fatal& failure) {
    Refuse(s, failure.text);
    return;
  }
  s.file = name;
  s.state.top_line = 0;
  s.state.cursor_row = 0;
  Reload(s);
}

void AddTagline(Session& s, const std::string& typed) {
  const std::string cleaned = taglines::CleanTagline(typed);
  if (cleaned.empty()) return;
  // Stored in the file's own charset; what was typed is UTF-8 (in the C
  // locale the bytes typed, of either charset).
  const std::string tagline =
      platform::IsAscii(cleaned)
          ? cleaned
          : platform::ConvertText(cleaned, platform::TextCharset(cleaned), taglines::FileCharset(s.file));
  taglines::AddResult added;
  try {
    added = taglines::AddTaglines(s.file, {tagline}).front();
  } catch (const platform::Fatal& failure) {
    Refuse(s, failure.text);
    return;
  }
  DropFilter(s);
  Reload(s);
  Place(s.state, std::min(added.line - s.list.skipped, s.list.Count() - 1));
  if (!added.added) Refuse(s, platform::Printable("already in " + s.file + ": " + cleaned));
}

void DeleteTagline(Session& s, std::int64_t entry) {
  bool deleted = false;
  try {
    deleted = taglines::DeleteTagline(s.file, entry + s.list.skipped, EntryText(s.list, entry));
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
