// Deterministic quotation-like text for the benchmarks: one quotation per
// line, as a quotation collection converted to one tagline per line gives
// it. Sentences of real words with punctuation, an attribution on most
// lines, some UTF-8 (accented names, typographic quotes and dashes, a few
// CJK quotations); about 15 % of the lines are paragraphs of 250 to 1500
// characters, which hold about half of the bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "bench_data.h"

namespace zarpo::bench {

inline constexpr std::string_view kAuthors[] = {
    "Mark Twain", "Oscar Wilde", "G. K. Chesterton", "Voltaire", "Ambrose Bierce", "Dorothy Parker",
    "Anatole France", "Friedrich Nietzsche", "Blaise Pascal", "Jean de La Bruy\xc3\xa8re",
    "Fran\xc3\xa7ois de La Rochefoucauld", "S\xc3\xb8ren Kierkegaard", "Antoine de Saint-Exup\xc3\xa9ry",
    "Lao Tzu", "Confucius", "Seneca", "Marcus Aurelius", "Jonathan Swift", "Samuel Johnson",
    "Benjamin Franklin", "Thomas Jefferson", "Abraham Lincoln", "Winston Churchill", "H. L. Mencken",
    "Bertrand Russell", "Albert Einstein", "Ralph Waldo Emerson", "Henry David Thoreau", "Anonymous",
};

inline constexpr std::string_view kProse[] = {
    "man", "men", "woman", "nature", "reason", "virtue", "wisdom", "fool", "folly", "happiness", "sorrow",
    "friendship", "enemy", "honour", "glory", "death", "fortune", "poverty", "wealth", "justice", "liberty",
    "passion", "habit", "history", "knowledge", "ignorance", "heart", "soul", "pleasure", "pain", "courage",
    "fear", "hope", "experience", "youth", "age", "genius", "talent", "conscience", "society", "opinion",
    "always", "seldom", "never", "only", "more", "less", "nothing", "everything", "whoever", "because",
    "although", "neither", "nor", "must", "should", "cannot", "shall", "who", "whom", "whose", "those",
};

// Quotations that are not ASCII: CJK (wide characters) and European.
inline constexpr std::string_view kForeign[] = {
    "\xe5\xad\xa6\xe8\x80\x8c\xe4\xb8\x8d\xe6\x80\x9d\xe5\x88\x99\xe7\xbd\x94\xef\xbc\x8c"
    "\xe6\x80\x9d\xe8\x80\x8c\xe4\xb8\x8d\xe5\xad\xa6\xe5\x88\x99\xe6\xae\x86\xe3\x80\x82",
    "\xe5\x8d\x83\xe9\x87\x8c\xe4\xb9\x8b\xe8\xa1\x8c\xef\xbc\x8c\xe5\xa7\x8b\xe4\xba\x8e"
    "\xe8\xb6\xb3\xe4\xb8\x8b\xe3\x80\x82",
    "L\xe2\x80\x99homme est un roseau pensant.",
    "\xc2\xab Il faut cultiver notre jardin. \xc2\xbb",
    "Der Mensch ist, was er i\xc3\x9f" "t.",
    "\xe2\x80\x9cNon scholae sed vitae discimus.\xe2\x80\x9d",
};

class QuoteGenerator {
 public:
  explicit QuoteGenerator(std::uint32_t seed) : rng_(seed) {}

  // One quotation, without its line end.
  std::string Next() {
    if (rng_() % 40 == 0) return std::string(kForeign[rng_() % std::size(kForeign)]) + Attribution();
    const bool paragraph = rng_() % 100 < 15;
    const std::size_t target = paragraph ? 250 + rng_() % 1250 : 25 + rng_() % 110;
    std::string line;
    while (line.size() < target) {
      if (!line.empty()) line += ' ';
      line += Sentence();
    }
    if (rng_() % 4 != 0) line += Attribution();
    return line;
  }

 private:
  std::string Word() {
    if (rng_() % 3 == 0) return std::string(kProse[rng_() % std::size(kProse)]);
    return std::string(kWords[rng_() % std::size(kWords)]);
  }

  std::string Sentence() {
    std::string s = Word();
    if (s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
    const std::size_t words = 4 + rng_() % 14;
    for (std::size_t i = 1; i < words; ++i) {
      s += rng_() % 8 == 0 ? ", " : rng_() % 300 == 0 ? " \xe2\x80\x94 " : " ";
      s += Word();
    }
    s += rng_() % 6 == 0 ? "?" : rng_() % 9 == 0 ? "!" : ".";
    return s;
  }

  std::string Attribution() {
    return std::string(rng_() % 10 ? " -- " : " \xe2\x80\x94 ") + std::string(kAuthors[rng_() % std::size(kAuthors)]);
  }

  std::mt19937 rng_;
};

}  // namespace zarpo::bench
