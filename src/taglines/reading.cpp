// Counting and reading tagline files, and the random choice.
#include <array>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

[[noreturn]] void FailRead(const std::string& name, const platform::TextReader& in) {
  platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
}

std::uint32_t Step(RandomState& state) {
  state.value = state.value * 1103515245u + 12345u;
  return state.value >> 16;
}

}  // namespace

std::int64_t CountLines(const std::string& name) {
  platform::TextReader in;
  if (!in.Open(name)) return -1;
  const std::uint64_t count = in.SkipPieces(kCountPiece, UINT64_MAX);
  if (in.Error()) FailRead(name, in);
  return static_cast<std::int64_t>(count);
}

void ReadTagline(const std::string& name, std::int64_t n, std::string& tagline) {
  platform::TextReader in;
  if (!in.Open(name)) platform::Fail(ReportSystemError(name));
  if (n <= 0) return;
  std::array<char, kTaglinePiece> piece;
  // The pieces before n are only counted; once the end is met no further
  // read can store anything, so the buffer must get the last piece there is.
  in.SkipPieces(kTaglinePiece, static_cast<std::uint64_t>(n - 1));
  if (in.Error()) FailRead(name, in);
  if (!in.Eof()) {
    const std::size_t got = in.ReadPiece(piece);
    if (in.Error()) FailRead(name, in);
    if (got > 0) {
      tagline.assign(piece.data(), got);
      return;
    }
  }
  // Fewer than n pieces: read them all again, each into the buffer.
  if (!in.Rewind()) FailRead(name, in);
  for (std::int64_t i = 0; i < n && !in.Eof(); ++i) {
    const std::size_t got = in.ReadPiece(piece);
    if (in.Error()) FailRead(name, in);
    if (got > 0) tagline.assign(piece.data(), got);
  }
}

void SeedRandom(RandomState& state) { state.value = static_cast<std::uint32_t>(std::time(nullptr)); }

std::uint64_t RandomBelow(RandomState& state, std::uint64_t n) {
  if (n <= 0xFFFF) return (static_cast<std::uint64_t>(Step(state)) * n) >> 16;
  std::uint64_t h = 0;
  for (int i = 0; i < 4; ++i) h = (h << 16) | Step(state);
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(h) * n) >> 64);
}

void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline) {
  const std::int64_t count = CountLines(name);
  const std::uint64_t below = count > 1 ? static_cast<std::uint64_t>(count - 1) : 0;
  const std::int64_t n = static_cast<std::int64_t>(RandomBelow(state, below)) + 1;
  ReadTagline(name, n, tagline);
}

}  // namespace zarpo::taglines
