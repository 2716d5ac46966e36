// Reading tagline files: counting their lines, and the random choice of a
// tagline under the rules of a draw (its length, the recent draws left out).
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// Tagline file reading and random choice.

// Every read of these files takes one whole line, of any length, with its
// line end when it has one. A tagline file must be a regular file: a
// directory, a device or a FIFO is refused like a file that cannot be
// opened, with "<name>: not a regular file" as its report, before anything
// is read from it (so /dev/zero or a FIFO never hangs a run). The same
// holds for LoadTaglineList below.

// Number of line reads until the end-of-file flag is set (the final read
// that finds nothing counts too), or -1 when the file cannot be opened: the
// number of lines, plus 1 when the text is empty or ends with a line end. A
// read error fails with "name: text\n".
std::int64_t CountLines(const std::string& name);

// The random generator: a 64-bit state, stepped by a constant, each value
// platform::Hash64 of it (SplitMix64, with that hash for its mix).
struct RandomState {
  std::uint64_t value = 1;
};
// From the clock at its finest resolution mixed with the process id, so
// that runs close in time, or at the same time, draw differently.
void SeedRandom(RandomState& state);

// A number in 0 .. n-1 (0 for n = 0), each with the same chance.
std::uint64_t RandomBelow(RandomState& state, std::uint64_t n);

// A tagline as the random choice tells taglines apart: its text (CRs
// dropped, without its line end) by its size, its first eight bytes (fewer
// for a shorter text, in a word of the machine's byte order, so that most
// lines are told apart without hashing them) and its platform::Hash64.
struct TaglineId {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  std::uint64_t head = 0;
  bool operator==(const TaglineId&) const = default;
};
std::uint64_t HeadOf(std::string_view text);
TaglineId IdOf(std::string_view text);

// True when the line (CRs dropped, with or without its line end) would put
// nothing but blanks into the block: before its first NUL it holds no byte
// other than blanks and tabs.
bool IsBlankTagline(std::string_view line);

// What the random choice may draw: never a blank line (IsBlankTagline);
// with max_columns, only lines whose text up to its first NUL, without the
// line end, takes at most that many columns (platform::TaglineColumns, as
// the wrap counts them); and, while any other is left, none whose IdOf is among
// recent. When only lines of recent are left, the one whose entry comes
// first in recent (the oldest) is taken, without a random draw. A line
// whose TaglineKey (taglines/tagline_file_edit.h) is unlike, when unlike is
// not empty, comes after every other: it is drawn only when nothing else
// is left, recent draws included.
struct DrawRules {
  std::uint64_t max_columns = 0;  // 0: any length
  std::span<const TaglineId> recent;
  std::string_view unlike = {};  // a key in TaglineKey form; empty: none
};

// Draws one of the lines the rules leave (the candidates) into tagline, as
// a read of a whole line gives it (CRs dropped, with its line end when it
// has one): every candidate, the last line included with or without its
// line end, with the same chance. The candidates are counted in one read
// of the file, and the c fresh ones (not among the recent draws) give
// fresh line RandomBelow(c) (from 0, in file order), or with none fresh the
// one of the oldest recent draw. Where at least a sixteenth of the first
// 512 lines that are not blank are fresh candidates, the n lines that are
// not blank are counted instead, and line RandomBelow(n) of them is taken
// when it is a fresh candidate; after 32 such lines that are not, the
// candidates are counted as above. Each read of a drawn line reads again
// from the read block that holds it. Nothing is kept after.
// Fails with the system error report when the file cannot be opened, with
// "name: text\n" on a read error, and, with tagline untouched, with "name:
// no tagline in the file\n" when every line is blank (an empty file too),
// and with "name: no tagline of at most N columns\n" when lines that are
// not blank are there but none is short enough.
// The columns of max_columns are those of the line as it goes out:
// converted from its charset (UTF-8, or the file's 8-bit one) to charset,
// and counted as the wrap counts text in that charset
// (platform::CountsAsUtf8); with charset empty, the bytes as they are.
// The name of the file's charset line is checked (CharsetOfLine) only
// when a line that is not UTF-8 is counted so, or is drawn.
// In a file of records (taglines/records.h) the same holds with a record
// for a line: the candidates are its records with text, each its tagline
// (RecordTagline of its lines, with a line end after it), the rules judge
// that tagline, and a file of no record with text has no tagline in it.
// Its records are drawn in the one read that counts them: the k-th fresh
// one takes the place of the one drawn before when RandomBelow(k) is 0.
// Returns the charset the drawn tagline is in (TaglineCharset, from the
// file's charset line).
std::string ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline,
                                const DrawRules& rules = {}, std::string_view charset = {});

// The charset a tagline of a file is in: UTF-8 when it is valid UTF-8, else
// eight_bit(), the file's 8-bit one (EightBitCharset of its charset line).
std::string TaglineCharset(std::string_view tagline, const std::function<std::string()>& eight_bit);

// The draw's rules of blanks and columns (those of ChooseRandomTagline with
// max_columns, 0 for any length, and charset) for a reader that goes
// through a file's taglines one by one; eight_bit gives the file's 8-bit
// charset, and is asked for only when a line needs it.
class Candidates;
class ColumnRule {
 public:
  ColumnRule(std::uint64_t max_columns, std::string_view charset, std::function<std::string()> eight_bit);
  ~ColumnRule();
  ColumnRule(const ColumnRule&) = delete;
  ColumnRule& operator=(const ColumnRule&) = delete;
  // Whether the draw may take text (a tagline, without its line end).
  bool Admits(std::string_view text);

 private:
  DrawRules rules_;
  std::unique_ptr<Candidates> candidates_;
};

}  // namespace zarpo::taglines
