// taglines::ScanConfig on random configuration bytes and areatags, held
// against a plain model of the format: the text decoded like every text
// stream, a byte-order mark at its start skipped, white-space separated
// tokens (or quoted ones) taken in pairs, a key matching when
// it is "default" or a prefix of the areatag (ASCII letters without case),
// the last match winning and a lone last key ignored (and told with its
// line), a line whose first character other than blanks is ';' or '#'
// left out, and so is a line that is no entry (told with its number).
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
#include "taglines/config.h"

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
// or a line end ends it; one that begins with '"' runs to the next '"' on
// its line. Comment lines go first, a whole line at a time. A line with a
// lone "=", a key holding '=', an empty "", a quote left open, or that is a
// "[section]" gives no tokens, and its number goes into ignored.
struct Token {
  std::string text;
  std::uint64_t line;
};
std::vector<Token> Tokens(std::string_view text, std::vector<std::uint64_t>& ignored) {
  std::vector<Token> tokens;
  std::uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t first = line.find_first_not_of(" \t\v\f");
    if (first != std::string_view::npos && (line[first] == ';' || line[first] == '#')) continue;
    std::vector<Token> these;
    enum { kBetween, kPlain, kQuoted } mode = kBetween;
    bool bad = false;
    char first_char = 0;
    char last_char = 0;
    const auto end_token = [&] {
      const bool quoted = mode == kQuoted;
      const std::string& t = these.back().text;
      if (quoted ? t.empty() : t == "=") bad = true;
      // A key (an even place among the tokens of the lines kept) with a '='.
      if ((tokens.size() + these.size()) % 2 == 1 && t.find('=') != std::string::npos) bad = true;
      mode = kBetween;
    };
    for (const char c : line) {
      if (mode == kQuoted) {
        last_char = c;
        if (c == '"') {
          end_token();
        } else {
          these.back().text += c;
        }
      } else if (mode == kPlain) {
        if (c == ' ' || c == '\t') {
          end_token();
        } else {
          last_char = c;
          these.back().text += c;
        }
      } else if (!(c == ' ' || c == '\t' || c == '\v' || c == '\f')) {
        if (these.empty()) first_char = c;
        last_char = c;
        these.push_back({c == '"' ? std::string() : std::string(1, c), number});
        mode = c == '"' ? kQuoted : kPlain;
      }
    }
    if (mode == kPlain) end_token();
    if (mode == kQuoted) bad = true;
    if (first_char == '[' && last_char == ']') bad = true;
    if (bad) {
      ignored.push_back(number);
    } else {
      tokens.insert(tokens.end(), these.begin(), these.end());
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

  // A byte-order mark counts at the very start of the text only: a filler of
  // blanks comes before it, one of CRs is dropped like every CR.
  std::string text = zarpo::fuzz::DecodeText(config);
  if ((filler_size == 0 || (header & 1u) != 0) && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::uint64_t> ignored;
  const std::vector<Token> tokens = Tokens(text, ignored);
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
  FUZZ_CHECK(result.ignored.size() == ignored.size());
  for (std::size_t i = 0; i < ignored.size() && i < result.ignored.size(); ++i) {
    FUZZ_CHECK(result.ignored[i].line == ignored[i]);
  }
  return 0;
}
