// Taglines that come in from outside: those a message carries, and those of
// an input to import, spooled so that an input of any size passes in
// bounded memory.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform, records. Used by: the driver and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taglines/spool.h"

namespace zarpo::taglines {

// The taglines of a message, in message order. The text ends at its first
// Ctrl-Z and CRs are dropped. A tagline is a run of consecutive lines that
// begin "... ", each possibly after the same quote prefix: one or more
// quote marks, each blanks, at most five ASCII letters, one or more ">" and
// one blank (" AB> ", "> ", "> > ");
// the text after each "... " is joined with single blanks (none where the
// wrap broke beside a wide character), the inverse of the 75-column wrap,
// and cleaned as CleanTagline does. Runs that hold no
// text, and those over kTaglineLimit (below), are left out.
std::vector<std::string> TaglinesInMessage(std::string_view bytes);

// The longest tagline taken from outside (cleaned): a longer one is left
// out, and skipped(line) names the line (from 1) where it begins. The
// readers hold no more than about this much of one tagline.
inline constexpr std::size_t kTaglineLimit = std::size_t{1} << 20;
using SkippedTagline = std::function<void(std::int64_t line)>;

// The taglines of a message read from fd (name for the reports) to its end,
// as TaglinesInMessage finds them, each followed by a LF. Memory stays
// bounded whatever the message's size: a line is held only while it may
// still be a tagline line, and one whose first kMessageHeadLimit bytes (CRs
// left out) still leave that open (blanks and quote marks all the way) is
// taken for none. Of a tagline little more than kTaglineLimit is held:
// blanks at its ends go as the cleaning drops them, but a line whose text
// begins after more than kMessageHeadLimit blanks may be taken for one over
// the limit. A read error fails with "name: text\n".
inline constexpr std::size_t kMessageHeadLimit = std::size_t{64} << 10;
Spool SpoolMessageTaglines(int fd, const std::string& name, const SkippedTagline& skipped);
// The same, and the message's charset (MessageCharsetScan) into charset.
Spool SpoolMessageTaglinesAndCharset(int fd, const std::string& name, std::string& charset,
                                     const SkippedTagline& skipped);

// The taglines of an input to import, read from fd (name for the reports)
// to its end, each followed by a LF. In fortune format, where records end
// at a line that holds only "%" (a CR before its LF allowed), each record
// is one tagline; in an input without such a line, each line is. A
// record's lines are joined with single blanks; every C0 control byte (tab
// included) and DEL is a blank, blanks at both ends of each line go, and
// the result is cleaned as CleanTagline does, so empty lines and records
// give nothing (RecordJoin, IsRecordEnd). The input is read once: until its
// first "%" line its lines are spooled as taglines and joined as the first
// record besides, and that line puts the record in their place. A line or
// a record over kTaglineLimit is skipped (its first line with text named),
// and no more of it is held than that. An input with a NUL byte in its
// first kBinaryCheckBytes is no text: it fails with "name: a binary file,
// not imported\n" (name through Printable). A read error fails with
// "name: text\n". An input that begins with a charset line (as a tagline
// file may) gives no tagline of it.
inline constexpr std::size_t kBinaryCheckBytes = std::size_t{64} << 10;
Spool SpoolImportTaglines(int fd, const std::string& name, const SkippedTagline& skipped);
// The same, and the name its charset line names (CharsetLineScan) into
// charset_line.
Spool SpoolImportTaglinesAndCharset(int fd, const std::string& name, std::optional<std::string>& charset_line,
                                    const SkippedTagline& skipped);

}  // namespace zarpo::taglines
