// The run driver: the dispatch of a command line and the run on a message
// (run.cpp), the rewriting of the message (rewrite.cpp), the tagline's
// lookup and choice every mode shares (tagline_source.cpp), and the
// commands that change the tagline file (collect.cpp). Used by main alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "driver/command_line.h"
#include "platform/charset.h"
#include "platform/text.h"
#include "taglines/config.h"

namespace zarpo::driver {

// The rewriting, in the order a run calls it: CopyToInsertionPoint, then
// WriteTaglineBlock (unless a tagline line stopped the copy: that message
// is left as it is), then CopyRest. The copy is the message's bytes
// exactly, with the block put in; where the block goes is read by the text
// rules (the text ends at the first Ctrl-Z, CRs are no characters), as the
// manual describes. A read error fails with "message_name: text\n".

// Where CopyToInsertionPoint stopped.
enum class CopyStop {
  kEnd,          // the end of the text: the block goes there
  kTearLine,     // the first tear line: the block goes in front of it
  kSignature,    // a signature separator before any tear line, under beforesig
  kTaglineLine,  // a tagline line came first: no block at all
};
struct InsertionPoint {
  CopyStop stop = CopyStop::kEnd;
  // The raw offset where the block goes (or of the tagline line); the bytes
  // before it are in the copy already.
  std::uint64_t at = 0;
  // kTearLine: the raw offset after the tear line and its line end, and
  // that line end as it stands ("\r\n", "\n", or none at the text's end).
  std::uint64_t after_line = 0;
  std::string_view line_end;
  // kEnd: the text's last line has no line end; the block supplies one.
  bool unended_last_line = false;
  // Under again, when a run of tagline lines stands directly in front of
  // at (the old block): true, old_lines is where its first tagline line
  // begins, and block where the block begins with what a block writes
  // before its tagline when that stands there (OldBlockStart in
  // rewrite.cpp says which lines). The bytes [block, at) are not copied.
  bool replaces = false;
  std::uint64_t old_lines = 0;
  std::uint64_t block = 0;
};

// Copies the message's bytes before the insertion point (before the old
// block, under again) to out, and sets out's line end to the message's (CR
// LF when its first line ends so). Under again a run of tagline lines
// stops the copy (kTaglineLine) only when anything but the insertion point
// follows it.
InsertionPoint CopyToInsertionPoint(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                                    const std::string& message_name);

// Writes the block: a line end first after an unended last line, "~~" under
// timed, an empty line under addblank, then the tagline wrapped
// (WrapTagline with charset); nothing at all for a tagline of blanks.
void WriteTaglineBlock(platform::TextWriter& out, const InsertionPoint& at, const RunOptions& options,
                       std::string_view tagline, std::string_view charset = {});

// The old block's tagline (at.replaces), its lines joined back as a
// message's taglines are read (taglines::TaglinesInMessage); "" when it
// holds none, or when the block takes more than four times
// taglines::kTaglineLimit bytes.
std::string OldTagline(platform::TextReader& in, const InsertionPoint& at, const std::string& message_name);

// The message's charset (taglines::MessageCharsetScan; a CHRS kludge counts
// only in front of at), without moving in's read position; "" for its
// bytes as they are.
std::string MessageCharset(platform::TextReader& in, const InsertionPoint& at, const std::string& message_name);

// Copies the rest of the message as it is. With tearline at a tear line,
// "--- " and tearline (control characters as blanks) take the old tear
// line's place, its line end kept.
void CopyRest(platform::TextReader& in, platform::TextWriter& out, const InsertionPoint& from, const char* tearline,
              const std::string& message_name);

// The tagline as the block holds it: "\n... segment" for each line, wrapped
// at platform::kWrapColumns (columns as platform::TaglineColumns counts
// them) at a blank, else beside a wide character, never inside a word;
// underscores shown as blanks. The tagline ends at its first NUL; one of
// blanks alone gives "".
std::string WrapTagline(std::string_view tagline);
// The same for a tagline known to be in charset: counted as UTF-8 only when
// that is UTF-8 ("": as its bytes tell).
std::string WrapTagline(std::string_view tagline, std::string_view charset);

// --add, --take and --import: the taglines into the areatag's tagline file
// (RunTaglineFile), in the file's charset, each line they print through
// platform::Printable, as the manual describes. Each returns the exit
// status; failures are thrown as platform::Fatal.
int AddTagline(const AddCommand& command, const char* argv0, std::string_view system_config_dir);
int TakeTaglines(const TakeCommand& command, const char* argv0, std::string_view system_config_dir);
int ImportTaglines(const ImportCommand& command, const char* argv0, std::string_view system_config_dir);
// --delete and --tidy: taglines out of the areatag's tagline file, in one
// change; "deleted N from <file>" and "removed N duplicates and M blank
// lines from <file>" on standard output. --delete fails with "no tagline in
// <file> is "TEXT"" when none is the same as its text (typed in the
// locale's charset, compared in each tagline's own).
int DeleteTaglines(const DeleteCommand& command, const char* argv0, std::string_view system_config_dir);
int TidyTaglines(const TidyCommand& command, const char* argv0, std::string_view system_config_dir);

// --list: the taglines of the areatag's file (blank ones left out) in file
// order, one a line on standard output as TaglineOutput writes them in the
// locale's charset; with max_columns only those the draw could take, with
// text only those that hold it by the picker's search (text and tagline
// both in UTF-8, the text from TypedCharset).
// Returns 0, or fails with "no tagline holds "TEXT" in <file>", or
// "<file>: no tagline in the file" without text, when none is listed.
int ListTaglines(const ListCommand& command, const char* argv0, std::string_view system_config_dir);

// --areas: the ZARPO.INI in use on the first line, then each entry, "key",
// a tab and the file's absolute name, and " (missing)" or " (not a regular
// file)" where it is so; a lone last key as "key (no file)". Names go
// through platform::Printable when standard output is a terminal. Returns 0.
int ListAreas(const char* argv0, std::string_view system_config_dir);

// Where the system-wide ZARPO.INI of the installed program lies.
inline constexpr std::string_view kSystemConfigDir = "/etc/zarpo";

// The places of the run's ZARPO.INI (taglines::ListConfigPlaces). A
// relative system_config_dir is taken from the program's directory (test
// builds only).
taglines::ConfigPlaces ConfigPlacesOfRun(const char* argv0, std::string_view system_config_dir);

// The tagline file of areatag, from the first ZARPO.INI of the run's places
// (ConfigPlacesOfRun).
std::string RunTaglineFile(const char* argv0, std::string_view system_config_dir, std::string_view areatag);

// The run's tagline: picked on the terminal (made then, kept in terminal)
// under "/p", else drawn at random from tagline_file within
// options.max_columns columns as charset counts them, and not among the
// last draws when ZARPO_RECENT asks for that. Control characters come out
// as blanks. The picker may switch files: tagline_file is then the one it
// ended on. False when the picker was abandoned. tagline_charset gets the
// charset the tagline is in (taglines::TaglineCharset). With unlike (a
// taglines::TaglineKey), the draw takes a tagline of that key only when the
// file has no other, and the picker opens on the first entry of that key.
bool ChooseTagline(const RunOptions& options, std::string& tagline_file,
                   std::optional<console::TerminalConsole>& terminal, std::string& tagline,
                   std::string_view charset, std::string& tagline_charset, std::string_view unlike = {});

// Taglines of one file as they go out into charset: control characters as
// blanks (a NUL ends the text, a line end stays), converted from their own
// charset (UTF-8 when valid UTF-8, else the file's 8-bit one, which
// eight_bit gives when first needed), and control characters the
// conversion made as blanks as well. Each conversion is opened once.
class TaglineOutput {
 public:
  TaglineOutput(std::string_view charset, std::function<std::string()> eight_bit);
  std::string Convert(std::string tagline);

