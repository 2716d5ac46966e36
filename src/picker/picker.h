// The interactive picker and the case-insensitive search it uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarpo::picker {

// ---------------------------------------------------------------------------
// Case-insensitive pattern search (tuned Boyer-Moore-Horspool).
//
// Only the 26 ASCII letters fold; every other byte, 0x80-0xFF included,
// matches only itself.
//
// skip[c] is the shift for a window whose last byte is c: the distance of
// c's rightmost place among the first m-1 pattern bytes to the last one (for
// a letter in either case), m for a byte that is not there, and the sentinel
// 32767 on both cases of the last pattern byte. mismatch_shift is the
// distance from the last byte back to its previous occurrence in the
// pattern (m when there is none), taken after the rest of a window failed.
struct SearchPattern {
  std::vector<unsigned char> text;  // the pattern, letters upper-cased
  std::int16_t m = 0;               // its length
  std::int16_t skip[256] = {};
  std::int16_t mismatch_shift = 0;
};

// Replaces the whole pattern; it ends at its first NUL and must not be
// empty. Fails with an empty Fatal text when memory runs out.
void PreparePattern(SearchPattern& sp, const std::string& pattern);

// The leftmost place in text[0 .. n) where the prepared pattern occurs, or
// nullptr. Only those n bytes are read. Requires n + pattern length <= 32767
// (asserted in debug builds).
const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n);

}  // namespace zarpo::picker
