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
struct SearchPattern {
  std::vector<unsigned char> text;  // the pattern, letters upper-cased
  std::int16_t skip[256] = {};      // 32767 on both cases of the last byte
  std::int16_t mismatch_shift = 0;
};

// Replaces the whole pattern. pattern must not be empty.
void PreparePattern(SearchPattern& sp, const std::string& pattern);

// The leftmost place in text[0 .. n) where the prepared pattern occurs, or
// nullptr. Requires n + pattern length <= 32767.
const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n);

}  // namespace zarpo::picker
