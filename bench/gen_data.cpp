// Writes the deterministic data of the benchmarks to standard output.
//
//   gen_data taglines LINES   tagline file: LINES lines of 20-200 characters,
//                             every seventh with a CR LF line end, last line
//                             ended
//   gen_data message BYTES    a message of at least BYTES bytes: CR LF lines
//                             of 30-78 characters, a tear line and an origin
//                             line at the end
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_data.h"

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
  std::fputs("usage: gen_data taglines LINES | gen_data message BYTES\n", stderr);
  return 2;
}
