// Case-insensitive pattern search: Boyer-Moore-Horspool with a sentinel in
// the skip table, so the inner loop tests nothing but the sign of its index.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "picker/picker.h"
#include "platform/platform.h"

namespace zarpo::picker {
namespace {

constexpr std::int16_t kSentinel = 32767;
constexpr std::int64_t kLimit = 32767;  // n + m must stay within this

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

std::int16_t Narrow(std::int64_t v) { return static_cast<std::int16_t>(v); }

// The search loop proper, for 0 < m <= n and n + m <= 32767.
inline const char* Horspool(const SearchPattern& sp, const char* text, std::int64_t n) {
  const std::int16_t m = sp.m;
  // d counts from the end of the text: the byte at d is end[d].
  const auto* end = reinterpret_cast<const unsigned char*>(text) + n;
  const unsigned char* pat = sp.text.data();
  const std::int16_t* skip = sp.skip;
  const std::int16_t guard = Narrow(kLimit - n);
  std::int16_t d = Narrow(m - 1 - n);
  for (;;) {
    do {
      d = Narrow(d + skip[end[d]]);
    } while (d < 0);
    // An ordinary shift leaves d below the guard; only the sentinel of the
    // last pattern character lifts it above.
    if (d < guard) return nullptr;
    d = Narrow(d - kSentinel);
    const unsigned char* window = end + d - (m - 1);
    std::int16_t i = Narrow(m - 2);
    while (i >= 0 && kFold.up[window[i]] == pat[i]) --i;
    if (i < 0) return reinterpret_cast<const char*>(window);
    d = Narrow(d + sp.mismatch_shift);
    if (d >= 0) return nullptr;
  }
}

// Any text, for m <= kLimit / 2: a text too long for the 16-bit indices is
// searched in parts of kLimit - m bytes, each starting m - 1 bytes before
// the end of the one before, so that every window lies whole in one part and
// the parts are tried in text order.
const char* FindInText(const SearchPattern& sp, const char* text, std::int64_t n) {
  const std::int64_t m = sp.m;
  const std::int64_t part = kLimit - m;
  std::int64_t from = 0;
  for (; n - from > part; from += part - (m - 1)) {
    if (const char* hit = Horspool(sp, text + from, part)) return hit;
  }
  return n - from < m ? nullptr : Horspool(sp, text + from, n - from);
}

}  // namespace

void PreparePattern(SearchPattern& sp, const std::string& pattern) {
  // The pattern ends at its first NUL, as the C string it stands for.
  const std::size_t len = std::strlen(pattern.c_str());
  assert(len > 0 && static_cast<std::int64_t>(len) <= kLimit);
  try {
    sp.text.resize(len);
    sp.text.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    platform::Fail("");  // ends the run without a message
  }
  for (std::size_t i = 0; i < len; ++i) sp.text[i] = kFold.up[static_cast<unsigned char>(pattern[i])];

  const std::int16_t m = Narrow(static_cast<std::int64_t>(len));
  sp.m = m;
  for (auto& s : sp.skip) s = m;
  sp.mismatch_shift = m;

  const unsigned char last = sp.text[len - 1];
  for (std::int16_t i = 0; i < m - 1; ++i) {
    const unsigned char c = sp.text[static_cast<std::size_t>(i)];
    const std::int16_t shift = Narrow(m - 1 - i);
    sp.skip[c] = shift;
    if (IsUpper(c)) sp.skip[c + 32] = shift;
    if (c == last) sp.mismatch_shift = shift;
  }
  sp.skip[last] = kSentinel;
  if (IsUpper(last)) sp.skip[last + 32] = kSentinel;
}

const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n) {
  assert(sp.m > 0 && n >= 0 && n + sp.m <= kLimit);
  return FindInText(sp, text, n);  // within the limit: one run of the loop
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first) {
  return FindInList(sp, list, first, list.Count());
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first,
                        std::int64_t last) {
  const std::int64_t count = std::min(last, list.Count());
  if (first < 0) first = 0;
  if (first >= count) return -1;
  const std::int64_t m = sp.m;
  assert(m > 0 && m <= kLimit / 2);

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
    const char* hit = FindInText(sp, base + from, static_cast<std::int64_t>(end - from));
    if (hit == nullptr) return -1;
    const auto at = static_cast<std::uint64_t>(hit - base);
    const std::int64_t k = std::upper_bound(start + first, start + count, at) - start - 1;
    if (at + static_cast<std::uint64_t>(m) <= start[k] + std::strlen(list.Entry(k))) return k;
    if (k + 1 == count) return -1;
    first = k + 1;
  }
}

}  // namespace zarpo::picker
