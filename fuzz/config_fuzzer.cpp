// taglines::ScanConfig on random configuration bytes and areatags, held
// against a plain model of the format: the text decoded like every text
// stream, white-space separated tokens taken in pairs, a key matching when
// it is "default" or a prefix of the areatag (ASCII letters without case),
// the last match winning and a lone last key ignored (and told with its
// line), and a line whose first character other than blanks is ';' or '#'
// left out.
//
// Input: [header] [filler code, when asked for] [areatag] [configuration]
//   header bits 0-4: areatag length;
//   header bits 5-7 all set: the configuration is put behind a filler of
//   white space (blanks, or CRs with the areatag length odd) that ends
//   2 * (filler code) bytes before the reader's 64 KiB block does, so the
//   tokens straddle a block end. White space in front changes no token, so
//   the model skips the filler. The filler costs a few milliseconds a run,
//   so only one header in eight asks for it.
#include <vector>

#include "fuzz_support.h"
#include "taglines/taglines.h"

namespace {

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool ModelMatches(std::string_view key, std::string_view areatag) {
  if (SameIgnoringAsciiCase(key, "default")) return true;
  return key.size() <= areatag.size() && SameIgnoringAsciiCase(key, areatag.substr(0, key.size()));
}

// Tokens one character at a time: between tokens blanks, tabs, line ends,
// vertical tabs and form feeds are skipped; inside one only a blank, a tab
// or a line end ends it. Comment lines go first, a whole line at a time.
struct Token {
  std::string text;
  std::uint64_t line;
};
std::vector<Token> Tokens(std::string_view text) {
  std::vector<Token> tokens;
  std::uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t first = line.find_first_not_of(" \t\v\f");
    if (first != std::string_view::npos && (line[first] == ';' || line[first] == '#')) continue;
    bool inside = false;
    for (const char c : line) {
      if (inside) {
        if (c == ' ' || c == '\t') {
          inside = false;
        } else {
          tokens.back().text += c;
        }
      } else if (!(c == ' ' || c == '\t' || c == '\v' || c == '\f')) {
        tokens.push_back({std::string(1, c), number});
        inside = true;
      }
    }
  }
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarpo::fuzz::ByteSource src(data, size);
  const std::uint8_t header = src.Byte();
  std::size_t filler_size = 0;
  if ((header & 0xE0u) == 0xE0u) filler_size = 64 * 1024 - 2 * std::size_t{src.Byte()};
  const std::string areatag(src.Bytes(header & 31u));
  const std::string_view config = src.Rest();
  std::string with_filler;
  if (filler_size > 0) {
    with_filler.assign(filler_size, (header & 1u) != 0 ? '\r' : ' ');
    with_filler += config;
  }
  // Without a filler the scan reads the fuzzer's own buffer, which ends
  // exactly where the input does, so a read past it is caught.
  const std::string_view bytes = filler_size > 0 ? std::string_view(with_filler) : config;

  const std::vector<Token> tokens = Tokens(zarpo::fuzz::DecodeText(config));
  bool matched = false;
  std::string file;
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    const bool match = ModelMatches(tokens[i].text, areatag);
    FUZZ_CHECK(zarpo::taglines::KeyMatches(tokens[i].text, areatag) == match);
    if (match) {
      matched = true;
      file = tokens[i + 1].text;
    }
  }

  const zarpo::taglines::ConfigResult result = zarpo::taglines::ScanConfig(bytes, areatag);
  FUZZ_CHECK(result.matched == matched);
  FUZZ_CHECK(result.file == file);
  const bool lone = tokens.size() % 2 == 1;
  FUZZ_CHECK(result.lone_key == (lone ? tokens.back().text : std::string()));
  FUZZ_CHECK(result.lone_key_line == (lone ? tokens.back().line : 0));
  return 0;
}
