// The random choice alone, with the draw placed where a benchmark wants it.
//
//   tagline_draw --seed BELOW FRACTION   prints a generator state whose
//                                        RandomBelow(BELOW) lands nearest
//                                        FRACTION * (BELOW - 1)
//   tagline_draw FILE STATE              ChooseRandomTagline on FILE from
//                                        that state; prints the length of
//                                        the tagline it read
//
// BELOW is what the random choice passes to RandomBelow for FILE: its
// number of lines (for the piece reads of older builds, the count less one).
// Only the public interface of taglines/reading.h is used, so the same source builds
// against older builds of the library for side-by-side figures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "taglines/reading.h"

int main(int argc, char** argv) {
  using zarpo::taglines::RandomState;
  if (argc == 4 && std::strcmp(argv[1], "--seed") == 0) {
    const std::uint64_t below = std::strtoull(argv[2], nullptr, 10);
    const double fraction = std::strtod(argv[3], nullptr);
    const auto want = static_cast<std::uint64_t>(fraction * static_cast<double>(below - 1) + 0.5);
    std::uint32_t best = 1;
    std::uint64_t best_miss = UINT64_MAX;
    for (std::uint32_t s = 1; s < 50'000'000 && best_miss > 0; ++s) {
      RandomState state{s};
      const std::uint64_t r = zarpo::taglines::RandomBelow(state, below);
      const std::uint64_t miss = r > want ? r - want : want - r;
      if (miss < best_miss) {
        best_miss = miss;
        best = s;
      }
    }
    std::printf("%u\n", best);
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: tagline_draw --seed BELOW FRACTION | tagline_draw FILE STATE\n", stderr);
    return 2;
  }
  try {
    RandomState state{static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))};
    std::string tagline;
    zarpo::taglines::ChooseRandomTagline(argv[1], state, tagline);
    std::printf("%zu\n", tagline.size());
  } catch (const zarpo::platform::Fatal& fatal) {
    std::fputs(fatal.text.c_str(), stderr);
    return 1;
  }
  return 0;
}
