// Counting and reading tagline files, and the random choice.
#include <sys/stat.h>

#include <algorithm>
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

// The count of CountLines, or -1 when name cannot be opened; in stays at
// the end of the file, open for a second pass.
std::int64_t OpenAndCount(platform::TextReader& in, const std::string& name) {
  if (!in.Open(name)) return -1;
  const std::uint64_t count = in.SkipPieces(kCountPiece, UINT64_MAX);
  if (in.Error()) FailRead(name, in);
  return static_cast<std::int64_t>(count);
}

}  // namespace

std::int64_t CountLines(const std::string& name) {
  platform::TextReader in;
  return OpenAndCount(in, name);
}

void ReadTagline(const std::string& name, std::int64_t n, std::string& tagline) {
  platform::TextReader in;
  if (!in.Open(name)) platform::Fail(ReportSystemError(name));
  if (n <= 0) return;
  std::array<char, kTaglinePiece> piece;
  // Each of the n reads into the buffer; once the end is met no further read
  // can store anything, so the loop may stop there.
  const auto read_each = [&] {
    for (std::int64_t i = 0; i < n && !in.Eof(); ++i) {
      const std::size_t got = in.ReadPiece(piece);
      if (in.Error()) FailRead(name, in);
      if (got > 0) tagline.assign(piece.data(), got);
    }
  };
  // A pipe or device can be read only once.
  if (!S_ISREG(in.Status().st_mode)) return read_each();
  // The pieces before n are only counted.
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
  // Fewer than n pieces: the buffer must get the last one, so read them all
  // again, each into the buffer.
  if (!in.Rewind()) FailRead(name, in);
  read_each();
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
  // CountLines, with the reader kept open for the second pass.
  platform::TextReader in;
  const std::int64_t count = OpenAndCount(in, name);
  const std::uint64_t below = count > 1 ? static_cast<std::uint64_t>(count - 1) : 0;
  const std::int64_t n = static_cast<std::int64_t>(RandomBelow(state, below)) + 1;

  // When no line was cut into pieces, every piece is a whole line of at
  // most 249 characters, for the tagline reads too, and a line in the later
  // half of the file is found quicker from its end: the k-th line end
  // before the end of the text is where piece (pieces - k + 2) begins. A
  // last line without a line end is a piece of its own.
  // Only a regular file can be read again from a chosen place.
  if (count > 0 && !in.SplitLine() && S_ISREG(in.Status().st_mode)) {
    const bool open_end = in.LastPieceSize() > 0;  // the text does not end in a line end
    const std::int64_t pieces = open_end ? count : count - 1;
    if (pieces == 0) return;  // no text: the buffer keeps what it held
    const std::int64_t wanted = std::min(n, pieces);
    if (wanted > pieces / 2) {
      const auto from_end = static_cast<std::uint64_t>(pieces - wanted + 1);  // 1 = the last piece
      std::uint64_t start = 0;
      std::array<char, kTaglinePiece> piece;
      if (in.LineStartBefore(in.TextEnd(), from_end + (open_end ? 0 : 1), start) && in.SeekTo(start)) {
        const std::size_t got = in.ReadPiece(piece);
        if (got > 0 && !in.Error()) {
          tagline.assign(piece.data(), got);
          return;
        }
      }
      // The file changed under us, or could not be read again: the plain
      // read below decides, and reports a read error.
    }
  }
  in.Close();
  ReadTagline(name, n, tagline);
}

}  // namespace zarpo::taglines
