// Writes the deterministic data of the benchmarks to standard output.
//
//   gen_data taglines LINES   tagline file: LINES lines of 20-200 characters,
//                             every seventh with a CR LF line end, last line
//                             ended
//   gen_data message BYTES    a message of at least BYTES bytes: CR LF lines
//                             of 30-78 characters, a tear line and an origin
//                             line at the end
//   gen_data quotes LINES     a quotation corpus (quote_gen.h) of LINES
//                             lines, LF line ends, the last one ended
//   gen_data quotes-mb MB     the same corpus, lines until MB * 2^20 bytes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "quote_gen.h"

namespace {
void Put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "taglines") == 0) {
    zarpo::bench::TaglineText(std::atol(argv[2]), Put);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "message") == 0) {
    zarpo::bench::MessageText(std::atol(argv[2]), Put);
    return 0;
  }
  if (argc == 3 && (std::strcmp(argv[1], "quotes") == 0 || std::strcmp(argv[1], "quotes-mb") == 0)) {
    const bool by_size = argv[1][6] == '-';
    const long n = std::atol(argv[2]);
    zarpo::bench::QuoteGenerator gen(15218);
    long lines = 0;
    long bytes = 0;
    while (by_size ? bytes < n * (1L << 20) : lines < n) {
      const std::string line = gen.Next() + "\n";
      Put(line);
      ++lines;
      bytes += static_cast<long>(line.size());
    }
    return 0;
  }
  std::fputs("usage: gen_data taglines LINES | gen_data message BYTES | gen_data quotes LINES | gen_data quotes-mb MB\n",
             stderr);
  return 2;
}
