// Micro-benchmarks of the reading and writing paths: piece reads over LF and
// CR LF text, the bulk piece count, CountLines over a file, the message copy
// and the tagline wrap. Bytes per second are of the raw input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_data.h"
#include "driver/driver.h"
#include "platform/text.h"
#include "taglines/reading.h"

namespace {

using zarpo::platform::TextReader;
using zarpo::platform::TextWriter;

// 20 000 tagline lines (about 2.2 MB): every seventh ends in CR LF.
const std::string& MixedText() {
  static const std::string text = zarpo::bench::TaglineText(20000);
  return text;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

std::string WithCarriageReturns(const std::string& text) {
  std::string out;
  for (const char c : WithoutCarriageReturns(text)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string& LfText() {
  static const std::string text = WithoutCarriageReturns(MixedText());
  return text;
}

const std::string& CrLfText() {
  static const std::string text = WithCarriageReturns(MixedText());
  return text;
}

const std::string& Pick(int which) {
  switch (which) {
    case 0: return LfText();
    case 1: return CrLfText();
    default: return MixedText();
  }
}

const char* const kKinds[] = {"LF", "CRLF", "mixed"};

// ReadLine over the whole text, one line at a time.
void BM_ReadLine(benchmark::State& state) {
  const std::string& text = Pick(static_cast<int>(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  std::string line;
  for (auto _ : state) {
    TextReader in = TextReader::FromMemory(text);
    std::uint64_t pieces = 0;
    do {
      in.ReadLine(line);
      ++pieces;
    } while (!in.Eof());
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLine)->DenseRange(0, 2);

// The count as single reads: SkipPiece of whole lines until the end.
void BM_SkipPieceOneByOne(benchmark::State& state) {
  const std::string& text = Pick(static_cast<int>(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) {
    TextReader in = TextReader::FromMemory(text);
    std::uint64_t pieces = 0;
    do {
      in.SkipPiece(TextReader::kWholeLine);
      ++pieces;
    } while (!in.Eof());
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipPieceOneByOne)->DenseRange(0, 2);

// The count as CountLines makes it: SkipPieces, lines in bulk.
void BM_SkipPieces(benchmark::State& state) {
  const std::string& text = Pick(static_cast<int>(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) {
    TextReader in = TextReader::FromMemory(text);
    benchmark::DoNotOptimize(in.SkipPieces(TextReader::kWholeLine, UINT64_MAX));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipPieces)->DenseRange(0, 2);

// CountLines over a file of range(0) lines (from the page cache).
void BM_CountLinesFile(benchmark::State& state) {
  const long lines = static_cast<long>(state.range(0));
  char name[] = "/tmp/zarpo-bench-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  std::uint64_t size = 0;
  zarpo::bench::TaglineText(lines, [&](const std::string& part) {
    if (::write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size())) std::abort();
    size += part.size();
  });
  ::close(fd);
  for (auto _ : state) benchmark::DoNotOptimize(zarpo::taglines::CountLines(name));
  ::unlink(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CountLinesFile)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The message copy into memory: 8 MB of CR LF message text (range 1) or the
// same text with LF line ends (range 0), tear line at the end; and under
// /again the LF text with a tagline block in front of its tear line
// (range 2).
void BM_RewriteMessage(benchmark::State& state) {
  static const std::string crlf = zarpo::bench::MessageText(8 << 20);
  static const std::string lf = WithoutCarriageReturns(crlf);
  static const std::string tagged = [] {
    std::string t = lf;
    t.insert(t.rfind("--- Editor"), "\n... The tagline drawn before.\n");
    return t;
  }();
  const std::string& text = state.range(0) == 2 ? tagged : state.range(0) != 0 ? crlf : lf;
  state.SetLabel(state.range(0) == 2 ? "LF again" : state.range(0) != 0 ? "CRLF" : "LF");
  std::string sink;
  for (auto _ : state) {
    sink.clear();
    TextReader in = TextReader::FromMemory(text);
    auto out = TextWriter::ToString(&sink);
    zarpo::driver::RunOptions options;
    options.again = state.range(0) == 2;
    const zarpo::driver::InsertionPoint at = zarpo::driver::CopyToInsertionPoint(in, *out, options, "MSG.TXT");
    if (at.stop != zarpo::driver::CopyStop::kTaglineLine) {
      zarpo::driver::WriteTaglineBlock(*out, at, options, "A tagline of a usual length, chosen for the benchmark.\n");
    }
    zarpo::driver::CopyRest(in, *out, at, nullptr, "MSG.TXT");
    out->Finish();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RewriteMessage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// WrapTagline of a one-line tagline, a 93-character one that wraps once, and
// a 252-character one that wraps three times.
void BM_WrapTagline(benchmark::State& state) {
  static const std::string kTaglines[] = {
      "Murphy was an optimist.\n",
      "Ideas_are cheap; the trouble is that nobody ever agrees on which one of them to build first.\n",
      std::string(zarpo::bench::kWords[7]) + " " +
          [] {
            zarpo::bench::Lcg rng{42};
            return zarpo::bench::Line(rng, 249);
          }() +
          "\n",
  };
  const std::string& tagline = kTaglines[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(zarpo::driver::WrapTagline(tagline));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tagline.size()));
}
BENCHMARK(BM_WrapTagline)->DenseRange(0, 2);

}  // namespace