 private:
  std::string charset_;
  std::function<std::string()> eight_bit_;
  std::optional<platform::TextConversion> from_utf8_;
  std::optional<platform::TextConversion> from_eight_bit_;
};

// A chosen tagline, in its own charset tagline_charset, converted into
// charset (TaglineOutput).
std::string TaglineInCharset(std::string tagline, std::string_view tagline_charset, std::string_view charset);

// The charset of text typed for a tagline file (an argument): the
// locale's. In the C locale a file's 8-bit lines go out as their bytes are
// (--list, --print), so text there that is not UTF-8 is taken in the file's
// 8-bit charset, which eight_bit gives, and a line shown can be given back
// as it is.
std::string TypedCharset(std::string_view text, const std::function<std::string()>& eight_bit);

// A warning line on the standard error stream (nothing for ""); one that
// cannot be written is no failure.
void Warn(std::string_view text);

// Writes all of text to stream and flushes it; fails with
// "<stream_name>: <error>".
void WriteAll(std::FILE* stream, std::string_view text, std::string_view stream_name);

// The whole run (args: the command line, the program name first): parses
// it and does what it asks. Returns the exit status; failures are thrown as
// platform::Fatal.
int Run(std::span<const char* const> args, std::string_view system_config_dir = kSystemConfigDir);

// A run on a message: the tagline into command.message, which the
// rewritten copy replaces in one step. Returns 0.
int RunMessage(const RunCommand& command, const char* argv0, std::string_view system_config_dir);

// --print: the run's tagline on standard output, in the locale's charset,
// as the block's lines would hold it (without the leading line end). No
// message file is opened.
int PrintTagline(const PrintCommand& command, const char* argv0, std::string_view system_config_dir);

}  // namespace zarpo::driver
