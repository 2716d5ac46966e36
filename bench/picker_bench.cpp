// The picker on a file of a million taglines: opening it against loading the
// list alone, and what one key press costs — the redraw on the in-memory
// console, and the whole round trip (key in, screen out) on a terminal.
//
//   build/release/bench/picker_bench
//
// BM_OpenPicker / BM_LoadTaglineList is the opening overhead (must stay
// below 2). BM_KeyRedraw is one key's clamp and redraw; BM_TerminalKey adds
// curses' update of a pseudo terminal and the key read. BM_OpenAndSearchAll
// less BM_OpenPicker is a search that scans all million entries.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "console/console.h"
#include "picker/picker.h"
#include "tagline_gen.h"
#include "taglines/taglines.h"

namespace {

namespace fs = std::filesystem;
using namespace zarpo;

constexpr int kLines = 1'000'000;

// The million-line file, written once per process.
const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = (fs::temp_directory_path() / ("zarpo-picker-bench-" + std::to_string(::getpid()))).string();
    std::ofstream out(p, std::ios::binary);
    bench::TaglineGenerator gen(4711);
    for (int i = 0; i < kLines; ++i) out << gen.Next() << "\r\n";
    std::atexit([] { fs::remove(path); });
    return p;
  }();
  return path;
}

void BM_LoadTaglineList(benchmark::State& state) {
  const std::string& file = BigFile();
  for (auto _ : state) {
    taglines::TaglineList list = taglines::LoadTaglineList(file);
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_LoadTaglineList)->Unit(benchmark::kMillisecond);

// Open, load, draw the first screen, Esc.
void BM_OpenPicker(benchmark::State& state) {
  std::string file = BigFile();
  std::string tagline;
  for (auto _ : state) {
    console::MemoryConsole con({console::kKeyEsc});
    benchmark::DoNotOptimize(picker::PickTagline(con, file, tagline));
  }
}
BENCHMARK(BM_OpenPicker)->Unit(benchmark::kMillisecond);

// Open, then "/" for a text no entry holds: the scan walks the whole list
// (the difference to BM_OpenPicker is that key's cost).
void BM_OpenAndSearchAll(benchmark::State& state) {
  std::string file = BigFile();
  std::string tagline;
  for (auto _ : state) {
    console::MemoryConsole con({'/', console::kKeyEsc}, {"no such tagline text"});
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
  for (auto _ : state) {
    ++st.cursor_row;
    picker::Clamp(st);
    if (st.top_line + 24 > st.entry_count) st.top_line = 0;
    picker::DrawScreen(con, st, list, BigFile());
    benchmark::DoNotOptimize(con.screen().At(1, 4));
  }
}
BENCHMARK(BM_KeyRedraw)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The same on a real terminal: a pseudo terminal of 80 x 25 whose other end
// types one key per iteration and swallows the output.
void BM_TerminalKey(benchmark::State& state) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    state.SkipWithError("no pseudo terminal");
    return;
  }
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ::ioctl(master, TIOCSWINSZ, &ws);
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done && ::read(master, buf, sizeof buf) > 0) {
    }
  });
  ::setenv("TERM", "xterm", 0);

  const taglines::TaglineList list = taglines::LoadTaglineList(BigFile());
  {
    console::TerminalConsole con(::ptsname(master));
    con.OpenDisplay();
    picker::PickerState st;
    st.entry_count = list.Count();
    st.top_line = list.Count() / 2;
    for (auto _ : state) {
      ++st.cursor_row;
      picker::Clamp(st);
      if (st.top_line + 24 > st.entry_count) st.top_line = 0;
      picker::DrawScreen(con, st, list, BigFile());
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
BENCHMARK(BM_TerminalKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
