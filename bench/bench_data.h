// The deterministic data of the benchmarks: tagline files and messages.
// The same arguments always give the same bytes: the generator is a fixed
// linear congruential one, seeded from the arguments only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarpo::bench {

struct Lcg {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{Next()} * n) >> 31); }
};

inline constexpr std::string_view kWords[] = {
    "the",     "a",        "of",      "to",       "and",     "is",       "in",      "it",      "that",
    "you",     "computer", "program", "never",    "always",  "bug",      "feature", "coffee",  "modem",
    "tagline", "message",  "user",    "error",    "disk",    "floppy",   "keyboard", "mouse",  "cat",
    "dog",     "life",     "time",    "money",    "Murphy",  "law",      "works",   "broken", "why",
    "because", "nothing",  "every",   "FidoNet",  "BBS",     "sysop",    "echo",    "reply",  "quote",
    "DOS",     "Windows",  "memory",  "byte",     "kilobyte", "megabyte", "crash",  "reboot", "again",
    "today",   "tomorrow", "yesterday", "logic",  "reality", "question", "answer",  "wrong",  "right",
    "smile",   "think",    "before",  "after",    "coding",  "manual",   "RTFM",    "help!",  "online",
    "offline", "I",        "am",      "not",      "here",    "there",    "was",     "were",   "will",
    "do",      "don't",    "can't",   "won't",    "beer",    "pizza",    "night",   "day",    "brain",
};
inline constexpr std::uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// One line of exactly `length` characters of words and punctuation.
inline std::string Line(Lcg& rng, std::size_t length) {
  std::string line;
  while (line.size() < length) {
    if (!line.empty()) line += ' ';
    line += kWords[rng.Below(kWordCount)];
    if (rng.Below(8) == 0) line += ",.;!?"[rng.Below(5)];
  }
  line.resize(length);
  if (line.back() == ' ') line.back() = '.';
  return line;
}

// Tagline file text: `lines` lines of 20-200 characters, every seventh with
// a CR LF line end, the last line ended. Handed out in parts of about 1 MiB.
template <class Sink>
void TaglineText(long lines, Sink&& sink) {
  Lcg rng{0x7a61'7270'6f00'0000ull ^ static_cast<std::uint64_t>(lines)};
  std::string out;
  for (long i = 0; i < lines; ++i) {
    out += Line(rng, 20 + rng.Below(181));
    out += (i % 7 == 3) ? "\r\n" : "\n";
    if (out.size() > (1 << 20)) {
      sink(out);
      out.clear();
    }
  }
  sink(out);
}

// Message text of at least `bytes` bytes: CR LF lines of 30-78 characters
// in paragraphs, then a tear line and an origin line.
template <class Sink>
void MessageText(long bytes, Sink&& sink) {
  Lcg rng{0x6d65'7373'6167'6500ull ^ static_cast<std::uint64_t>(bytes)};
  std::string out = "Hello all,\r\n\r\n";
  long written = 0;
  while (written + static_cast<long>(out.size()) < bytes) {
    if (rng.Below(12) == 0) {
      out += "\r\n";
    } else {
      out += Line(rng, 30 + rng.Below(49));
      out += "\r\n";
    }
    if (out.size() > (1 << 20)) {
      sink(out);
      written += static_cast<long>(out.size());
      out.clear();
    }
  }
  out += "--- Editor 1.0\r\n * Origin: The benchmark board (2:999/999)\r\n";
  sink(out);
}

inline std::string TaglineText(long lines) {
  std::string all;
  TaglineText(lines, [&](const std::string& part) { all += part; });
  return all;
}

inline std::string MessageText(long bytes) {
  std::string all;
  MessageText(bytes, [&](const std::string& part) { all += part; });
  return all;
}

}  // namespace zarpo::bench
