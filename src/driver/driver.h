// The run driver: the command line, the order of the run, the message
// rewriting and the safe replacement of the message file, the tagline's
// lookup and choice shared by every mode (tagline_source.cpp), and the
// commands that collect taglines (--add, --take, --import; collect.cpp).
// Uses: taglines, picker, console, platform; used by main alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "driver/command_line.h"
#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::driver {


// The rewriting, in the order a run calls it: CopyToInsertionPoint, then
// WriteTaglineBlock (never when a tagline line stopped the copy: such a
// message is left as it is), then CopyRest.
//
// The copy is the message's bytes exactly, with the block put in (and under
// /tear the one tear line replaced): CRs wherever they stand, NULs, each
// line's own line end and a Ctrl-Z with all that follows it are kept. Where
// the block goes is read by the text rules: the text ends at the first
// Ctrl-Z, CRs do not count as characters, and a line begins after each LF.
// A line is
//  - a tagline line when it begins "... ";
//  - a tear line when it begins "---" followed by a blank, its line end or
//    the end of the text;
//  - under beforesig a signature separator when it is "-- " and its line
//    end, or "-- " at the end of the text.
// The first of these, before the text ends, decides: a tagline line stops
// everything; the block goes right in front of a tear line or separator;
// with none, at the end of the text (in front of a Ctrl-Z). The block's
// line ends are those of the text's first line end: CR LF when a CR stands
// right before its LF, LF otherwise (and in a text without one).
// A read error on the message fails with "message_name: text\n".

// Where CopyToInsertionPoint stopped.
enum class CopyStop {
  kEnd,          // the end of the text: the block goes there
  kTearLine,     // the first tear line: the block goes in front of it
  kSignature,    // a signature separator before any tear line, under beforesig
  kTaglineLine,  // a tagline line came first: no block at all
};
struct InsertionPoint {
  CopyStop stop = CopyStop::kEnd;
  // The raw offset of the line that stopped the copy, or where the text
  // ends; the bytes before it are in the copy already.
  std::uint64_t at = 0;
  // kTearLine: the raw offset after the tear line and its line end, and
  // that line end as it stands ("\r\n", "\n", or none at the text's end).
  std::uint64_t after_line = 0;
  std::string_view line_end;
  // kEnd: the text's last line has no line end; the block supplies one.
  bool unended_last_line = false;
};

// Finds the insertion point, copies the message's bytes before it to out,
// and sets out's line end to the block's.
InsertionPoint CopyToInsertionPoint(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                                    const std::string& message_name);

// Writes the tagline block: a line end first when at ends an unended last
// line, "~~\n" under timed, "\n" under addblank, then the wrapped tagline;
// nothing at all for a tagline that wraps to no line (blanks alone).
// Every '\n' goes out as out's line end. tagline is the text as the block
// shows it (wrapped here, as WrapTagline with charset).
void WriteTaglineBlock(platform::TextWriter& out, const InsertionPoint& at, const RunOptions& options,
                       std::string_view tagline, std::string_view charset = {});

// The message's charset (taglines::MessageCharsetScan), read from its bytes
// as they stand in the file, without moving in's read position: a CHRS
// kludge counts only in front of the insertion point at. "" for the bytes
// as they are (an unknown kludge name; a message of ASCII only in the C
// locale).
std::string MessageCharset(platform::TextReader& in, const InsertionPoint& at, const std::string& message_name);

// Copies the message's bytes from the insertion point to the end of the
// file as they are. At a tear line with a tearline value, "--- value" and
// the old tear line's own line end take the place of the whole old tear
// line, however long; the value is written as it is but for its control
// characters, which become blanks (platform::BlankControls).
void CopyRest(platform::TextReader& in, platform::TextWriter& out, const InsertionPoint& from, const char* tearline,
              const std::string& message_name);

// The wrapped tagline as it goes into the work file: each segment as
// "\n... segment", broken at the last blank or tab within 76 columns (the
// run of blanks and tabs there dropped), with underscores shown as blanks.
// Where there is none, the line breaks at the last place within them before
// or after a wide character; where there is neither, at the first such
// place after them, or not at all: a word is never split. Blanks before a
// line's first text are no place to break, and blanks and tabs at the
// tagline's end are dropped, so no line ends in a blank or tab but an
// underscore's, and none is "... " alone. Columns are counted as
// platform::TaglineColumns counts them (grapheme clusters of UTF-8 at their
// terminal width, tabs to 8-column stops of the "... " line, one column a
// byte in other text); the line end takes one. The tagline ends at its
// first NUL; one without a line end gets one; one of nothing but blanks
// and tabs gives "" (no line).
std::string WrapTagline(std::string_view tagline);
// The same for a tagline known to be in charset: counted as UTF-8 when that
// is UTF-8, one column a byte otherwise ("": as its bytes tell).
std::string WrapTagline(std::string_view tagline, std::string_view charset);

