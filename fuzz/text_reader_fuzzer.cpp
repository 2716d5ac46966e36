// TextReader::FromMemory read piece by piece with changing limits, each read
// held against a plain model of the text-stream rules: CR dropped, Ctrl-Z
// ends the text, a read stops after '\n' or at its limit, the end-of-file
// flag only from a read that reaches the end, and a read that finds the end
// at once returns 0 and leaves the buffer alone.
//
// Input: [header] [skip mask] [filler code, when asked for] [limit codes...] [text]
//   header bits 0-2: number of limits - 1 (they are used in turn);
//   header bits 3-4 both set: the text is put behind a filler that ends
//   2 * (filler code) bytes before the reader's 64 KiB block does, so the
//   text straddles a block end; the filler is 'x' (skipped in one read
//   first) or, with header bit 5, CRs only (an all-CR block). It costs
//   about a millisecond a run, so only one header in four asks for it;
//   skip mask bit i: limit i is read with SkipPiece instead of ReadPiece;
//   limit code c: c below 0xF0 is the limit itself, 0xFF a whole line
//   (ReadLine, or SkipPiece of kWholeLine), the others a large limit of
//   (c - 0xEF) * 20000 characters.
// The raw bytes (ReadBytesAt) are asked for before the first read and in the
// middle: they are the input as it is, and asking does not move the reads.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "platform/text.h"

namespace {

using zarpo::fuzz::ByteSource;

struct Model {
  std::string text;
  std::size_t pos = 0;
  bool eof = false;

  // The characters the next read of this limit delivers; sets eof when the
  // read runs into the end.
  std::string_view Read(std::size_t limit) {
    const std::string_view rest = std::string_view(text).substr(pos);
    std::size_t take = std::min(limit, rest.size());
    const std::size_t line_end = rest.substr(0, take).find('\n');
    if (line_end != std::string_view::npos) {
      take = line_end + 1;
    } else if (take < limit) {
      eof = true;  // the text ran out before the limit or a line end
    }
    pos += take;
    return rest.substr(0, take);
  }
};

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kWhole = zarpo::platform::TextReader::kWholeLine;
constexpr char kFill = '\x5a';

bool Untouched(std::span<const char> s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == kFill; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSource src(data, size);
  const std::uint8_t header = src.Byte();
  const std::uint8_t skip_mask = src.Byte();
  const std::size_t count = (header & 7u) + 1;
  const bool filler = (header & 0x18u) == 0x18u;
  const char filler_char = (header & 0x20u) != 0 ? '\r' : 'x';
  const std::size_t filler_size = filler ? kBlock - 2 * std::size_t{src.Byte()} : 0;
  std::vector<std::size_t> limits;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = src.Byte();
    limits.push_back(c == 0xFF ? kWhole : c < 0xF0 ? c : static_cast<std::size_t>(c - 0xEF) * 20000);
  }
  const std::string_view text = src.Rest();
  std::string with_filler;
  if (filler) with_filler = std::string(filler_size, filler_char) + std::string(text);
  // Without a filler the reader gets the fuzzer's own buffer, which ends
  // exactly where the input does, so a read past it is caught.
  const std::string_view bytes = filler ? std::string_view(with_filler) : text;

  Model model;
  // The filler decodes to itself or to nothing; decoding only the text keeps
  // a run fast.
  if (filler_char == 'x') model.text.assign(filler_size, 'x');
  model.text += zarpo::fuzz::DecodeText(text);
  zarpo::platform::TextReader reader = zarpo::platform::TextReader::FromMemory(bytes);
  // The twin takes the other kind of read at every step: skipping a piece
  // and reading it must leave the stream in the same place.
  zarpo::platform::TextReader twin = zarpo::platform::TextReader::FromMemory(bytes);
  FUZZ_CHECK(reader.IsOpen());
  FUZZ_CHECK(!reader.Eof() && !reader.Error());  // not even for an empty text

