// The picker on a file of a million taglines: opening it against loading the
// list alone, and what one key press costs — the redraw on the in-memory
// console, the whole round trip (key in, screen out) on a terminal, and one
// character typed into the filter.
//
//   build/release/bench/picker_bench
//
// BM_OpenPicker / BM_LoadTaglineList is the opening overhead (must stay
// below 2); argument 3 of both is the same text as records, two lines and
// a "%" line each. BM_KeyRedraw is one key's clamp and redraw; BM_TerminalKey adds
// curses' update of a pseudo terminal and the key read (targets: below
// 10 ms at every size, also while filtering). BM_OpenAndSearchAll less
// BM_OpenPicker is a search that scans all million entries. BM_FilterStep
// is one character more in the filter (targets: below 50 ms on the million
// entries, below 2 ms on 15 000).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "console/console.h"
#include "memory_console.h"
#include "picker/picker.h"
#include "tagline_gen.h"
#include "taglines/tagline_list.h"

namespace {

namespace fs = std::filesystem;
using namespace zarpo;

constexpr int kLines = 1'000'000;
constexpr int kSmallLines = 15'000;

// lines generated taglines, CR LF; with record_lines, a "%" line after
// every record_lines of them (a file of records).
std::string WriteFile(const char* tag, int lines, int record_lines = 0) {
  const std::string p =
      (fs::temp_directory_path() / ("zarpo-picker-bench-" + std::string(tag) + std::to_string(::getpid()))).string();
  std::ofstream out(p, std::ios::binary);
  bench::TaglineGenerator gen(4711);
  for (int i = 0; i < lines; ++i) {
    out << gen.Next() << "\r\n";
    if (record_lines > 0 && (i + 1) % record_lines == 0) out << "%\r\n";
  }
  return p;
}

// The million-line file, written once per process.
const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = WriteFile("big", kLines);
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

// The first 15 000 lines of it, or the file ZARPO_BENCH_QUOTES names (the
// real corpus that bench/quotes.sh writes).
const std::string& SmallFile() {
  static const std::string path = [] {
    if (const char* quotes = std::getenv("ZARPO_BENCH_QUOTES"); quotes != nullptr && *quotes != '\0') {
      return std::string(quotes);
    }
    const std::string p = WriteFile("small", kSmallLines);
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

// The 15 000 lines with every 'e' made the byte 0xA5 (a CP866 letter), so
// that no line is UTF-8 and every row is drawn through the 8-bit charset.
const std::string& EightBitFile() {
  static const std::string path = [] {
    std::ifstream in(SmallFile(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : bytes) {
      if (c == 'e') c = '\xA5';
    }
    const std::string p =
        (fs::temp_directory_path() / ("zarpo-picker-bench-8bit" + std::to_string(::getpid()))).string();
    std::ofstream(p, std::ios::binary) << bytes;
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

// The million lines as a file of records: two lines each, then a "%" line
// (500 000 records, every one listed).
const std::string& RecordFile() {
  static const std::string path = [] {
    const std::string p = WriteFile("records", kLines, 2);
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

// Argument 0: the million lines, 1: the 15 000, 2: the 15 000 in 8 bits,
// 3: the million lines in records.
const std::string& FileOf(std::int64_t which) {
  return which == 0 ? BigFile() : which == 1 ? SmallFile() : which == 2 ? EightBitFile() : RecordFile();
}

// The list alone (the argument: FileOf).
void BM_LoadTaglineList(benchmark::State& state) {
  const std::string& file = FileOf(state.range(0));
  for (auto _ : state) {
    taglines::TaglineList list = taglines::LoadTaglineList(file);
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_LoadTaglineList)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// Open, load, draw the first screen, Esc (the argument: FileOf).
void BM_OpenPicker(benchmark::State& state) {
  std::string file = FileOf(state.range(0));
  std::string tagline;
  for (auto _ : state) {
    console::MemoryConsole con({console::kKeyEsc});
    benchmark::DoNotOptimize(picker::PickTagline(con, file, tagline));
  }
}
BENCHMARK(BM_OpenPicker)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Open, then "/" for a text no entry holds: the scan walks the whole list
// (the difference to BM_OpenPicker is that key's cost).
void BM_OpenAndSearchAll(benchmark::State& state) {
  std::string file = BigFile();
  std::string tagline;
  for (auto _ : state) {
    std::vector<int> keys = {'/'};
    for (const char c : std::string_view("no such tagline text")) keys.push_back(c);
    keys.insert(keys.end(), {console::kKeyEnter, console::kKeyEsc});
    console::MemoryConsole con(keys);
    benchmark::DoNotOptimize(picker::PickTagline(con, file, tagline));
  }
}
BENCHMARK(BM_OpenAndSearchAll)->Unit(benchmark::kMillisecond);

// One Down key deep in the list: clamp and redraw the 23 rows.
void BM_KeyRedraw(benchmark::State& state) {
  const taglines::TaglineList list = taglines::LoadTaglineList(BigFile());
  console::MemoryConsole con;
  picker::PickerState st;
  st.entry_count = list.Count();
  st.top_line = list.Count() / 2;
  st.offset = state.range(0);
  picker::ScreenText text;
  text.file_name = BigFile();
  for (auto _ : state) {
    ++st.cursor_row;
    picker::Clamp(st);
    if (st.top_line + 24 > st.entry_count) st.top_line = 0;
    picker::DrawScreen(con, st, list, text);
    benchmark::DoNotOptimize(con.screen().At(1, 4));
  }
}
BENCHMARK(BM_KeyRedraw)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The same on a real terminal: a pseudo terminal of rows x cols (the
// arguments) whose other end types one key per iteration and swallows the
// output. The third argument 1: in the filter's list of the entries that
// hold "the", the found text highlighted.
void BM_TerminalKey(benchmark::State& state) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    state.SkipWithError("no pseudo terminal");
    return;
  }
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(state.range(0));
  ws.ws_col = static_cast<unsigned short>(state.range(1));
  ::ioctl(master, TIOCSWINSZ, &ws);
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done && ::read(master, buf, sizeof buf) > 0) {
    }
  });
  ::setenv("TERM", "xterm", 0);

  const taglines::TaglineList list = taglines::LoadTaglineList(BigFile());
  picker::Filter filter;
  filter.SetText(list, "the");
  {
    console::TerminalConsole con(::ptsname(master));
    con.OpenDisplay();
    picker::PickerState st;
    picker::ScreenText text;
    text.file_name = BigFile();
    if (state.range(2) == 1) {
      text.filtered = &filter.Matches();
      text.filter_text = filter.Text();
      text.highlight = filter.Pattern();
    }
    st.entry_count = text.filtered != nullptr ? static_cast<std::int64_t>(text.filtered->size()) : list.Count();
    st.top_line = st.entry_count / 2;
    st.list_rows = picker::LayoutFor(con.Rows(), con.Cols()).list_rows;
    for (auto _ : state) {
      ++st.cursor_row;
      picker::Clamp(st);
      if (st.top_line + st.list_rows >= st.entry_count) st.top_line = 0;
      picker::DrawScreen(con, st, list, text);
      [[maybe_unused]] ssize_t n = ::write(master, "x", 1);
      benchmark::DoNotOptimize(con.ReadKey());
    }
    con.CloseDisplay();
  }
  // With the terminal side closed the drain's read ends (EIO).
  done = true;
  drain.join();
  ::close(master);
}
BENCHMARK(BM_TerminalKey)
    ->Args({25, 80, 0})
    ->Args({25, 80, 1})
    ->Args({40, 120, 0})
    ->Args({40, 120, 1})
    ->Args({60, 200, 1})
    ->Unit(benchmark::kMicrosecond);

// One character typed into the filter: from the matches of the text before
// it (all entries for the first) to those of the text with it. The first
// argument: FileOf; the second the length of the text after the step, a
// prefix of "the computer".
void BM_FilterStep(benchmark::State& state) {
  static const taglines::TaglineList lists[] = {
      taglines::LoadTaglineList(FileOf(0)), taglines::LoadTaglineList(FileOf(1)),
      taglines::LoadTaglineList(FileOf(2)), taglines::LoadTaglineList(FileOf(3))};
  const taglines::TaglineList& list = lists[state.range(0)];
  const std::string text = std::string("the computer").substr(0, static_cast<std::size_t>(state.range(1)));
  picker::Filter before;
  before.SetText(list, text.substr(0, text.size() - 1));
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    picker::Filter f = before;
    state.ResumeTiming();
    f.SetText(list, text);
    found = f.Matches().size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.counters["before"] = static_cast<double>(before.Matches().size());
}
BENCHMARK(BM_FilterStep)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 3, 4, 5, 12}})
    ->Unit(benchmark::kMillisecond);

// 100 000 lines of the same words in Cyrillic letters (a-z as U+0430 on,
// capitals as U+0410 on): every line goes the folding's slow path.
const std::string& CyrillicFile() {
  static const std::string path = [] {
    const std::string p =
        (fs::temp_directory_path() / ("zarpo-picker-bench-cyrillic" + std::to_string(::getpid()))).string();
    std::ofstream out(p, std::ios::binary);
    bench::TaglineGenerator gen(4711);
    for (int i = 0; i < 100'000; ++i) {
      std::string line;
      for (const char c : gen.Next()) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
          line += c;
          continue;
        }
        const unsigned cp = (lower ? 0x430u : 0x410u) + static_cast<unsigned>(c - (lower ? 'a' : 'A'));
        line += static_cast<char>(0xC0 | (cp >> 6));
        line += static_cast<char>(0x80 | (cp & 0x3F));
      }
      out << line << "\r\n";
    }
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

// The whole list filtered for one text at once: an ASCII one, and two that
// hold letters beyond ASCII (the case folding's path). Argument 0: the
// million entries, 1: the small file, 2: 100 000 Cyrillic lines; the second
// picks the text.
void BM_FilterText(benchmark::State& state) {
  static const taglines::TaglineList big = taglines::LoadTaglineList(BigFile());
  static const taglines::TaglineList small = taglines::LoadTaglineList(SmallFile());
  static const taglines::TaglineList cyrillic = taglines::LoadTaglineList(CyrillicFile());
  const taglines::TaglineList& list = state.range(0) == 0 ? big : state.range(0) == 1 ? small : cyrillic;
  // "the", "été", "При" (in the Cyrillic lines: "the" as "тхе").
  constexpr const char* kTexts[] = {"the", "\xC3\xA9t\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8"};
  const std::string text = kTexts[state.range(1)];
  std::size_t found = 0;
  for (auto _ : state) {
    picker::Filter f;
    f.SetText(list, text);
    found = f.Matches().size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FilterText)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
