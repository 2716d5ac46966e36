// Shared bits of the fuzz harnesses: a check that reports and aborts (so
// libFuzzer keeps the input), and the decoding rules of text streams written
// out plainly as the reference the readers are held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace zarpo::fuzz {

// The characters a text stream delivers for these bytes: everything before
// the first Ctrl-Z, with every CR left out.
inline std::string DecodeText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  return text;
}

// Repeats body until it is longer than min_size, so that inputs small enough
// to mutate quickly still reach across the reader's 64 KiB blocks.
inline std::string Stretch(std::string_view body, std::size_t min_size) {
  std::string out(body);
  if (body.empty()) return out;
  while (out.size() <= min_size) out += std::string(out);  // doubling: few steps
  return out;
}

// Reads input front to back; past the end every byte is 0.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Bytes(std::size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string_view Rest() { return Bytes(size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace zarpo::fuzz
