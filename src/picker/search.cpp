// Case-insensitive pattern search: Boyer-Moore-Horspool with a sentinel in
// the skip table, so the inner loop tests nothing but the sign of its index.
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

}  // namespace zarpo::picker
