// The filter: which entries hold a text, narrowed as the text grows.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>

#include "picker/picker.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarpo::picker {
namespace {

unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Below this many candidates one thread costs less than starting others.
// Candidates spread over a large list cost a cache miss each, so parts are
// small.
constexpr std::size_t kPartEntries = 8 * 1024;
constexpr unsigned kMostParts = 8;

// Whether the entry string at text holds the pattern; readable bytes from
// text on may be read (its NUL lies within them). The same block compare as
// FindAnyLength, which finds the NUL on the way instead of measuring the
// string first; a full comparison stops at the NUL, as no pattern holds one.
bool EntryHolds(const SearchPattern& sp, const char* text, std::uint64_t readable) {
  const auto m = static_cast<std::int64_t>(sp.text.size());
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = sp.text.data();
  auto at = [&](std::uint64_t i) {
    for (std::int64_t j = 0; j < m; ++j) {
      if (Fold(t[i + static_cast<std::uint64_t>(j)]) != p[j]) return false;
    }
    return true;
  };
  std::uint64_t i = 0;
#if defined(__SSE2__)
  const std::uint64_t second = m > 1 ? 1 : 0;
  auto splat = [](unsigned char c, __m128i& value, __m128i& bit) {
    value = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? c | 0x20 : c));
    bit = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? 0x20 : 0));
  };
  __m128i a, a_bit, b, b_bit;
  splat(p[0], a, a_bit);
  splat(p[second], b, b_bit);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 + second <= readable; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + second));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(_mm_or_si128(x, a_bit), a), _mm_cmpeq_epi8(_mm_or_si128(y, b_bit), b))));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
    if (nul != 0) bits &= (1u << __builtin_ctz(nul)) - 1;  // places before the end only
    for (; bits != 0; bits &= bits - 1) {
      if (at(i + static_cast<std::uint64_t>(__builtin_ctz(bits)))) return true;
    }
    if (nul != 0) return false;
  }
#endif
  for (; t[i] != 0; ++i) {
    if (at(i)) return true;
  }
  return false;
}

void FilterPart(const SearchPattern& sp, const taglines::TaglineList& list, std::span<const std::int64_t> candidates,
                std::vector<std::int64_t>& out) {
  const std::uint64_t* start = list.start.data();
  const std::int64_t count = list.Count();
  for (const std::int64_t k : candidates) {
    const char* e = list.Entry(k);
    // Up to the next entry the text block is the list's own.
    const std::uint64_t readable = k + 1 < count ? start[k + 1] - start[k] : std::strlen(e) + 1;
    if (EntryHolds(sp, e, readable)) out.push_back(k);
  }
}

}  // namespace

// The search the filter makes once per entry, most of them short: whole
// 16-byte blocks are compared with the first two pattern bytes at once (a
// letter in either case: OR 0x20 maps exactly its two cases to one byte),
// and only the places where both agree are compared in full. The answer is
// FindPattern's, for texts of any length.
const char* FindAnyLength(const SearchPattern& sp, const char* text, std::int64_t n) {
  const auto m = static_cast<std::int64_t>(sp.text.size());
  if (m == 0) return text;
  if (n < m) return nullptr;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = sp.text.data();
  const std::int64_t last = n - m;  // the last place a match can begin
  auto at = [&](std::int64_t i) {
    for (std::int64_t j = 0; j < m; ++j) {
      if (Fold(t[i + j]) != p[j]) return false;
    }
    return true;
  };
  std::int64_t i = 0;
#if defined(__SSE2__)
  const std::int64_t second = m > 1 ? 1 : 0;
  auto splat = [](unsigned char c, __m128i& value, __m128i& bit) {
    value = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? c | 0x20 : c));
    bit = _mm_set1_epi8(static_cast<char>(IsUpper(c) ? 0x20 : 0));
  };
  __m128i a, a_bit, b, b_bit;
  splat(p[0], a, a_bit);
  splat(p[second], b, b_bit);
  for (; i + 16 + second <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + second));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, a_bit), a),
                                       _mm_cmpeq_epi8(_mm_or_si128(y, b_bit), b));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(both)); bits != 0; bits &= bits - 1) {
      const std::int64_t k = i + __builtin_ctz(bits);
      if (k > last) return nullptr;
      if (at(k)) return text + k;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (at(i)) return text + i;
  }
  return nullptr;
}

std::vector<std::int64_t> FilterEntries(const SearchPattern& sp, const taglines::TaglineList& list,
                                        std::span<const std::int64_t> candidates) {
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const auto parts = static_cast<unsigned>(std::min<std::size_t>({cpus, kMostParts, candidates.size() / kPartEntries}));
  std::vector<std::int64_t> found;
  if (parts <= 1) {
    FilterPart(sp, list, candidates, found);
    return found;
  }
  std::vector<std::int64_t> part_found[kMostParts];
  std::thread threads[kMostParts];
  const std::size_t step = candidates.size() / parts + 1;
  auto part = [&](unsigned i) {
    const std::size_t a = std::min(candidates.size(), step * i);
    const std::size_t b = std::min(candidates.size(), a + step);
    return candidates.subspan(a, b - a);
  };
  for (unsigned i = 1; i < parts; ++i) {
    const auto run = [&sp, &list, span = part(i), out = &part_found[i]] { FilterPart(sp, list, span, *out); };
    try {
      threads[i] = std::thread(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: this part here and now
    }
  }
  FilterPart(sp, list, part(0), part_found[0]);
  std::size_t total = 0;
  for (unsigned i = 0; i < parts; ++i) {
    if (threads[i].joinable()) threads[i].join();
    total += part_found[i].size();
  }
  found.reserve(total);
  for (unsigned i = 0; i < parts; ++i) found.insert(found.end(), part_found[i].begin(), part_found[i].end());
  return found;
}

std::vector<std::int64_t> FilterEntries(const SearchPattern& sp, const taglines::TaglineList& list) {
  std::vector<std::int64_t> all(static_cast<std::size_t>(list.Count()));
  std::iota(all.begin(), all.end(), std::int64_t{0});
  return FilterEntries(sp, list, all);
}

void Filter::Reset(const taglines::TaglineList& list) {
  text_.clear();
  levels_.clear();
  levels_.push_back({0, std::vector<std::int64_t>(static_cast<std::size_t>(list.Count()))});
  std::iota(levels_[0].matches.begin(), levels_[0].matches.end(), std::int64_t{0});
}

void Filter::SetText(const taglines::TaglineList& list, std::string text) {
  if (levels_.empty()) Reset(list);
  // The text ends at a NUL, as the search text does.
  text.resize(std::strlen(text.c_str()));
  // Back to the longest level that text still begins with.
  std::size_t keep = std::min(text.size(), text_.size());
  for (std::size_t i = 0; i < keep; ++i) {
    if (text[i] != text_[i]) {
      keep = i;
      break;
    }
  }
  while (levels_.size() > 1 && levels_.back().length > keep) levels_.pop_back();
  text_ = std::move(text);
  if (text_.empty()) return;
  PreparePattern(pattern_, text_);
  if (levels_.back().length == text_.size()) return;
  levels_.push_back({text_.size(), FilterEntries(pattern_, list, levels_.back().matches)});
}

}  // namespace zarpo::picker