// The commands that collect taglines into the areatag's tagline file,
// looked up as in a run (RunTaglineFile); argv0 is the program's path.
// Each returns the exit status; failures are thrown as platform::Fatal.
// Every line they print goes through platform::Printable.
//   --add: the tagline is added; one the file holds already gives
//       "already in <file>: <tagline>\n" on the standard error stream, and
//       exit status 0 all the same.
//   --take: the taglines of the message (taglines::SpoolMessageTaglines),
//       each added as by --add, in one change of the file, one line for
//       each on the standard output stream: "added: <tagline>\n" or
//       "already in <file>: <tagline>\n". None there: "no tagline in
//       <FILENAME>\n", exit status 1.
//   --import: the records of a fortune file, or the lines of a file without
//       "%" lines (taglines::SpoolImportTaglines), each added as by --add, in
//       one change of the file (none when nothing is new); one line on the
//       standard output stream: "added N, already in <file>: M\n". None
//       there: "no tagline in <FILE>\n", exit status 1.
// The message and the file to import are read once, as streams: "-" may be
// a pipe. A tagline there over taglines::kTaglineLimit is skipped with
// "<FILE>: line N: a tagline over 1 MiB (skipped)\n" on the standard error
// stream; --import refuses a binary input (taglines::SpoolImportTaglines).
// Every tagline goes into the file in the file's own charset
// (taglines::FileCharset): --add's words come from the locale's
// (platform::LocaleTextCharset), --take's from the message's
// (taglines::MessageCharsetScan), each record of --import from its own
// (platform::TextCharset); --take reports in the locale's charset.
int AddTagline(const AddCommand& command, const char* argv0, std::string_view system_config_dir);
int TakeTaglines(const TakeCommand& command, const char* argv0, std::string_view system_config_dir);
int ImportTaglines(const ImportCommand& command, const char* argv0, std::string_view system_config_dir);

// Where the system-wide ZARPO.INI of the installed program lies.
inline constexpr std::string_view kSystemConfigDir = "/etc/zarpo";

// The tagline file of areatag, looked up (taglines::FindTaglineFile) in the
// places ZARPO.INI is looked for in a run (taglines::ListConfigPlaces):
// beside the program file (argv0), the user's from XDG_CONFIG_HOME or
// HOME, and system_config_dir, which is taken from the program's directory
// when it is relative (test builds only; the installed program's is
// absolute).
std::string RunTaglineFile(const char* argv0, std::string_view system_config_dir, std::string_view areatag);

// The tagline of a run into tagline: in the picker on the terminal (made
// then, and kept in terminal) under "/p", else at random from tagline_file
// (taglines::ChooseRandomTagline), within options.max_columns columns when it is
// set, and, when ZARPO_RECENT asks for it, not among the last draws
// (taglines::RecentDraws, in taglines::RecentStateDir of XDG_STATE_HOME
// and HOME), which this draw then joins. Their trouble is one warning line.
// The columns of options.max_columns are those the tagline takes in charset, the
// one it goes out in (taglines::DrawRules). The picker may switch files;
// tagline_file is then the one it ended on. The line's control characters
// come out as blanks (platform::BlankControls), its line end as it was.
// False when the picker was abandoned.
bool ChooseTagline(const RunOptions& options, std::string& tagline_file,
                   std::optional<console::TerminalConsole>& terminal, std::string& tagline,
                   std::string_view charset);

// The charset of a tagline of the tagline file: UTF-8 when it is valid
// UTF-8, else the file's 8-bit charset (taglines::EightBitCharsetOf).
std::string TaglineCharset(std::string_view tagline, const std::string& tagline_file);

// A chosen tagline (ChooseTagline) of tagline_file from its own charset
// (TaglineCharset) in charset, as platform::ConvertText does it; into
// UTF-8, what the conversion made a control character is a blank as well.
std::string TaglineInCharset(std::string tagline, const std::string& tagline_file, std::string_view charset);

// A warning line (nothing for an empty text) on the standard error
// stream; the run goes on, and one that cannot be written is no failure.
void Warn(std::string_view text);

// Writes all of text to stream and flushes it; a failure is
// "<stream_name>: <error>".
void WriteAll(std::FILE* stream, std::string_view text, std::string_view stream_name);

// The whole run, args being the whole command line, the program name
// first: ParseCommandLine, then what it asked for. Returns the exit status
// of a completed run (0), or of a "--help" or "--version" answered on the
// standard output stream (0). Every failure is thrown as platform::Fatal.
int Run(std::span<const char* const> args, std::string_view system_config_dir = kSystemConfigDir);

// A run on a message: the tagline into command.message, which the
// rewritten copy replaces. Returns 0.
int RunMessage(const RunCommand& command, const char* argv0, std::string_view system_config_dir);

// --print: looks the tagline file up as a run does, chooses the tagline at
// random or, under "/p", in the picker on the terminal, and writes it to the
// standard output as the block would hold it (WrapTagline) without the
// block's leading line end: "... " lines ending in LF. The tagline is
// converted to the locale's charset first (platform::LocaleCharset; in the
// C and POSIX locale its bytes go out as they are). The options that
// shape a message change nothing here. No message file and no work file are
// opened. Esc in the picker fails with an empty text; nothing is written then.
int PrintTagline(const PrintCommand& command, const char* argv0, std::string_view system_config_dir);

}  // namespace zarpo::driver
