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
  sp.folded.clear();
  sp.folded_needs_high = false;
  const std::string_view bytes(pattern.data(), len);
  if (!platform::IsValidUtf8(bytes)) return;
  const std::u32string chars = console::DisplayCharacters(bytes);
  if (std::none_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x80 && platform::HasCase(c); })) return;
  for (const char32_t c : chars) platform::AppendFolded(c, sp.folded);
  sp.folded_needs_high = std::any_of(sp.folded.begin(), sp.folded.end(), [](char32_t c) { return c >= 0x80; });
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

namespace {

// Whether text[0 .. n) holds a byte beyond ASCII before its first NUL, in
// 16-byte blocks as the search reads them.
bool HasHighByte(const char* text, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    auto high = static_cast<unsigned>(_mm_movemask_epi8(x));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
    if (nul != 0) return (high & ((1u << std::countr_zero(nul)) - 1)) != 0;
    if (high != 0) return true;
  }
#endif
  for (; i < n && text[i] != '\0'; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) != 0) return true;
  }
  return false;
}

// The slow path: the places where the folded pattern occurs in the folded
// characters of text[0 .. n), leftmost first and none overlapping, as the
// bytes they span; only the first unless all.
std::vector<Match> FoldedSearch(const SearchPattern& sp, const char* text, std::size_t n, bool all) {
  if (sp.folded_needs_high && !HasHighByte(text, n)) return {};
  // Per thread: the filter searches from several at once.
  thread_local std::u32string chars;
  thread_local std::vector<std::size_t> starts;
  thread_local std::u32string folded;
  thread_local std::vector<std::size_t> source;  // the character each folded one comes from
  console::DisplayCharacters(std::string_view(text, n), chars, starts);
  folded.clear();
  source.clear();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    platform::AppendFolded(chars[i], folded);
    source.resize(folded.size(), i);
  }
  std::vector<Match> found;
  for (std::size_t pos = folded.find(sp.folded); pos != std::u32string::npos;
       pos = folded.find(sp.folded, pos + sp.folded.size())) {
    const std::size_t first = source[pos];
    const std::size_t last = source[pos + sp.folded.size() - 1];
    const std::size_t end = last + 1 < starts.size() ? starts[last + 1] : n;
    if (!found.empty() && starts[first] < found.back().at + found.back().length) continue;
    found.push_back({starts[first], end - starts[first]});
    if (!all) break;
  }
  return found;
}

}  // namespace

const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n) {
  const char* bytes = BlockSearch<false>(sp, text, n);
  if (sp.folded.empty()) return bytes;
  // Only what lies before the bytes' match can come first.
  const auto before = static_cast<std::size_t>(bytes != nullptr ? bytes - text : n);
  const std::vector<Match> f = FoldedSearch(sp, text, static_cast<std::size_t>(n), false);
  if (f.empty() || (bytes != nullptr && f[0].at >= before)) return bytes;
  return text + f[0].at;
}

std::vector<Match> FindAll(const SearchPattern& sp, std::string_view text) {
  std::vector<Match> found;
  const std::size_t m = sp.text.size();
  for (std::size_t at = 0; at + m <= text.size();) {
    const char* f = BlockSearch<false>(sp, text.data() + at, static_cast<std::int64_t>(text.size() - at));
    if (f == nullptr) break;
    const auto pos = static_cast<std::size_t>(f - text.data());
    found.push_back({pos, m});
    at = pos + m;
  }
  if (sp.folded.empty()) return found;
  // Both kinds, leftmost first; one that overlaps an earlier one goes.
  std::vector<Match> folded = FoldedSearch(sp, text.data(), text.size(), true);
  folded.insert(folded.end(), found.begin(), found.end());
  std::sort(folded.begin(), folded.end(), [](const Match& a, const Match& b) { return a.at < b.at; });
  found.clear();
  for (const Match& x : folded) {
    if (found.empty() || x.at >= found.back().at + found.back().length) found.push_back(x);
  }
  return found;
}

bool EntryHolds(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t k) {
  const char* e = list.Entry(k);
  // Up to the next entry the text block is the list's own; the entry's
  // string ends at the first NUL among those bytes.
  const std::uint64_t* start = list.start.data();
  const std::uint64_t readable = k + 1 < list.Count() ? start[k + 1] - start[k] : std::strlen(e) + 1;
  // A text beyond ASCII is in no line of ASCII alone, by its bytes or
  // folded.
  if (sp.folded_needs_high && !HasHighByte(e, readable)) return false;
  if (BlockSearch<true>(sp, e, static_cast<std::int64_t>(readable)) != nullptr) return true;
  return !sp.folded.empty() && !FoldedSearch(sp, e, std::strlen(e), false).empty();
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
  if (!sp.folded.empty()) {
    for (std::int64_t k = first; k < count; ++k) {
      if (EntryHolds(sp, list, k)) return k;
    }
    return -1;
  }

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
