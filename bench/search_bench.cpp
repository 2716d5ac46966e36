// Pattern search throughput over realistic taglines, against a naive
// case-insensitive scan and std::search with the standard library's
// Boyer-Moore-Horspool searcher; and loading a 1M-line tagline file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "picker/picker.h"
#include "tagline_gen.h"
#include "taglines/tagline_list.h"

namespace {

using zarpo::bench::TaglineGenerator;

// Upper-cases ASCII letters only, so 'e' (101) becomes 'E' (69), while digits, punctuation and
// bytes from 0x80 up come back unchanged.
constexpr unsigned char Fold(unsigned char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

// Words the taglines never hold, so that every entry is scanned to its end:
// the walk of a search runs through entries like these until it meets one.
const char* PatternOf(std::int64_t length) {
  // The argument is the length of the word returned, and any value but 3 and 5 falls to the
  // ten-letter one.
  switch (length) {
    case 3: return "pet";
    case 5: return "sheep";
    default: return "typewriter";
  }
}

// Built on the first call and then shared. The fixed seed gives all three matchers the same 20 000
// entries, so their times and hits can be compared.
const std::vector<std::string>& Entries() {
  static const std::vector<std::string> entries = [] {
    TaglineGenerator gen(42);
    std::vector<std::string> out(20000);
    for (auto& e : out) e = gen.Next();
    return out;
  }();
  return entries;
}

// Bytes of one pass over the entries. They hold no line ends, so only text that is searched counts
// towards the throughput.
std::int64_t EntryBytes() {
  std::int64_t total = 0;
  for (const auto& e : Entries()) total += static_cast<std::int64_t>(e.size());
  return total;
}

// Expects `upper` already folded, as only the text side is folded here. Testing pos + m <= n
// rather than pos <= n - m keeps the unsigned arithmetic from wrapping when the text is shorter
// than the pattern. With "PET" in "a pet" (m = 3, n = 5), pos runs from 0 to 2 and matches at 2.
const char* NaiveFind(const std::string& upper, const char* text, std::size_t n) {
  const std::size_t m = upper.size();
  for (std::size_t pos = 0; pos + m <= n; ++pos) {
    std::size_t i = 0;
    while (i < m && Fold(static_cast<unsigned char>(text[pos + i])) == static_cast<unsigned char>(upper[i])) ++i;
    if (i == m) return text + pos;
  }
  return nullptr;
}

void BM_FindPattern(benchmark::State& state) {
  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, PatternOf(state.range(0)));
  std::int64_t hits = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the hits of one pass whatever the number of
    // iterations.
    hits = 0;
    for (const auto& e : Entries()) {
      // The comparison adds 0 or 1, which counts entries that match, not occurrences within them.
      hits += zarpo::picker::FindPattern(sp, e.data(), static_cast<std::int64_t>(e.size())) != nullptr;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * EntryBytes());
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_NaiveScan(benchmark::State& state) {
  std::string upper = PatternOf(state.range(0));
  // Folded once before the timed loop, as NaiveFind requires.
  for (char& c : upper) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& e : Entries()) hits += NaiveFind(upper, e.data(), e.size()) != nullptr;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * EntryBytes());
  state.counters["hits"] = static_cast<double>(hits);
}

// Must agree with FoldEqual: characters that compare equal need the same hash. 'p' and 'P' both
// give 80; with different hashes the searcher could look up the wrong shift and jump over a match.
struct FoldHash {
  std::size_t operator()(char c) const { return Fold(static_cast<unsigned char>(c)); }
};
struct FoldEqual {
  bool operator()(char a, char b) const {
    return Fold(static_cast<unsigned char>(a)) == Fold(static_cast<unsigned char>(b));
  }
};

void BM_StdHorspool(benchmark::State& state) {
  const std::string pattern = PatternOf(state.range(0));
  // The searcher keeps iterators into `pattern`, which therefore has to outlive it. Its skip table
  // is built here, outside the timed loop.
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end(), FoldHash(), FoldEqual());
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& e : Entries()) hits += std::search(e.begin(), e.end(), searcher) != e.end();
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * EntryBytes());
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_FindPattern)->Arg(3)->Arg(5)->Arg(10);
BENCHMARK(BM_NaiveScan)->Arg(3)->Arg(5)->Arg(10);
BENCHMARK(BM_StdHorspool)->Arg(3)->Arg(5)->Arg(10);

// ---------------------------------------------------------------------------
// A 1M-line tagline file (CR LF line ends, about 70 MB), written once.

struct BigFile {
  std::filesystem::path dir;
  std::string path;
  // Size of the file with its CR LF ends, summed as the blocks are written.
  std::int64_t bytes = 0;

  BigFile() {
    // The process id keeps runs at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("zarpo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "tags-1m.txt").string();
    TaglineGenerator gen(1);
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < 1000000; ++i) {
      block += gen.Next();
      block += "\r\n";
      if (block.size() > (1 << 20)) {
        out << block;
        bytes += static_cast<std::int64_t>(block.size());
        block.clear();
      }
    }
    // Writes what is left since the last full block. The stream closes when the constructor ends,
    // so the file is complete before a caller gets the path.
    out << block;
    bytes += static_cast<std::int64_t>(block.size());
  }
  ~BigFile() { std::filesystem::remove_all(dir); }
};

// Written on the first call and removed at normal exit. Callers fetch it ahead of their timed
// loop, which keeps the writing out of the measurement.
const BigFile& Big() {
  static const BigFile file;
  return file;
}

std::int64_t ScanList(const zarpo::taglines::TaglineList& list, const zarpo::picker::SearchPattern& sp) {
  std::int64_t hits = 0;
  for (std::int64_t k = 0; k < list.Count(); ++k) {
    const char* e = list.Entry(k);
    // Entries are read as NUL-terminated strings, so the strlen for each one is part of the
    // measured scan.
    hits += zarpo::picker::FindPattern(sp, e, static_cast<std::int64_t>(std::strlen(e))) != nullptr;
  }
  return hits;
}

void BM_LoadTaglineList(benchmark::State& state) {
  const BigFile& file = Big();
  std::int64_t count = 0;
  for (auto _ : state) {
    // The list lives for one iteration, so its destruction is timed along with the load.
    zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(file.path);
    count = list.Count();
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * file.bytes);
  state.counters["entries"] = static_cast<double>(count);
}

void BM_ScanLoadedList(benchmark::State& state) {
  const zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(Big().path);
  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, PatternOf(5));
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = ScanList(list, sp);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The picker's search for a text no entry holds: FindInList in one pass over
// the whole list's text, against ScanList's call of FindPattern per entry
// above.
void BM_FindInLoadedList(benchmark::State& state) {
  const zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(Big().path);
  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, state.range(0) == 0 ? "typewriter" : "pet");
  std::int64_t found = 0;
  for (auto _ : state) {
    found = zarpo::picker::FindInList(sp, list, 0);
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}

void BM_LoadAndScan(benchmark::State& state) {
  const BigFile& file = Big();
  zarpo::picker::SearchPattern sp;
  zarpo::picker::PreparePattern(sp, PatternOf(5));
  std::int64_t hits = 0;
  for (auto _ : state) {
    const zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(file.path);
    hits = ScanList(list, sp);
    benchmark::DoNotOptimize(hits);
  }
  // Counts the file once per iteration, although each iteration both loads and scans it.
  state.SetBytesProcessed(state.iterations() * file.bytes);
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_LoadTaglineList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoadedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindInLoadedList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
