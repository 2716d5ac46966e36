// Driver for list_vs_grep.sh.
//   tagline_scan --generate FILE LINES   writes a generated tagline file
//   tagline_scan FILE PATTERN [--per-entry]
//                                        loads FILE into the tagline list and
//                                        searches all of it once for PATTERN,
//                                        the way the picker's search does
//                                        (FindInList, then again from each
//                                        match on, as ";" does), or
//                                        with FindPattern entry by entry
// The scan prints the entry count, the number of entries holding the
// pattern and the time the load and the scan took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "picker/picker.h"
#include "platform/process.h"
#include "tagline_gen.h"
#include "taglines/tagline_list.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    zarpo::bench::TaglineGenerator gen(1);
    std::ofstream out(argv[2], std::ios::binary);
    const long lines = std::atol(argv[3]);
    std::string block;
    for (long i = 0; i < lines; ++i) {
      block += gen.Next();
      block += "\r\n";
      if (block.size() > (1 << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
    return out ? 0 : 1;
  }
  const bool per_entry = argc == 4 && std::strcmp(argv[3], "--per-entry") == 0;
  if (argc != 3 && !per_entry) {
    std::fputs("usage: tagline_scan --generate FILE LINES | tagline_scan FILE PATTERN [--per-entry]\n", stderr);
    return 2;
  }
  try {
    const auto t0 = Clock::now();
    const zarpo::taglines::TaglineList list = zarpo::taglines::LoadTaglineList(argv[1]);
    const auto t1 = Clock::now();
    zarpo::picker::SearchPattern sp;
    zarpo::picker::PreparePattern(sp, argv[2]);
    long long hits = 0;
    if (per_entry) {
      for (std::int64_t k = 0; k < list.Count(); ++k) {
        const char* e = list.Entry(k);
        hits += zarpo::picker::FindPattern(sp, e, static_cast<std::int64_t>(std::strlen(e))) != nullptr;
      }
    } else {
      // The picker's search from the top, then ";" after each match until
      // there is none, so that every matching entry is counted as grep -c
      // counts every matching line.
      for (std::int64_t k = zarpo::picker::FindInList(sp, list, 0); k >= 0;
           k = zarpo::picker::FindInList(sp, list, k + 1)) {
        ++hits;
      }
    }
    const auto t2 = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("%lld entries, %lld matching, load %.1f ms, scan %.1f ms\n", static_cast<long long>(list.Count()),
                hits, ms(t1 - t0), ms(t2 - t1));
  } catch (const zarpo::platform::Fatal& fatal) {
    std::fputs(fatal.text.c_str(), stderr);
    return 1;
  }
  return 0;
}
