// picker::FindPattern against a plain search
// over case-folded copies: the result must be the leftmost occurrence, with
// only the ASCII letters folding (a UTF-8 pattern with letters beyond ASCII
// also folds those: it must find the same place or an earlier one). The text lies in a heap block of exactly
// n bytes, so a read past it is caught. One SearchPattern is prepared
// three times in a row (the input's pattern, a slice of the text with its
// letter case flipped at random, the input's pattern again) to show that
// each preparation replaces the whole of the earlier one.
//
// Input: [pattern length] [pattern] [slice offset] [slice length] [case flips] [flags] [text]
//   flags bits 0-2 all set: the text is repeated up to 32767 bytes with the
//   pattern (past any 16-bit index; one run in eight, as it costs
//   milliseconds); bit 0 clear: searches also run on a prefix of the
//   text whose length the slice offset gives.
#include <string.h>  // memmem

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "picker/picker.h"

namespace {

constexpr std::size_t kMaxTotal = 32767;

unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

std::string FoldAll(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

// Offset of the leftmost occurrence, by the C library's exact search over
// copies that are folded already (a loop here, instrumented for coverage,
// would cost more than everything else in a run).
std::optional<std::size_t> NaiveFind(std::string_view p, std::string_view t) {
  const void* at = ::memmem(t.data(), t.size(), p.data(), p.size());
  if (at == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(at) - t.data());
}

// Searches text[0 .. n), n cut down to the size bound.
void CheckSearch(const zarpo::picker::SearchPattern& sp, const std::string& pattern, const char* text,
                 std::string_view folded_text, std::size_t n) {
  n = std::min(n, kMaxTotal - pattern.size());
  const char* found = zarpo::picker::FindPattern(sp, text, static_cast<std::int64_t>(n));
  const std::optional<std::size_t> want = NaiveFind(FoldAll(pattern), folded_text.substr(0, n));
  if (!sp.folded.empty()) {
    // Folding beyond ASCII finds what the bytes find, or something before.
    FUZZ_CHECK(!want || (found != nullptr && found <= text + *want));
    return;
  }
  if (!want) {
    FUZZ_CHECK(found == nullptr);
  } else {
    FUZZ_CHECK(found == text + *want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarpo::fuzz::ByteSource src(data, size);
  // A pattern ends at its first NUL; an empty one is never prepared.
  std::string pattern(src.Bytes(src.Byte()));
  pattern = pattern.substr(0, pattern.find('\0'));
  if (pattern.empty()) pattern = "a";
  const std::size_t slice_at = src.Byte();
  const std::size_t slice_size = std::size_t{src.Byte()} + 1;
  const std::uint8_t flips = src.Byte();
  const std::uint8_t flags = src.Byte();
  std::string text(src.Rest());

  const std::size_t room = kMaxTotal - pattern.size();
  if ((flags & 7u) == 7u) text = zarpo::fuzz::Stretch(text, room);
  if (text.size() > room) text.resize(room);
  // Exactly n bytes on the heap, no terminator.
  const std::size_t n = text.size();
  std::vector<char> block(n == 0 ? 1 : n);
  std::memcpy(block.data(), text.data(), n);
  const char* const t = n == 0 ? block.data() + 1 : block.data();
  const std::size_t prefix = (flags & 1u) == 0 ? std::min(slice_at, n) : n;
  const std::string folded = FoldAll(text);

  // A slice of the text, so that there is something to find, in other case.
  std::string slice;
  if (n > 0) {
    const std::size_t from = slice_at % n;
    slice = text.substr(from, slice_size);
    slice = slice.substr(0, slice.find('\0'));
    for (std::size_t i = 0; i < slice.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(slice[i]);
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter && ((flips >> (i % 8)) & 1u) != 0) slice[i] = static_cast<char>(c ^ 0x20);
    }
  }

  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, pattern);
  CheckSearch(sp, pattern, t, folded, n);
  CheckSearch(sp, pattern, t, folded, prefix);
  if (!slice.empty()) {
    zarpo::picker::PreparePattern(sp, slice);
    CheckSearch(sp, slice, t, folded, n);
    CheckSearch(sp, slice, t, folded, prefix);
    zarpo::picker::PreparePattern(sp, pattern);
    CheckSearch(sp, pattern, t, folded, n);
  }
  return 0;
}
