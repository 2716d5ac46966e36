// The program's 64-bit hash: every byte, the number of bytes and the key
// reach every bit of the result.
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "platform/hash.h"

namespace zarpo::platform {
namespace {

// Inputs that a hash dropping a part of them would give one value.
TEST(Hash64, TellsApartWhatDiffersAnywhere) {
  struct Case {
    const char* name;
    std::string a, b;
    std::uint64_t key_a, key_b;
  };
  const Case cases[] = {
      {"last_byte_of_a_word", "abcdefgh", "abcdefgi", 0, 0},
      {"byte_of_the_tail", "abcdefghij", "abcdefghik", 0, 0},
      {"tail_of_one", "abcdefghX", "abcdefghY", 0, 0},
      {"trailing_nul", "a", std::string("a\0", 2), 0, 0},
      {"empty_and_nul", "", std::string(1, '\0'), 0, 0},
      {"whole_word_of_nuls", "", std::string(8, '\0'), 0, 0},
      {"key", "same", "same", 1, 2},
      {"empty_under_keys", "", "", 0, 1},
      // A key that is only XORed into the first word would cancel out.
      {"key_against_first_word", std::string("\x01\0\0\0\0\0\0\0", 8), std::string(8, '\0'), 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Hash64(c.a, c.key_a), Hash64(c.b, c.key_b)) << c.name;
  }
}

// Each single bit flipped, in any byte of a text (whole words, or words
// and a tail) or in the key, changes about half the bits of the result.
TEST(Hash64, OneBitChangesAboutHalfTheResult) {
  const auto expect_spread = [](std::uint64_t a, std::uint64_t b, const std::string& what) {
    const int changed = std::popcount(a ^ b);
    EXPECT_GE(changed, 12) << what;
    EXPECT_LE(changed, 52) << what;
  };
  const std::uint64_t key = 0x7a6172706f;
  for (const std::string text : {"The quick brown fox jump", "The quick brown fox"}) {
    const std::uint64_t base = Hash64(text, key);
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string flipped = text;
        flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
        expect_spread(base, Hash64(flipped, key),
                      text + ": byte " + std::to_string(i) + " bit " + std::to_string(bit));
      }
    }
    for (int bit = 0; bit < 64; ++bit) {
      expect_spread(base, Hash64(text, key ^ (std::uint64_t{1} << bit)), text + ": key bit " + std::to_string(bit));
    }
  }
}

// Short keys alike but for a digit or two, as the lines of a tagline file
// often are, all hash apart.
TEST(Hash64, ManyNearKeysNeverMeet) {
  std::unordered_set<std::uint64_t> seen;
  constexpr int kKeys = 200'000;
  for (int i = 0; i < kKeys; ++i) seen.insert(Hash64("line " + std::to_string(i)));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace zarpo::platform
