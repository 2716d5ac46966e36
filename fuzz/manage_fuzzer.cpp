// The tagline manager's text rules on random bytes, held against plain
// models:
//  - TaglineKey and SameTagline against words: the text with CRs dropped,
//    tabs, underscores and other control bytes (C1 controls too in valid
//    UTF-8) as blanks, ASCII letters lower-cased, split at
//    blanks into non-empty words joined by single blanks;
//  - the round trip: a tagline wrapped by the run driver, its lines quoted
//    or not, comes back from TaglinesInMessage as the one tagline it was
//    (exactly, when it holds no underscore, which prints as a blank);
//  - TaglinesInMessage on the raw input: every tagline found is non-empty,
//    already in its cleaned form, and holds no control byte but tab;
//  - SpoolMessageTaglines, reading the input as a stream, finds the same;
//  - SpoolImportTaglines against a whole-text model (an input with a NUL
//    in its first 64 KiB refused): lines split at LF,
//    fortune records when a line is exactly "%" or "%\r", control bytes as
//    blanks, each line trimmed, a record's non-empty lines joined with one
//    blank, empty results left out, a first "\x01CHRS:" line dropped.
//
// Input: [header] [bytes]; header bits 0-1 choose the quote prefix of the
// round trip.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/incoming.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"

namespace {

std::string ModelKey(std::string_view text) {
  std::vector<std::string> words(1);
  const bool utf8 = zarpo::platform::IsValidUtf8(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    const bool c1 = utf8 && c == '\xc2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c1) ++i;
    if (c1 || c == ' ' || c == '\t' || c == '_' || static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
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

bool HasControlBytes(std::string_view text, bool tab_allowed) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && !(tab_allowed && c == '\t')) || u == 0x7F) return true;
  }
  return false;
}

std::vector<std::string> ModelImport(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t lf = std::min(bytes.find('\n', at), bytes.size());
    lines.emplace_back(bytes.substr(at, lf - at));
    at = lf + 1;
  }
  // A first line "\x01CHRS:" (any case) names the charset and is none.
  if (!lines.empty() && lines[0].size() >= 6 && lines[0][0] == '\x01' &&
      zarpo::platform::EqualIgnoringAsciiCase(std::string_view(lines[0]).substr(1, 5), "CHRS:")) {
    lines.erase(lines.begin());
  }
  const auto is_percent = [](const std::string& l) { return l == "%" || l == "%\r"; };
  bool fortune = false;
  for (const std::string& l : lines) fortune = fortune || is_percent(l);
  std::vector<std::string> records(1);
  for (const std::string& l : lines) {
    if (fortune && is_percent(l)) {
      records.emplace_back();
      continue;
    }
    std::string t = l;
    for (char& c : t) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    const std::size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    t = t.substr(first, t.find_last_not_of(' ') - first + 1);
    if (!fortune) {
      records.push_back(t);
      continue;
    }
    if (!records.back().empty()) records.back() += ' ';
    records.back() += t;
  }
  std::vector<std::string> taglines;
  for (const std::string& r : records) {
    std::string t = zarpo::taglines::CleanTagline(r);
    if (!t.empty()) taglines.push_back(std::move(t));
  }
  return taglines;
}

// What a spool-reading function finds in bytes given as a file.
template <class Read>
std::vector<std::string> ReadThrough(std::string_view bytes, Read read) {
  const zarpo::platform::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC));  // closed also when read throws
  FUZZ_CHECK(fd.get() >= 0);
  FUZZ_CHECK(zarpo::platform::WriteAll(fd.get(), bytes.data(), bytes.size()) == 0);
  FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
  const zarpo::taglines::Spool spool = read(fd.get(), "fuzz", nullptr);
  std::vector<std::string> lines;
  zarpo::taglines::SpoolLines in(spool);
  for (std::string_view line; in.Next(line);) lines.emplace_back(line);
  return lines;
}

bool HasWideCharacter(std::string_view text) {
  namespace platform = zarpo::platform;
  const bool utf8 = platform::IsValidUtf8(text);
  for (std::size_t at = 0, col = 0; at < text.size();) {
    const platform::TextStep step = platform::StepText(text, utf8, at, col);
    if (step.wide) return true;
    at = step.end;
    col += step.columns;
  }
  return false;
}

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
  const std::vector<std::string> found = taglines::TaglinesInMessage(bytes);
  for (const std::string& t : found) {
    FUZZ_CHECK(!t.empty());
    FUZZ_CHECK(taglines::CleanTagline(t) == t);
    FUZZ_CHECK(!HasControlBytes(t, true));
  }
  FUZZ_CHECK(ReadThrough(bytes, taglines::SpoolMessageTaglines) == found);

  // The import, against its model; a NUL in the first bytes refuses it.
  if (bytes.substr(0, taglines::kBinaryCheckBytes).find('\0') != std::string_view::npos) {
    bool refused = false;
    try {
      ReadThrough(bytes, taglines::SpoolImportTaglines);
    } catch (const platform::Fatal& fatal) {
      refused = fatal.text == "fuzz: a binary file, not imported\n";
    }
    FUZZ_CHECK(refused);
  } else {
    const std::vector<std::string> imported = ReadThrough(bytes, taglines::SpoolImportTaglines);
    FUZZ_CHECK(imported == ModelImport(bytes));
    for (const std::string& t : imported) FUZZ_CHECK(!HasControlBytes(t, false));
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
  // A line broken beside a wide character, where no blank was, is joined
  // back with one: such a tagline does not come back as it went in.
  if (HasWideCharacter(tagline)) return 0;
  FUZZ_CHECK(taglines::SameTagline(back[0], tagline));
  // Underscores come back as blanks, and so does a tab the wrap broke at; a
  // run of blanks it broke at comes back as one.
  if (tagline.find_first_of("_\t") == std::string::npos && tagline.find("  ") == std::string::npos) {
    FUZZ_CHECK(back[0] == tagline);
  }
  return 0;
}
