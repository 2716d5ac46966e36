// Charsets of tagline files and messages: the charset line a tagline file
// may begin with, and the charset a message names.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.h"
#include "platform/text.h"

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// Charsets of tagline files and messages (see platform's Charsets). An empty
// charset stands for "the bytes as they are": text goes into such a place
// unconverted (platform::ConvertText).

// A tagline file may name its own charset in its first line, as FidoNet's
// kludge does in a message: "\x01CHRS: NAME LEVEL" (CHRS in any case;
// NAME as platform::CharsetName takes it; LEVEL and a CR before the line
// end ignored). That line is no tagline: CountLines, the random
// choice and the list leave it out, and their line numbers count from the
// line after it. The file's lines that are not UTF-8 are in the 8-bit
// charset it names; it may name UTF-8 too, which is then what new taglines
// are stored in.

// With in freshly opened: when the text begins with a charset line, reads
// it and gives the name as written; nothing otherwise.
std::optional<std::string> SkipCharsetLine(platform::TextReader& in);
// The same for a text read as a stream (an input to import): fed its
// blocks from its start, Name gives what SkipCharsetLine would.
class CharsetLineScan {
 public:
  void Feed(std::string_view bytes);
  std::optional<std::string> Name() const;

 private:
  std::string head_;
  bool done_ = false;  // past the first line, or as far as a name can reach
};
// The iconv name of a charset line's name (file is named in the reports):
// UTF-8 or an 8-bit charset; empty for no line. A name iconv does not know
// fails with "<file>: unknown charset in its CHRS line: NAME\n", another
// with "<file>: its CHRS line must name an 8-bit charset or UTF-8: NAME\n".
std::string CharsetOfLine(const std::optional<std::string>& written, const std::string& file);
// The charset of a file's lines that are not UTF-8, from what its charset
// line names (CharsetOfLine): that 8-bit charset, or the user's.
std::string EightBitCharset(std::string_view charset);
// The same for the file name, read from its first line (the user's charset
// when it cannot be opened); fails as CharsetOfLine.
std::string EightBitCharsetOf(const std::string& name);

// The charset a new tagline of the file name is written in: the one its
// charset line names; without one UTF-8 when every line of its text (up to
// a Ctrl-Z) that goes beyond ASCII is valid UTF-8 (so also for an empty
// file, and one that does not exist yet), the user's charset otherwise.
std::string FileCharset(const std::string& name);

// The charset of a message, from its bytes as they are read (CRs and all;
// a Ctrl-Z ends the text):
//  - the first line that begins "\x01CHRS:", in any case (FidoNet's kludge: the name
//    after blanks, then the level, "\x01CHRS: CP866 2") and comes before
//    EndKludges names it (platform::CharsetName); a name iconv does not
//    know gives "" (the bytes as they are);
//  - without one, the locale's charset for a message of ASCII only ("" in
//    the C locale, platform::LocaleCharset), UTF-8 when the text is valid
//    UTF-8, the user's charset otherwise.
class MessageCharsetScan {
 public:
  void Feed(std::string_view bytes);
  // Lines from here on name no charset (they lie past the insertion point).
  void EndKludges();
  // After the last bytes.
  std::string Charset();

 private:
  void TakeKludge();
  platform::Utf8Check utf8_;
  bool text_done_ = false;
  bool kludges_ = true;       // still looking for the kludge
  bool at_line_start_ = true;
  bool in_kludge_ = false;    // in a line that may be the kludge
  std::string head_;          // that line's start
  bool found_kludge_ = false;
  std::string kludge_charset_;
};

}  // namespace zarpo::taglines
