// Deterministic tagline text for the benchmarks: lines of ordinary English
// words, 24 to 116 characters long (about 70 with the CR LF), capitalised
// like the taglines people collect, some in capitals throughout.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace zarpo::bench {

// Builds made-up sentences from this word table, one random engine deciding length, capitals,
// separators, words and closing mark. Each draw advances the engine, so a tagline depends on the
// seed and on the calls before it. Changing the table or the order of draws changes the text a
// seed gives.
inline constexpr std::string_view kWords[] = {
    "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
    "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
    "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
    "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
    "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look",
    "two", "more", "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
    "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get",
    "come", "made", "may", "part", "computer", "modem", "sysop", "message", "tagline", "editor",
    "board", "never", "always", "coffee", "keyboard", "reboot", "error", "disk", "floppy", "byte",
    "program", "windows", "bug", "feature", "manual", "reading", "life", "cat", "dog", "money", "love",
    "wife", "husband", "beer", "tomorrow", "yesterday", "nothing", "everything", "somebody", "world",
    "brain", "mind", "truth", "lies", "politics", "teacher", "doctor", "lawyer", "friday", "monday",
};

class TaglineGenerator {
 public:
  explicit TaglineGenerator(std::uint32_t seed) : rng_(seed) {}

  // One tagline, without its line end.
  std::string Next() {
    // A lower bound, not a limit: the loop stops at the first word to reach it, so with 116 a line
    // at 115 can still gain ", everything" (127) and the closing mark (128).
    const std::size_t target = 24 + rng_() % 93;
    const bool shout = rng_() % 16 == 0;
    std::string line;
    while (line.size() < target) {
      if (!line.empty()) line += rng_() % 9 == 0 ? ", " : " ";
      std::string word(kWords[rng_() % std::size(kWords)]);
      // Subtracting 32 is right only while every table word starts with a lower-case ASCII letter.
      if (line.empty() || shout) word[0] = static_cast<char>(word[0] - 32);
      if (shout) {
        // The range test leaves the already raised first letter alone.
        for (char& c : word) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
      line += word;
    }
    line += rng_() % 4 == 0 ? "!" : ".";
    return line;
  }

 private:
  // The standard fixes this engine's output, and plain % keeps results equal across libraries,
  // unlike std distributions.
  std::mt19937 rng_;
};

}  // namespace zarpo::bench
