// Unicode from libutf8proc (no tables of our own): grapheme clusters, their
// widths and case folding, and the one way a tagline's text is counted in
// columns on a "... " line.
// Uses no other room; every other room may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarpo::platform {

// ---------------------------------------------------------------------------
// Unicode: grapheme clusters, their widths and case folding, all from
// libutf8proc (no tables of our own). The entry points take code points, or
// UTF-8 where the text is UTF-8, so that text decoded from any charset can
// use them.

// The end of the grapheme cluster that begins at chars[at] (at <
// chars.size()): a character with its combining marks, an emoji with its
// variation selector, modifiers and zero-width-joined parts, a flag's pair
// of regional indicators, a Hangul syllable's jamo.
std::size_t ClusterEnd(std::u32string_view chars, std::size_t at);

// Columns a cluster takes on a terminal: the widest of its characters (2
// for East Asian wide ones and for emoji), 2 for a flag and for a character
// that a variation selector 16 turns into an emoji. 0 for a cluster of
// zero-width characters only (a combining mark with no base, a joiner), which
// shows nothing. A control character counts 1: it is shown as a glyph.
int ClusterWidth(std::u32string_view cluster);

// Case folding of one character (full folding: "ß" gives "ss"),
// appended to out; a character without case is appended as it is.
void AppendFolded(char32_t c, std::u32string& out);

// Whether c folds to something other than itself.
bool HasCase(char32_t c);

// ---------------------------------------------------------------------------
// Columns of a tagline's text on a "... " line, the one way the wrap, the
// picker and the length limit count them.
//
// Text that is valid UTF-8 is counted in clusters (ClusterWidth), any other
// text one column a byte. A tab advances to the next multiple of 8 columns
// counted from the start of the "... " line, whose text begins at column 4;
// a tab and a blank are the places to break a line at; a line end counts
// one column.

// The lead of every line of a tagline block, and the columns a line may
// take, its line end counted: the wrap and the reading of a block back
// (--take) share them.
inline constexpr std::string_view kTaglineLead = "... ";
inline constexpr std::size_t kWrapColumns = 75;

// The column a tab at column col of the text moves to.
std::size_t TabStop(std::size_t col);

// One cluster of text, starting at byte at, standing at column col.
struct TextStep {
  std::size_t end = 0;      // the byte after it
  std::size_t columns = 0;  // columns it takes there
  bool blank = false;       // a blank or a tab: a place to break at
  bool wide = false;        // 2 columns: a line may break before or after it
};
TextStep StepText(std::string_view text, bool utf8, std::size_t at, std::size_t col);

// The columns text takes from the start of a "... " line's text up to byte
// upto (all of it when upto is past its end; underscores, which show as
// blanks, count one each like any character). The whole text decides
// whether it is read as UTF-8. ASCII without a tab, the common case, takes
// a column a byte and is told at eight bytes a step.
std::size_t TaglineColumns(std::string_view text, std::size_t upto = std::string_view::npos);

}  // namespace zarpo::platform
