// Grapheme clusters, widths and case folding through libutf8proc, and the
// column count of a tagline's text built on them.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "platform/unicode.h"

namespace zarpo::platform {

namespace {

constexpr char32_t kVariationSelector16 = 0xFE0F;
constexpr char32_t kFirstMark = 0x300;
constexpr std::size_t kLineStart = kTaglineLead.size();  // the text of a block line starts here
constexpr std::size_t kTabWidth = 8;

bool IsRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

utf8proc_int32_t Cp(char32_t c) { return static_cast<utf8proc_int32_t>(c); }

}  // namespace

std::size_t ClusterEnd(std::u32string_view chars, std::size_t at) {
  // Below U+0300 (where the combining marks begin) every two characters
  // but CR LF are two clusters: most text never asks the library.
  if (chars[at] < kFirstMark && (at + 1 == chars.size() || (chars[at + 1] < kFirstMark && chars[at] != '\r'))) {
    return at + 1;
  }
  utf8proc_int32_t state = 0;
  std::size_t i = at + 1;
  while (i < chars.size() && !utf8proc_grapheme_break_stateful(Cp(chars[i - 1]), Cp(chars[i]), &state)) ++i;
  return i;
}

int ClusterWidth(std::u32string_view cluster) {
  if (cluster.empty()) return 0;
  const char32_t first = cluster.front();
  if (first < 0x20 || first == 0x7F || (first >= 0x80 && first < 0xA0)) return 1;
  if (first < kFirstMark && cluster.size() == 1) return 1;
  int width = 0;
  bool emoji_selector = false;
  int indicators = 0;
  for (const char32_t c : cluster) {
    width = std::max(width, utf8proc_charwidth(Cp(c)));
    emoji_selector = emoji_selector || c == kVariationSelector16;
    if (IsRegionalIndicator(c)) ++indicators;
  }
  if (indicators >= 2 || (emoji_selector && width == 1)) width = 2;
  return width;
}

namespace {

// The library's folding of one character, appended to out.
void AppendFoldedByLibrary(char32_t c, std::u32string& out) {
  utf8proc_int32_t folded[8];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(Cp(c), folded, 8, UTF8PROC_CASEFOLD, &boundclass);
  if (n < 1 || n > 8) {
    out.push_back(c);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(folded[i]));
}

// The folding of the characters below U+0800 (Latin, Greek, Cyrillic,
// Armenian, Hebrew, Arabic), asked of the library once: a search folds
// every character of every line it looks at. 0 where the folding is more
// than one character.
struct SmallFolds {
  static constexpr char32_t kEnd = 0x800;
  char32_t fold[kEnd];
  SmallFolds() {
    std::u32string one;
    for (char32_t c = 0; c < kEnd; ++c) {
      one.clear();
      AppendFoldedByLibrary(c, one);
      fold[c] = one.size() == 1 ? one[0] : 0;
    }
  }
};

}  // namespace

void AppendFolded(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  static const SmallFolds small;  // thread-safe initialisation
  if (c < SmallFolds::kEnd && small.fold[c] != 0) {
    out.push_back(small.fold[c]);
    return;
  }
  AppendFoldedByLibrary(c, out);
}

bool HasCase(char32_t c) {
  std::u32string folded;
  AppendFolded(c, folded);
  return folded.size() != 1 || folded[0] != c || utf8proc_toupper(Cp(c)) != Cp(c);
}

std::size_t TabStop(std::size_t col) { return ((col + kLineStart) / kTabWidth + 1) * kTabWidth - kLineStart; }

TextStep StepText(std::string_view text, bool utf8, std::size_t at, std::size_t col) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const bool single = !utf8 || (IsAsciiByte(text[at]) && (at + 1 == text.size() || IsAsciiByte(text[at + 1])));
  if (single) {
    if (byte == '\t') return {at + 1, TabStop(col) - col, true, false};
    return {at + 1, 1, byte == ' ', false};
  }
  // A cluster of UTF-8: decoded up to the first break after its start.
  std::u32string cluster;
  char32_t c = 0;
  std::size_t end = at + DecodeUtf8Char(text.substr(at), c);
  cluster.push_back(c);
  utf8proc_int32_t state = 0;
  while (end < text.size()) {
    char32_t next = 0;
    const std::size_t len = DecodeUtf8Char(text.substr(end), next);
    if (len == 0 || utf8proc_grapheme_break_stateful(Cp(cluster.back()), Cp(next), &state)) break;
    cluster.push_back(next);
    end += len;
  }
  if (cluster.size() == 1 && (c == '\t' || c == ' ')) {
    return {end, c == '\t' ? TabStop(col) - col : 1, true, false};
  }
  const auto width = static_cast<std::size_t>(ClusterWidth(cluster));
  return {end, width, false, width == 2};
}

std::size_t TaglineColumns(std::string_view text, std::size_t upto) {
  upto = std::min(upto, text.size());
  if (upto == 0) return 0;
  if (IsAscii(text)) {
    // ASCII, the common case, takes a column a character but for the
    // tabs: the runs between them are counted whole.
    std::size_t col = 0;
    for (std::string_view rest = text.substr(0, upto);;) {
      const std::size_t tab = rest.find('\t');
      if (tab == std::string_view::npos) return col + rest.size();
      col = TabStop(col + tab);
      rest.remove_prefix(tab + 1);
    }
  }
  const bool utf8 = IsValidUtf8(text);
  std::size_t col = 0;
  for (std::size_t at = 0; at < upto;) {
    const TextStep step = StepText(text, utf8, at, col);
    col += step.columns;
    at = step.end;
  }
  return col;
}

}  // namespace zarpo::platform
