// Case-insensitive pattern search: Boyer-Moore-Horspool with a sentinel in
// the skip table, so the inner loop tests nothing but the sign of its index.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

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

// The answer for texts beyond the 16-bit index range. Callers never get here
// (debug builds assert before); it keeps a release build from a wrong result.
const char* PlainFind(const SearchPattern& sp, const char* text, std::int64_t n) {
  const auto m = static_cast<std::int64_t>(sp.text.size());
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  for (std::int64_t pos = 0; pos + m <= n; ++pos) {
    std::int64_t i = 0;
    while (i < m && kFold.up[t[pos + i]] == sp.text[static_cast<std::size_t>(i)]) ++i;
    if (i == m) return text + pos;
  }
  return nullptr;
}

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

// The same loop over a long text with 64-bit indices: the prepared shifts
// widened, the sentinel with them, so one window covers any text.
constexpr std::int64_t kWideSentinel = std::int64_t{1} << 40;

struct WideTable {
  std::int64_t skip[256];
  explicit WideTable(const SearchPattern& sp) {
    for (int c = 0; c < 256; ++c) skip[c] = sp.skip[c] == kSentinel ? kWideSentinel : sp.skip[c];
  }
};

// For 0 < m <= n and n + m <= kWideSentinel.
const char* WideHorspool(const SearchPattern& sp, const WideTable& table, const char* text, std::int64_t n) {
  const std::int64_t m = sp.m;
  const auto* end = reinterpret_cast<const unsigned char*>(text) + n;
  const unsigned char* pat = sp.text.data();
  const std::int64_t* skip = table.skip;
  const std::int64_t guard = kWideSentinel - n;
  std::int64_t d = m - 1 - n;
  for (;;) {
    do {
      d += skip[end[d]];
    } while (d < 0);
    if (d < guard) return nullptr;
    d -= kWideSentinel;
    const unsigned char* window = end + d - (m - 1);
    std::int64_t i = m - 2;
    while (i >= 0 && kFold.up[window[i]] == pat[i]) --i;
    if (i < 0) return reinterpret_cast<const char*>(window);
    d += sp.mismatch_shift;
    if (d >= 0) return nullptr;
  }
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

  // A pattern too long for 16-bit indices is only ever searched for by
  // PlainFind; the table is then left filled with the largest shift.
  const std::int64_t wide_m = static_cast<std::int64_t>(len);
  const std::int16_t m = Narrow(wide_m <= kLimit ? wide_m : kLimit);
  sp.m = m;
  for (auto& s : sp.skip) s = m;
  sp.mismatch_shift = m;
  if (len == 0 || wide_m > kLimit) return;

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
  const std::int16_t m = sp.m;
  assert(m > 0 && n >= 0 && n + static_cast<std::int64_t>(sp.text.size()) <= kLimit);
  if (m == 0) return text;  // an empty pattern occurs at the start of every text
  if (n < static_cast<std::int64_t>(sp.text.size())) return nullptr;
  if (n + static_cast<std::int64_t>(sp.text.size()) > kLimit) return PlainFind(sp, text, n);

  return Horspool(sp, text, n);
}

