// Changing a tagline file: when two taglines are the same, a tagline as it
// is stored, and adding and deleting taglines, each change one replacement
// of the whole file.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "taglines/spool.h"

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// Changing a tagline file: adding and deleting taglines.
//
// Two taglines are the same when they are equal after these steps: ASCII
// letters folded to lower case, underscores, tabs and control characters
// (but CR; C1 ones in valid UTF-8, as platform::BlankControls has them)
// taken as blanks, CRs dropped, runs of blanks taken as one blank, and
// blanks at both ends dropped. TaglineKey gives that form.
std::string TaglineKey(std::string_view text);
bool SameTagline(std::string_view a, std::string_view b);

// A tagline as it is stored: its control characters become blanks
// (platform::BlankControls: a tagline is one line, a Ctrl-Z would end the
// file's text, and the others would go into messages and onto terminals),
// blanks and tabs at
// both ends are dropped; a tab inside stays. Empty when nothing is left but
// blanks and underscores.
std::string CleanTagline(std::string_view text);

// Every change is a whole new copy of the file written beside it, synced
// and exchanged with it in one step (platform::Rewrite), so at any instant
// the name holds the old content or the complete new one, and a save by
// another program meanwhile is never overwritten. The copy keeps the file's owner, group, permission bits and extended
// attributes (ACLs among them) where the process may set them; a symbolic
// link is followed and the file it names is replaced. Changes are
// serialised by an exclusive lock on the file. Text after a Ctrl-Z is kept
// as it is, behind the text that changes. A file that does not exist yet
// is created (permissions from the umask); only the directory must exist.
//
// Failures throw platform::Fatal with "name: text\n" (name as given); the
// file is then left as it was and no copy remains.

// A tagline file is one of lines or one of records (records.h): "tagline
// k" of it, from 0, is line k of a file of lines (the charset line counted,
// though it is no tagline) and the k-th record that holds a tagline of a
// file of records (the charset line and records without a tagline not
// counted). The duplicate checks look at the taglines: a line, a record's
// joined text.

// For each of taglines (cleaned, not empty) in turn: added, unless the file
// (with the ones added before it) already holds the same tagline. New ones
// go at the end of the text with the file's line end (that of its last
// line; LF in a file without one): in a file of lines each on a line of its
// own, in a file of records each a record of one line and its "%" line,
// after a "%" line that ends a last record without one. A last line without
// a line end gets one first, but a stray CR after the last line end (no
// line by the text rules) stays, and the first new line follows it. A
// tagline of only "%" is stored after a blank, as it would end a record.
// line is the tagline k that holds the tagline afterwards, new or old.
struct AddResult {
  bool added = false;
  std::int64_t line = 0;
  bool operator==(const AddResult&) const = default;
};
// What follows a change: the run goes on (the picker), or it ends, and
// from the replacement on no signal turns it into a failure.
enum class AfterChange { kRunGoesOn, kRunEnds };
std::vector<AddResult> AddTaglines(const std::string& name, const std::vector<std::string>& taglines,
                                   AfterChange after = AfterChange::kRunGoesOn);

// The same for the taglines of a spool (each cleaned, not empty, followed
// by a LF), in one replacement of the file, or none when nothing is new;
// each(tagline, result), when given, is then called for every one of them
// in order. The
// duplicates are found through a hash map of the new taglines' keys that
// every tagline of the file is looked up in, so the file is read once for up
// to kAddBatchBytes of keys and their entries; more taglines are taken in
// batches of that size, each reading the file and the lines added before it
// once more. Memory stays within that budget, a few read blocks and the
// longest line, at any number of taglines; 32 MiB of it leaves --take and
// --import under 64 MiB in all. (batch_bytes is there for the tests.)
inline constexpr std::size_t kAddBatchBytes = std::size_t{32} << 20;
struct AddCounts {
  std::int64_t added = 0;
  std::int64_t held = 0;  // already in the file, or among the ones before
};
AddCounts AddSpooledTaglines(const std::string& name, const Spool& taglines,
                             const std::function<void(std::string_view, const AddResult&)>& each,
                             AfterChange after = AfterChange::kRunGoesOn, std::size_t batch_bytes = kAddBatchBytes);

// Removes tagline k (from 0) of the file, if it still reads as expected
// (up to a NUL, CRs dropped, as the list shows it): a line with its line
// end, a record with its "%" line. False, with the file untouched, when
// there is no such tagline or it differs. Where a file of records would
// keep no "%" line, a last record without one gets one, so that the
// file's taglines stay what they were.
bool DeleteTagline(const std::string& name, std::int64_t k, std::string_view expected);

// Removes every tagline of the file that the duplicate rule counts the
// same as a text, in one replacement, or none when none is: utf8 is the
// text's form for the taglines that are valid UTF-8, eight_bit its form for
// the others (empty: the text has none). Returns how many went. The file
// is read once, a block and a unit at a time. A file that does not exist
// fails with the system error report.
std::int64_t DeleteSameTaglines(const std::string& name, std::string_view utf8, std::string_view eight_bit,
                                AfterChange after = AfterChange::kRunGoesOn);

// Drops the blank lines (IsBlankTagline; in a file of records, the records
// without text) and every tagline the duplicate rule counts the same as an
// earlier one, in one replacement: the first of each stays, the order
// stays, and so does every other byte. With nothing to drop, the file is
// not rewritten. A batch of taglines, up to batch_bytes of them, is held
// as the 64-bit hash of each one's key and the place of the first unit
// that holds it: a tagline is taken for a duplicate only once its key is
// the same as that unit's (read again). Each batch is settled in one more
// reading of the file up to its end, so memory stays within that budget, a
// read block and the longest line at any size of the file. A file that does not exist fails with the
// system error report.
struct TidyCounts {
  std::int64_t duplicates = 0;
  std::int64_t blanks = 0;
};
TidyCounts TidyTaglines(const std::string& name, AfterChange after = AfterChange::kRunGoesOn,
                        std::size_t batch_bytes = kAddBatchBytes);

}  // namespace zarpo::taglines
