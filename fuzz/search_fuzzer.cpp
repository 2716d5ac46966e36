// picker::FindPattern against a naive search over case-folded copies: the
// result must be the leftmost occurrence, with only the ASCII letters
// folding. The text lies in a heap block of exactly n bytes, so a read past
// it is caught. One SearchPattern is prepared three times in a row (the
// input's pattern, a slice of the text with its letter case flipped at
// random, the input's pattern again) to show that each preparation replaces
// the whole of the earlier one.
//
// Input: [pattern length] [pattern] [slice offset] [slice length] [case flips] [flags] [text]
//   flags bit 0: the text is repeated up to the longest allowed (the
//   pattern and the text together 32767 bytes); bit 1 with bit 0 unset:
//   searches also run on a prefix of the text whose length the slice offset
//   gives.
#include <cstring>
#include <memory>
#include <optional>

#include "fuzz_support.h"
#include "picker/picker.h"

namespace {

constexpr std::size_t kMaxTotal = 32767;

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

std::string FoldAll(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

// Offset of the leftmost occurrence, tried at every position in turn.
std::optional<std::size_t> NaiveFind(std::string_view pattern, std::string_view text) {
  const std::string p = FoldAll(pattern);
  const std::string t = FoldAll(text);
  for (std::size_t i = 0; i + p.size() <= t.size(); ++i) {
    if (std::memcmp(t.data() + i, p.data(), p.size()) == 0) return i;
  }
  return std::nullopt;
}

void CheckSearch(const zarpo::picker::SearchPattern& sp, const std::string& pattern, const char* text,
                 std::size_t n) {
  const char* found = zarpo::picker::FindPattern(sp, text, static_cast<std::int64_t>(n));
  const std::optional<std::size_t> want = NaiveFind(pattern, std::string_view(text, n));
  if (!want) {
    FUZZ_CHECK(found == nullptr);
  } else {
    FUZZ_CHECK(found == text + *want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarpo::fuzz::ByteSource src(data, size);
  std::string pattern(src.Bytes(src.Byte()));
  if (pattern.empty()) pattern = "a";  // an empty pattern is never prepared
  const std::size_t slice_at = src.Byte();
  const std::size_t slice_size = std::size_t{src.Byte()} + 1;
  const std::uint8_t flips = src.Byte();
  const std::uint8_t flags = src.Byte();
  std::string text(src.Rest());

  const std::size_t room = kMaxTotal - std::max<std::size_t>(pattern.size(), 256);
  if ((flags & 1u) != 0) text = zarpo::fuzz::Stretch(text, room);
  if (text.size() > room) text.resize(room);
  // Exactly n bytes on the heap, no terminator.
  const std::size_t n = text.size();
  std::unique_ptr<char[]> block(new char[n == 0 ? 1 : n]);
  std::memcpy(block.get(), text.data(), n);
  const char* const t = n == 0 ? block.get() + 1 : block.get();
  const std::size_t prefix = (flags & 3u) == 2u ? std::min(slice_at, n) : n;

  // A slice of the text, so that there is something to find, in other case.
  std::string slice;
  if (n > 0) {
    const std::size_t from = slice_at % n;
    slice = text.substr(from, slice_size);
    for (std::size_t i = 0; i < slice.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(slice[i]);
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter && ((flips >> (i % 8)) & 1u) != 0) slice[i] = static_cast<char>(c ^ 0x20);
    }
  }

  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, pattern);
  CheckSearch(sp, pattern, t, n);
  CheckSearch(sp, pattern, t, prefix);
  if (!slice.empty()) {
    zarpo::picker::PreparePattern(sp, slice);
    CheckSearch(sp, slice, t, n);
    CheckSearch(sp, slice, t, prefix);
    zarpo::picker::PreparePattern(sp, pattern);
    CheckSearch(sp, pattern, t, n);
  }
  return 0;
}
