// Charsets: the user's 8-bit charset beside UTF-8, line by line, the
// locale's charset, and the conversion of text between them through iconv.
// Uses no other room; every other room may use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarpo::platform {

// ---------------------------------------------------------------------------
// Charsets.
//
// The user's text (tagline files, messages, what is typed) is in one of two
// charsets, told apart line by line: a line that is valid UTF-8 (ASCII
// included) is UTF-8, any other line is in an 8-bit charset, one character
// (and one column) a byte. That is the user's 8-bit charset, named by the
// environment variable ZARPO_CHARSET (an 8-bit charset the system's iconv
// knows, or one of FidoNet's names for one; CP437 when it is unset or
// empty), unless a tagline file names its own. The terminal and the
// standard streams take the locale's charset. Charsets are named as iconv
// names them, case ignored.

inline constexpr std::string_view kUtf8 = "UTF-8";
inline constexpr std::string_view kDefaultCharset = "CP437";

// One conversion from the charset from to the charset to, through iconv,
// open for the converter's lifetime. Not open when iconv knows either
// name not; Convert then gives its text unchanged.
class Converter {
 public:
  Converter(std::string_view to, std::string_view from);
  ~Converter();
  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool IsOpen() const;
  // text in the target charset. A character the target lacks is
  // transliterated (by the locale's tables), failing that one "?"; a byte
  // sequence that is no character of the source is one "?" too (with
  // utf8_input the whole broken UTF-8 sequence). The result is never a byte
  // sequence that is invalid in the target.
  std::string Convert(std::string_view text, bool utf8_input = false) const;

 private:
  void* cd_;
  std::string replacement_;
};

// Whether iconv converts between name and UTF-8 both ways. Only a plain
// name counts: no "//" suffixes, no lists, and at least one ASCII letter or
// digit (iconv would take "+" for the locale's charset).
bool KnownCharset(std::string_view name);

// The iconv name of a charset as FidoNet names it in a CHRS kludge: IBMPC
// is CP437, +7_FIDO CP866, LATIN-1 ISO-8859-1 (case ignored); iconv's
// UTF8 is kUtf8, the one name the rules about UTF-8 compare with; any
// other name is iconv's already.
std::string_view CharsetName(std::string_view name);

// What an iconv name (after CharsetName) stands for: one iconv does not
// know; UTF-8; an 8-bit charset, where every byte alone is one character or
// none; or another (UTF-16, SHIFT_JIS, GB18030: where one byte is not one
// character).
enum class CharsetKind { kUnknown, kUtf8Charset, kEightBit, kOther };
CharsetKind KindOfCharset(std::string_view name);

// Takes ZARPO_CHARSET from the environment; a run does this before
// anything else. A name iconv does not know fails with "zarpo: unknown
// charset in ZARPO_CHARSET: NAME\n", one that is not of an 8-bit charset
// with "zarpo: ZARPO_CHARSET must name an 8-bit charset: NAME\n" (NAME as
// written, Printable).
void TakeUserCharset();
// Makes name (or the charset FidoNet names so) the user's charset (empty:
// the default); fails as above.
void SetUserCharset(std::string_view name);
const std::string& UserCharset();
// The 8-bit charset of the tagline list being shown, which UserCharsetChar
// then answers for: a file's own (taglines::LoadTaglineList), empty for the
// user's.
void SetListCharset(std::string_view name);
// The character a byte stands for in the user's charset, or the list's
// (SetListCharset); U+FFFD for a byte that is no character there by itself.
char32_t UserCharsetChar(unsigned char byte);

// The charset of a line of the user's text: UTF-8 when it is valid UTF-8,
// the user's charset (or eight_bit) otherwise.
std::string_view TextCharset(std::string_view text);
std::string_view TextCharset(std::string_view text, std::string_view eight_bit);

// Whether text in charset (empty: its bytes as they are) is counted and
// wrapped as UTF-8: when that charset is UTF-8 or empty and text is valid
// UTF-8. Other text takes a column a byte.
bool CountsAsUtf8(std::string_view text, std::string_view charset);

// The charset of the locale the environment names for LC_CTYPE (LC_ALL,
// LC_CTYPE, LANG), which the process takes on first use; empty in the C and
// POSIX locale (also when the named locale is not installed), where text
// goes out as its bytes are.
const std::string& LocaleCharset();
// The charset of text that came from the locale (an argument, a line
// typed): the locale's, and in the C and POSIX locale that of its bytes
// (TextCharset).
std::string_view LocaleTextCharset(std::string_view text);

// Whether a text that comes in blocks is valid UTF-8 all through (a
// sequence may be cut between blocks, not at the end), and whether it holds
// any byte beyond ASCII at all.
class Utf8Check {
 public:
  void Feed(std::string_view block);
  // After the last block.
  bool Valid() const { return valid_ && carry_.empty(); }
  bool Ascii() const { return ascii_; }

 private:
  std::string carry_;  // the start of a sequence cut at a block's end
  bool valid_ = true;
  bool ascii_ = true;
};

// text from the charset from in the charset to, as Converter does it; the
// bytes unchanged when they are all ASCII, when both charsets are the same
// (but what is not UTF-8 in a UTF-8 text is mended), when either is empty
// (bytes as they are) or unknown to iconv.
std::string ConvertText(std::string_view text, std::string_view from, std::string_view to);

// The same conversion, opened once for many texts.
class TextConversion {
 public:
  TextConversion(std::string_view from, std::string_view to);
  std::string Convert(std::string_view text) const;

 private:
  std::optional<Converter> converter_;
  bool from_utf8_;
  bool same_;
  bool to_utf8_;
};

}  // namespace zarpo::platform
