// Counting and reading tagline files, and the random choice.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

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

// The count of CountLines, or -1 when name cannot be opened; in stays at
// the end of the file, open for a second pass.
std::int64_t OpenAndCount(platform::TextReader& in, const std::string& name) {
  if (!in.OpenRegular(name)) return -1;
  const std::uint64_t count = in.SkipPieces(platform::TextReader::kWholeLine, UINT64_MAX);
  if (in.Error()) FailRead(name, in);
  return static_cast<std::int64_t>(count);
}

// Line n (from 1) of in, read from its start; false when it has fewer.
bool ReadLineNumber(platform::TextReader& in, const std::string& name, std::int64_t n, std::string& tagline) {
  in.SkipPieces(platform::TextReader::kWholeLine, static_cast<std::uint64_t>(n - 1));
  if (in.Error()) FailRead(name, in);
  if (in.Eof()) return false;
  const std::size_t got = in.ReadLine(tagline);
  if (in.Error()) FailRead(name, in);
  return got > 0;
}

// A mixing function with good avalanche, so that seeds close in time and
// process id give unrelated generator states.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::int64_t CountLines(const std::string& name) {
  platform::TextReader in;
  return OpenAndCount(in, name);
}

void ReadTagline(const std::string& name, std::int64_t n, std::string& tagline) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  if (n <= 0) return;
  if (ReadLineNumber(in, name, n, tagline)) return;
  if (!in.Rewind()) FailRead(name, in);
  // Fewer than n lines: the buffer gets the last one.
  for (std::int64_t i = 0; i < n && !in.Eof(); ++i) {
    in.ReadLine(tagline);
    if (in.Error()) FailRead(name, in);
  }
}

void SeedRandom(RandomState& state) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  const std::uint64_t mixed = Mix(ns ^ Mix(static_cast<std::uint64_t>(::getpid())));
  state.value = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

std::uint64_t RandomBelow(RandomState& state, std::uint64_t n) {
  if (n <= 0xFFFF) return (static_cast<std::uint64_t>(Step(state)) * n) >> 16;
  std::uint64_t h = 0;
  for (int i = 0; i < 4; ++i) h = (h << 16) | Step(state);
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(h) * n) >> 64);
}

void ChooseRandomTagline(const std::string& name, RandomState& state, std::string& tagline) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  // The count, as CountLines makes it, one read block at a time. Where each
  // block's run of lines begins is noted, so that the draw is found again
  // by reading at most a block and the line that ends in it, wherever it
  // lies. The notes are thinned to every other one when they grow, so they
  // stay a few kilobytes however large the file is.
  struct Mark {
    std::uint64_t line;    // the lines before it
    std::uint64_t offset;  // its raw offset
  };
  std::vector<Mark> marks;
  std::uint64_t count = 0;
  for (;;) {
    if (marks.size() == 4096) {
      for (std::size_t k = 0; k < marks.size() / 2; ++k) marks[k] = marks[2 * k];
      marks.resize(marks.size() / 2);
    }
    marks.push_back({count, in.Offset()});
    count += in.TakeLines(platform::TextReader::kWholeLine, UINT64_MAX, {}).lines;
    in.SkipPiece(platform::TextReader::kWholeLine);  // the line into the next block, or the end
    ++count;
    if (in.Error()) FailRead(name, in);
    if (in.Eof()) break;
  }
  // The count's last read finds the end after a final line end; a last line
  // without one is met by that read itself.
  const std::uint64_t lines = in.LastPieceSize() > 0 ? count : count - 1;
  if (lines == 0) return;  // no text: the buffer keeps what it held
  const std::uint64_t n = RandomBelow(state, lines) + 1;

  const auto after = std::upper_bound(marks.begin(), marks.end(), n - 1,
                                      [](std::uint64_t line, const Mark& m) { return line < m.line; });
  const Mark& from = *(after - 1);  // the first mark is line 0 at offset 0
  if (in.SeekTo(from.offset) && ReadLineNumber(in, name, static_cast<std::int64_t>(n - from.line), tagline)) {
    return;
  }
  // The file changed under us, or could not be read again: the plain read
  // below decides, and reports a read error.
  in.Close();
  ReadTagline(name, static_cast<std::int64_t>(n), tagline);
}

}  // namespace zarpo::taglines