  // The raw bytes from an offset the input picks: all of them as they are.
  const auto check_raw = [&](zarpo::platform::TextReader& in, std::size_t at) {
    at = bytes.empty() ? 0 : at % (bytes.size() + 1);
    std::vector<char> raw(97);
    const std::size_t got = in.ReadBytesAt(at, raw);
    FUZZ_CHECK(std::string_view(raw.data(), got) == bytes.substr(at, raw.size()));
    FUZZ_CHECK(!in.Error());
  };
  check_raw(reader, header * 31u);

  std::size_t largest = 0;
  for (const std::size_t limit : limits) {
    if (limit != kWhole) largest = std::max(largest, limit);
  }
  std::vector<char> buffer(largest, kFill);
  // The 'x' filler goes in one read that stops at its limit.
  if (filler && filler_char == 'x') {
    FUZZ_CHECK(model.Read(filler_size).size() == filler_size);
    FUZZ_CHECK(reader.SkipPiece(filler_size) == filler_size);
    FUZZ_CHECK(twin.SkipPiece(filler_size) == filler_size);
    FUZZ_CHECK(!reader.Eof() && !twin.Eof());
  }
  bool read_after_eof = false;
  // Every read with a limit above 0 moves on or meets the end, so this bound
  // only matters for a run of zero limits.
  const std::size_t max_reads = 2 * (model.text.size() - model.pos) + 4 * count + 8;
  for (std::size_t n = 0; n < max_reads && !read_after_eof; ++n) {
    const std::size_t slot = n % count;
    const std::size_t limit = limits[slot];
    const bool skip = ((skip_mask >> slot) & 1u) != 0;
    const bool eof_before = model.eof;
    if (n == count) check_raw(twin, n * 131u + skip_mask);
    if (limit == kWhole) {
      const std::string_view line = model.Read(SIZE_MAX);
      std::string read = "kept";
      const std::size_t got = skip ? reader.SkipPiece(kWhole) : reader.ReadLine(read);
      const std::size_t twin_got = skip ? twin.ReadLine(read) : twin.SkipPiece(kWhole);
      FUZZ_CHECK(got == twin_got && got == line.size());
      FUZZ_CHECK(read == (got == 0 ? std::string_view("kept") : line));
      FUZZ_CHECK(reader.Eof() == model.eof && !reader.Error());
      FUZZ_CHECK(twin.Eof() == reader.Eof() && !twin.Error());
      if (eof_before) read_after_eof = true;
      continue;
    }
    const std::string_view want = model.Read(limit);
    const std::span<char> out(buffer.data(), limit);
    const std::size_t got = skip ? reader.SkipPiece(limit) : reader.ReadPiece(out);
    const std::size_t twin_got = skip ? twin.ReadPiece(out) : twin.SkipPiece(limit);
    FUZZ_CHECK(got == twin_got);
    FUZZ_CHECK(got <= limit);
    // Exactly the piece is stored: nothing right behind it or at the end of
    // the span, nothing at all for 0. The buffer is filled again for the
    // next read; checking only near the piece keeps large limits cheap.
    FUZZ_CHECK(std::string_view(buffer.data(), got) == want.substr(0, got));
    FUZZ_CHECK(Untouched(out.subspan(got, std::min<std::size_t>(limit - got, 64))));
    FUZZ_CHECK(limit == got || out[limit - 1] == kFill);
    std::fill_n(buffer.begin(), got, kFill);
    FUZZ_CHECK(got == want.size());
    FUZZ_CHECK(reader.Eof() == model.eof);
    FUZZ_CHECK(!reader.Error());
    FUZZ_CHECK(twin.Eof() == reader.Eof() && !twin.Error());
    if (eof_before) read_after_eof = true;
  }
  // Past the end, every further read of either kind finds nothing.
  if (model.eof) {
    std::vector<char> small(16, kFill);
    FUZZ_CHECK(reader.ReadPiece(small) == 0);
    FUZZ_CHECK(Untouched(small));
    FUZZ_CHECK(reader.SkipPiece(1000) == 0);
    FUZZ_CHECK(reader.Eof() && !reader.Error());
  }
  return 0;
}
