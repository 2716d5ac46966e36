// The program's one 64-bit hash: for keys of lines, names of files and
// seeds, never for secrets.
// Uses no other room; every other room may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarpo::platform {

// A 64-bit hash of bytes under key: each bit of the bytes, of their number
// and of key changes about half the bits of the result. Words are taken in
// the machine's byte order, so a hash kept in a file belongs to the machine
// that made it.
inline std::uint64_t Hash64(std::string_view bytes, std::uint64_t key = 0) {
  // splitmix64's finaliser: it spreads every input bit over all 64.
  const auto mix = [](std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    x ^= x >> 31;
    return x;
  };
  // The key and size go in mixed, so that no first word can cancel them;
  // each word then costs one multiplication, and the end mixes it all.
  std::uint64_t h = mix(key + 0x9E3779B97F4A7C15u * (bytes.size() + 1));
  const auto step = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    step(word);
  }
  if (i < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, bytes.size() - i);
    step(word);
  }
  return mix(h);
}

}  // namespace zarpo::platform
