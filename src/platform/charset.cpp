// Charsets: the user's 8-bit charset, the locale's, and conversions
// through iconv.
#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace zarpo::platform {
namespace {

constexpr char32_t kNoCharacter = U'\uFFFD';
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// A name is handed to iconv as it stands, so it must be a name and nothing
// more: no "//" suffix, no list.
bool LooksLikeName(std::string_view name) {
  return !name.empty() && name.find_first_of("/, \t\n") == std::string_view::npos;
}

iconv_t OpenIconv(std::string_view to, std::string_view from) {
  if (!LooksLikeName(to) || !LooksLikeName(from)) return kClosed;
  return ::iconv_open((std::string(to) + "//TRANSLIT").c_str(), std::string(from).c_str());
}

// The user's charset and the character of each of its bytes, built on first
// use (most runs draw no 8-bit line and convert nothing).
struct UserCharsetTable {
  std::string name{kDefaultCharset};
  std::optional<std::array<char32_t, 256>> chars;
};
UserCharsetTable& User() {
  static UserCharsetTable table;
  return table;
}

std::array<char32_t, 256> DecodeEachByte(const std::string& name) {
  std::array<char32_t, 256> chars{};
  chars.fill(kNoCharacter);
  const iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
  if (cd == kClosed) return chars;
  for (unsigned b = 0; b < 256; ++b) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    unsigned char out[16] = {};
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 1, ol = sizeof out;
    if (::iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0 || sizeof out - ol < 4) continue;
    chars[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
  }
  ::iconv_close(cd);
  return chars;
}

}  // namespace

// ---------------------------------------------------------------------------
// Converter

