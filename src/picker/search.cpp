// Case-insensitive pattern search: a block compare of the first and the last
// pattern byte against 16 window starts at a time, for one text, the whole
// list and the filter.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

#include "picker/picker.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarpo::picker {
namespace {

constexpr bool IsLower(unsigned c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsUpper(unsigned c) { return c >= 'A' && c <= 'Z'; }

// Only the ASCII letters have case; 0x80-0xFF stay as they are.
struct FoldTable {
  unsigned char up[256];
  constexpr FoldTable() : up() {
    for (unsigned c = 0; c < 256; ++c) up[c] = static_cast<unsigned char>(IsLower(c) ? c - 32 : c);
  }
};
constexpr FoldTable kFold;

}  // namespace

void PreparePattern(SearchPattern& sp, const std::string& pattern) {
  // The pattern ends at its first NUL, as the C string it stands for.
  const std::size_t len = std::strlen(pattern.c_str());
  assert(len > 0);
  try {
    sp.text.resize(len);
    sp.text.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    platform::Fail("");  // ends the run without a message
  }
  for (std::size_t i = 0; i < len; ++i) sp.text[i] = kFold.up[static_cast<unsigned char>(pattern[i])];
}

namespace {

// Whole 16-byte blocks of window starts are tried at once against the first
// and the last pattern byte (a letter in either case: OR 0x20 maps exactly
// its two cases to one byte); only where both agree are the bytes between
// compared. On the short patterns people type this takes far fewer steps
// than a skip loop, needs no table and has no limit on the text's length
// or the pattern's. With kToNul the text ends at its
// first NUL as well, found in the same blocks.
template <bool kToNul>
const char* BlockSearch(const SearchPattern& sp, const char* text, std::int64_t n) {
  const auto m = static_cast<std::int64_t>(sp.text.size());
  if (m == 0) return text;
  if (n < m) return nullptr;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = sp.text.data();
  const std::int64_t last = n - m;  // the last place a match can begin
  // A window that runs into a NUL fails here: no pattern holds one.
  const auto middle_matches = [&](std::int64_t i) {
    for (std::int64_t j = 1; j < m - 1; ++j) {
      if (kFold.up[t[i + j]] != p[j]) return false;
    }
    return true;
  };
  std::int64_t i = 0;
#if defined(__SSE2__)
  const auto splat = [](unsigned char c, __m128i& value, __m128i& bit) {
    value = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? c | 0x20 : c));
    bit = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? 0x20 : 0));
  };
  __m128i first, first_bit, final, final_bit;
  splat(p[0], first, first_bit);
  splat(p[m - 1], final, final_bit);
  for (; i + 15 <= last; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(_mm_or_si128(x, first_bit), first), _mm_cmpeq_epi8(_mm_or_si128(y, final_bit), final))));
    unsigned nul = 0;
    if constexpr (kToNul) {
      nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
      if (nul != 0) bits &= (1u << std::countr_zero(nul)) - 1;  // places before the end only
    }
    for (; bits != 0; bits &= bits - 1) {
      const std::int64_t k = i + std::countr_zero(bits);
      if (middle_matches(k)) return text + k;
    }
    if (kToNul && nul != 0) return nullptr;
  }
#endif
  for (; i <= last; ++i) {
    if (kToNul && t[i] == 0) return nullptr;
    if (kFold.up[t[i]] == p[0] && kFold.up[t[i + m - 1]] == p[m - 1] && middle_matches(i)) return text + i;
  }
  return nullptr;
}

}  // namespace

const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n) {
  return BlockSearch<false>(sp, text, n);
}

bool EntryHolds(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t k) {
  const char* e = list.Entry(k);
  // Up to the next entry the text block is the list's own; the entry's
  // string ends at the first NUL among those bytes.
  const std::uint64_t* start = list.start.data();
  const std::uint64_t readable = k + 1 < list.Count() ? start[k + 1] - start[k] : std::strlen(e) + 1;
  return BlockSearch<true>(sp, e, static_cast<std::int64_t>(readable)) != nullptr;
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first) {
  return FindInList(sp, list, first, list.Count());
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first,
                        std::int64_t last) {
  const std::int64_t count = std::min(last, list.Count());
  if (first < 0) first = 0;
  if (first >= count) return -1;
  const auto m = static_cast<std::int64_t>(sp.text.size());
  assert(m > 0);

  // One pass over the list's text from the first entry to the end of the
  // last one's string. A match holds no NUL, so it lies inside one entry's
  // string, or in the unseen bytes after a NUL inside an entry's line; after
  // such a one the search goes on at the next entry.
  const char* const base = list.text.data();
  const std::uint64_t* const start = list.start.data();
  const std::uint64_t end = start[count - 1] + std::strlen(list.Entry(count - 1));
  for (;;) {
    const std::uint64_t from = start[first];
    if (end - from < static_cast<std::uint64_t>(m)) return -1;
    const char* hit = FindPattern(sp, base + from, static_cast<std::int64_t>(end - from));
    if (hit == nullptr) return -1;
    const auto at = static_cast<std::uint64_t>(hit - base);
    const std::int64_t k = std::upper_bound(start + first, start + count, at) - start - 1;
    if (std::memchr(list.Entry(k), '\0', at - start[k]) == nullptr) return k;
    if (k + 1 == count) return -1;
    first = k + 1;
  }
}

}  // namespace zarpo::picker