namespace {

// The first entry at first or later whose string holds a match that begins
// in [from, to), or -1; the text read ends at the end of the last entry's
// string (end). A match holds no NUL, so it lies inside one entry's string,
// or in the unseen bytes after a NUL within an entry's line; after such a
// one the search goes on at the next entry.
std::int64_t FindInSpan(const SearchPattern& sp, const WideTable& table, const taglines::TaglineList& list,
                        std::int64_t first, std::uint64_t from, std::uint64_t to, std::uint64_t end) {
  const char* const base = list.text.data();
  const std::uint64_t* const start = list.start.data();
  const std::int64_t count = list.Count();
  const auto um = static_cast<std::uint64_t>(sp.text.size());
  const std::uint64_t stop = std::min(end, to + um - 1);
  while (from < to && stop >= from + um) {
    const char* hit = WideHorspool(sp, table, base + from, static_cast<std::int64_t>(stop - from));
    if (hit == nullptr) return -1;
    const auto at = static_cast<std::uint64_t>(hit - base);
    const std::int64_t k = std::upper_bound(start + first, start + count, at) - start - 1;
    if (at + um <= start[k] + std::strlen(list.Entry(k))) return k;
    if (k + 1 == count) return -1;
    first = k + 1;
    from = start[first];
  }
  return -1;
}

// A long search is cut into parts of at least this size, searched at once
// on several processors; the first part (in text order) with a match has
// the answer. Below it one thread costs less than starting others.
constexpr std::uint64_t kPartSize = 256 * 1024;
constexpr unsigned kMostParts = 8;

std::int64_t FindInParts(const SearchPattern& sp, const WideTable& table, const taglines::TaglineList& list,
                         std::int64_t first, std::uint64_t from, std::uint64_t end) {
  const std::uint64_t size = end - from;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const auto parts = static_cast<unsigned>(std::min<std::uint64_t>({cpus, kMostParts, size / kPartSize}));
  if (parts <= 1) return FindInSpan(sp, table, list, first, from, end, end);
  const std::uint64_t step = size / parts + 1;
  std::int64_t found[kMostParts];
  std::thread threads[kMostParts];
  for (unsigned i = 1; i < parts; ++i) {
    const std::uint64_t a = from + step * i;
    const std::uint64_t b = std::min(end, a + step);
    const auto run = [&sp, &table, &list, first, a, b, end, slot = &found[i]] {
      *slot = FindInSpan(sp, table, list, first, a, b, end);
    };
    try {
      threads[i] = std::thread(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: this part here and now
    }
  }
  found[0] = FindInSpan(sp, table, list, first, from, std::min(end, from + step), end);
  for (unsigned i = 1; i < parts; ++i) {
    if (threads[i].joinable()) threads[i].join();
  }
  for (unsigned i = 0; i < parts; ++i) {
    if (found[i] >= 0) return found[i];
  }
  return -1;
}

}  // namespace

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first) {
  return FindInList(sp, list, first, list.Count());
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first,
                        std::int64_t last) {
  const std::int64_t count = std::min(last, list.Count());
  if (first < 0) first = 0;
  if (first >= count) return -1;
  const auto m = static_cast<std::int64_t>(sp.text.size());
  assert(m > 0 && m <= kLimit / 2);
  if (m == 0) return first;
  if (m > kLimit / 2) {  // never from the picker; the slow way keeps it right
    for (std::int64_t k = first; k < count; ++k) {
      const char* e = list.Entry(k);
      if (PlainFind(sp, e, static_cast<std::int64_t>(std::strlen(e))) != nullptr) return k;
    }
    return -1;
  }

  // The text from the first entry to the end of the last entry's string.
  // The first window is short enough for the 16-bit search; when the match
  // is not in it, the rest goes to the wide search, whose table costs more
  // to set up, from m - 1 bytes before the window's end so that no place is
  // missed.
  const std::uint64_t* const start = list.start.data();
  const std::uint64_t from = start[first];
  const std::uint64_t end = start[count - 1] + std::strlen(list.Entry(count - 1));
  const auto um = static_cast<std::uint64_t>(m);
  if (end - from < um) return -1;
  const std::uint64_t n = std::min(end - from, static_cast<std::uint64_t>(kLimit - m));
  const char* hit = Horspool(sp, list.text.data() + from, static_cast<std::int64_t>(n));
  if (hit != nullptr) {
    const auto at = static_cast<std::uint64_t>(hit - list.text.data());
    const std::int64_t k = std::upper_bound(start + first, start + count, at) - start - 1;
    if (at + um <= start[k] + std::strlen(list.Entry(k))) return k;
    // Unseen bytes after a NUL: the rest from the next entry on.
    return k + 1 < count ? FindInParts(sp, WideTable(sp), list, k + 1, start[k + 1], end) : -1;
  }
  if (from + n == end) return -1;
  return FindInParts(sp, WideTable(sp), list, first, from + n - (um - 1), end);
}

}  // namespace zarpo::picker
