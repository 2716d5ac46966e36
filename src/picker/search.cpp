// Case-insensitive pattern search, for one text, the whole list and the
// filter.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "picker/picker.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/tagline_list.h"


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

// A pattern byte as the search compares it: a letter's two cases, ORed
// with 0x20, give its lower case; every other byte only itself.
struct CaseFolded {
  unsigned char value, bit;
};
CaseFolded FoldedByte(unsigned char c) {
  return IsUpper(c) ? CaseFolded{static_cast<unsigned char>(c | 0x20), 0x20} : CaseFolded{c, 0};
}

// The leftmost window of text whose bytes are the pattern's, the ASCII
// letters folded. For 64 window starts at a time, whether the first and the
// last byte agree goes into an array, a loop the compiler turns into vector
// compares; memchr then finds the windows where both agree, and only those
// are compared in full. A plain loop over the windows takes more than twice
// as long; this keeps a filter step on a million entries within 40 ms
// (bench/picker_bench.cpp, BM_FilterStep).
const char* FindBytes(const SearchPattern& sp, std::string_view text) {
  const std::size_t m = sp.text.size();
  if (text.size() < m) return nullptr;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = sp.text.data();
  const CaseFolded first = FoldedByte(p[0]), last = FoldedByte(p[m - 1]);
  // In bytes throughout, so that the compiler's vectors hold 16 windows.
  const auto ends_agree = [&](std::size_t i) {
    const auto x = static_cast<unsigned char>(t[i] | first.bit);
    const auto y = static_cast<unsigned char>(t[i + m - 1] | last.bit);
    return static_cast<unsigned char>((x == first.value) & (y == last.value));
  };
  const auto middle_matches = [&](std::size_t i) {
    std::size_t j = 1;
    while (j + 1 < m && kFold.up[t[i + j]] == p[j]) ++j;
    return j + 1 >= m;
  };
  constexpr std::size_t kBlock = 64;
  const std::size_t windows = text.size() - m + 1;
  for (std::size_t i = 0; i < windows; i += kBlock) {
    const std::size_t n = std::min(kBlock, windows - i);
    unsigned char agree[kBlock];
    for (std::size_t k = 0; k < n; ++k) agree[k] = ends_agree(i + k);
    for (const unsigned char* a = agree;
         (a = static_cast<const unsigned char*>(std::memchr(a, 1, static_cast<std::size_t>(agree + n - a)))) != nullptr;
         ++a) {
      const std::size_t k = i + static_cast<std::size_t>(a - agree);
      if (middle_matches(k)) return text.data() + k;
    }
  }
  return nullptr;
}

// The slow path: the places where the folded pattern occurs in the folded
// characters of text, leftmost first and none overlapping, as the bytes
// they span; only the first unless all.
std::vector<Match> FoldedSearch(const SearchPattern& sp, std::string_view text, bool all) {
  if (sp.folded_needs_high && platform::IsAscii(text)) return {};
  // Kept from line to line: the search decodes one after another.
  static std::u32string chars;
  static std::vector<std::size_t> starts;
  static std::u32string folded;
  static std::vector<std::size_t> source;  // the character each folded one comes from
  console::DisplayCharacters(text, chars, starts);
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
    const std::size_t end = last + 1 < starts.size() ? starts[last + 1] : text.size();
    if (!found.empty() && starts[first] < found.back().at + found.back().length) continue;
    found.push_back({starts[first], end - starts[first]});
    if (!all) break;
  }
  return found;
}

}  // namespace

const char* FindPattern(const SearchPattern& sp, const char* text, std::int64_t n) {
  const std::string_view all(text, static_cast<std::size_t>(n));
  const char* bytes = FindBytes(sp, all);
  if (sp.folded.empty()) return bytes;
  // Only what lies before the bytes' match can come first.
  const std::vector<Match> f = FoldedSearch(sp, all, false);
  if (f.empty() || (bytes != nullptr && text + f[0].at >= bytes)) return bytes;
  return text + f[0].at;
}

std::vector<Match> FindAll(const SearchPattern& sp, std::string_view text) {
  std::vector<Match> found;
  const std::size_t m = sp.text.size();
  for (std::size_t at = 0; at + m <= text.size();) {
    const char* f = FindBytes(sp, text.substr(at));
    if (f == nullptr) break;
    const auto pos = static_cast<std::size_t>(f - text.data());
    found.push_back({pos, m});
    at = pos + m;
  }
  if (sp.folded.empty()) return found;
  // Both kinds, leftmost first; one that overlaps an earlier one goes.
  std::vector<Match> folded = FoldedSearch(sp, text, true);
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
  // Up to the next entry the bytes are the entry's line, not measured again;
  // the entry's string ends at the first NUL among them, and a pattern holds
  // none.
  const std::uint64_t* start = list.start.data();
  const std::string_view line(e, k + 1 < list.Count() ? start[k + 1] - start[k] - 1 : std::strlen(e));
  // A text beyond ASCII is in no line of ASCII alone, by its bytes or folded.
  if (sp.folded_needs_high && platform::IsAscii(line)) return false;
  const char* bytes = FindBytes(sp, line);
  if (bytes != nullptr && std::memchr(e, '\0', static_cast<std::size_t>(bytes - e)) == nullptr) return true;
  return !sp.folded.empty() && !FoldedSearch(sp, std::string_view(e), false).empty();
}

std::int64_t FindInList(const SearchPattern& sp, const taglines::TaglineList& list, std::int64_t first) {
  const std::int64_t count = list.Count();
  first = std::max<std::int64_t>(first, 0);
  if (first >= count) return -1;
  if (!sp.folded.empty()) {
    for (std::int64_t k = first; k < count; ++k) {
      if (EntryHolds(sp, list, k)) return k;
    }
    return -1;
  }
  // One pass over the list's text from the first entry on, rather than a
  // search of each entry: a search of the whole million-line list then takes
  // less than half the time (bench/search_bench.cpp, BM_FindInLoadedList). A
  // match holds no NUL, so it lies inside one entry's line; one after a NUL
  // inside the line is in no entry's string, and the search goes on at the
  // next entry.
  const char* const text = list.text.data();
  const std::uint64_t* const start = list.start.data();
  const std::uint64_t end = start[count - 1] + std::strlen(list.Entry(count - 1));
  for (;;) {
    const std::uint64_t from = start[first];
    const char* hit = FindBytes(sp, std::string_view(text + from, end - from));
    if (hit == nullptr) return -1;
    const auto at = static_cast<std::uint64_t>(hit - text);
    const std::int64_t k = std::upper_bound(start + first, start + count, at) - start - 1;
    if (std::memchr(list.Entry(k), '\0', at - start[k]) == nullptr) return k;
    if (k + 1 == count) return -1;
    first = k + 1;
  }
}

}  // namespace zarpo::picker
