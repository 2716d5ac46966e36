// The tagline manager's text rules on random bytes, held against plain
// models:
//  - TaglineKey and SameTagline against words: the text with CRs dropped,
//    tabs and underscores as blanks, ASCII letters lower-cased, split at
//    blanks into non-empty words joined by single blanks;
//  - the round trip: a tagline wrapped by the run driver, its lines quoted
//    or not, comes back from TaglinesInMessage as the one tagline it was
//    (exactly, when it holds no underscore, which prints as a blank);
//  - TaglinesInMessage on the raw input: every tagline found is non-empty
//    and already in its cleaned form.
//
// Input: [header] [bytes]; header bits 0-1 choose the quote prefix of the
// round trip.
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "taglines/taglines.h"

namespace {

std::string ModelKey(std::string_view text) {
  std::vector<std::string> words(1);
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == ' ' || c == '\t' || c == '_') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    words.back() += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string key;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

constexpr std::string_view kPrefixes[] = {"", " AB> ", "> ", "> > "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarpo;
  if (size == 0) return 0;
  const std::string_view prefix = kPrefixes[data[0] & 3];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The duplicate rule.
  const std::string_view half_a = bytes.substr(0, bytes.size() / 2);
  const std::string_view half_b = bytes.substr(bytes.size() / 2);
  FUZZ_CHECK(taglines::TaglineKey(half_a) == ModelKey(half_a));
  FUZZ_CHECK(taglines::SameTagline(half_a, half_b) == (ModelKey(half_a) == ModelKey(half_b)));

  // Every tagline found in any text is a cleaned, non-empty one.
  for (const std::string& t : taglines::TaglinesInMessage(bytes)) {
    FUZZ_CHECK(!t.empty());
    FUZZ_CHECK(taglines::CleanTagline(t) == t);
  }

  // The round trip, for the input made into a tagline: one line, cleaned;
  // a NUL would end it for the wrap.
  std::string line(bytes.substr(0, bytes.find('\0')));
  const std::string tagline = taglines::CleanTagline(line);
  if (tagline.empty()) return 0;
  const std::string block = driver::WrapTagline(tagline);  // "\n... a\n... b\n"
  std::string message = "Hello\r\n";
  for (std::size_t at = 1; at < block.size();) {
    const std::size_t lf = block.find('\n', at);
    message += std::string(prefix) + block.substr(at, lf - at) + "\r\n";
    at = lf + 1;
  }
  message += "--- Ed\r\n";
  const std::vector<std::string> back = taglines::TaglinesInMessage(message);
  FUZZ_CHECK(back.size() == 1);
  FUZZ_CHECK(taglines::SameTagline(back[0], tagline));
  if (tagline.find('_') == std::string::npos) FUZZ_CHECK(back[0] == tagline);
  return 0;
}