Converter::Converter(std::string_view to, std::string_view from) : cd_(OpenIconv(to, from)) {
  if (cd_ == kClosed) return;
  // What stands for a character that cannot be read, in the target.
  const iconv_t q = ::iconv_open(std::string(to).c_str(), "ASCII");
  if (q == kClosed) return;
  char in = '?';
  char out[16];
  char* ip = &in;
  char* op = out;
  std::size_t il = 1, ol = sizeof out;
  if (::iconv(q, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) replacement_.assign(out, sizeof out - ol);
  ::iconv_close(q);
}

Converter::~Converter() {
  if (cd_ != kClosed) ::iconv_close(cd_);
}

Converter::Converter(Converter&& other) noexcept
    : cd_(std::exchange(other.cd_, kClosed)), replacement_(std::move(other.replacement_)) {}

Converter& Converter::operator=(Converter&& other) noexcept {
  if (this != &other) {
    if (cd_ != kClosed) ::iconv_close(cd_);
    cd_ = std::exchange(other.cd_, kClosed);
    replacement_ = std::move(other.replacement_);
  }
  return *this;
}

bool Converter::IsOpen() const { return cd_ != kClosed; }

std::string Converter::Convert(std::string_view text, bool utf8_input) const {
  if (cd_ == kClosed) return std::string(text);
  // The transliterations come from the locale's tables: the same ones on
  // every call of a run.
  LocaleCharset();
  std::string out(text.size() + 16, '\0');
  std::size_t used = 0;
  char* ip = const_cast<char*>(text.data());
  std::size_t il = text.size();
  ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  bool input_done = false;
  for (;;) {
    char* op = out.data() + used;
    std::size_t ol = out.size() - used;
    // Once the input is used up, one more call puts a stateful target back
    // in its initial state.
    const std::size_t r = input_done ? ::iconv(cd_, nullptr, nullptr, &op, &ol) : ::iconv(cd_, &ip, &il, &op, &ol);
    const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    used = static_cast<std::size_t>(op - out.data());
    if (err == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (input_done) break;
    if (err == EILSEQ || err == EINVAL) {
      // Not a character of the source: one replacement, and on after it
      // (after the whole broken sequence, in UTF-8).
      if (out.size() < used + replacement_.size()) out.resize(used + replacement_.size() + 16);
      out.replace(used, replacement_.size(), replacement_);
      used += replacement_.size();
      ++ip, --il;
      while (utf8_input && il > 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80) ++ip, --il;
      continue;
    }
    if (err != 0) break;
    input_done = true;
  }
  out.resize(used);
  return out;
}

// ---------------------------------------------------------------------------
// Utf8Check

namespace {

// The length of the UTF-8 sequence that lead begins; 0 for a byte that
// begins none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void Utf8Check::Feed(std::string_view block) {
  if (!valid_) return;
  std::size_t i = 0;
  if (!carry_.empty()) {
    // The cut sequence with the bytes it still needs.
    const std::size_t need = SequenceLength(static_cast<unsigned char>(carry_[0]));
    while (carry_.size() < need && i < block.size()) carry_ += block[i++];
    if (carry_.size() < need) return;
    char32_t c = 0;
    if (DecodeUtf8Char(carry_, c) != need) {
      valid_ = false;
      return;
    }
    carry_.clear();
  }
  while (i < block.size()) {
    // Eight ASCII bytes at a time, the usual case.
    while (i + 8 <= block.size()) {
      std::uint64_t word;
      std::memcpy(&word, block.data() + i, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    if (i == block.size()) break;
    if ((static_cast<unsigned char>(block[i]) & 0x80) == 0) {
      ++i;
      continue;
    }
    ascii_ = false;
    char32_t c = 0;
    if (const std::size_t len = DecodeUtf8Char(block.substr(i), c); len > 0) {
      i += len;
      continue;
    }
    // No sequence here, unless it is one the next block completes.
    const std::size_t need = SequenceLength(static_cast<unsigned char>(block[i]));
    if (need == 0 || block.size() - i >= need) {
      valid_ = false;
      return;
    }
    carry_ = std::string(block.substr(i));
    return;
  }
}

// ---------------------------------------------------------------------------
// The charsets of a run

bool KnownCharset(std::string_view name) {
  if (!LooksLikeName(name)) return false;
  const Converter in(kUtf8, name), out(name, kUtf8);
  return in.IsOpen() && out.IsOpen();
}

void SetUserCharset(std::string_view name) {
  if (name.empty()) name = kDefaultCharset;
  if (!KnownCharset(name)) Fail("zarpo: unknown charset in ZARPO_CHARSET: " + Printable(name) + "\n");
  UserCharsetTable& user = User();
  user.name = std::string(name);
  user.chars.reset();
}

void TakeUserCharset() {
  const char* name = std::getenv("ZARPO_CHARSET");
  // Unset or empty: the default, which needs no check.
  if (name == nullptr || *name == '\0') return;
  SetUserCharset(name);
}

const std::string& UserCharset() { return User().name; }

char32_t UserCharsetChar(unsigned char byte) {
  UserCharsetTable& user = User();
  if (!user.chars) user.chars = DecodeEachByte(user.name);
  return (*user.chars)[byte];
}

bool IsAscii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) != 0) return false;
  }
  return true;
}

std::string_view TextCharset(std::string_view text) {
  return IsAscii(text) || IsValidUtf8(text) ? kUtf8 : std::string_view(UserCharset());
}

const std::string& LocaleCharset() {
  static const std::string charset = [] {
    const char* locale = std::setlocale(LC_CTYPE, "");
    if (locale == nullptr) return std::string();  // not installed: still C
    const std::string_view name(locale);
    if (name == "C" || name == "POSIX") return std::string();
    return std::string(nl_langinfo(CODESET));
  }();
  return charset;
}

std::string_view LocaleTextCharset(std::string_view text) {
  return LocaleCharset().empty() ? TextCharset(text) : std::string_view(LocaleCharset());
}

std::string ConvertText(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty() || to.empty() || IsAscii(text)) return std::string(text);
  // UTF-8 to UTF-8 still mends what is not UTF-8 (ZARPO_CHARSET=UTF-8 takes
  // in the lines that are not).
  if (EqualIgnoringAsciiCase(from, to) && !(EqualIgnoringAsciiCase(to, kUtf8) && !IsValidUtf8(text))) {
    return std::string(text);
  }
  const Converter converter(to, from);
  if (!converter.IsOpen()) return std::string(text);
  return converter.Convert(text, EqualIgnoringAsciiCase(from, kUtf8));
}

}  // namespace zarpo::platform
