// Charsets: the user's 8-bit charset, the locale's, and conversions
// through iconv.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zarpo::platform {
namespace {

constexpr char32_t kNoCharacter = U'\uFFFD';
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// A name is handed to iconv as it stands, so it must be a name and nothing
// more: no "//" suffix, no list. iconv drops what is not a letter or a digit
// and takes what is left empty for the locale's charset, so a name without
// either ("+", "!") is none.
bool LooksLikeName(std::string_view name) {
  return name.find_first_of("/, \t\n") == std::string_view::npos &&
         std::any_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');  // ASCII in every locale
         });
}

// FidoNet's own names, as its messages and editors write them.
constexpr std::pair<std::string_view, std::string_view> kFidoNames[] = {
    {"IBMPC", "CP437"},
    {"+7_FIDO", "CP866"},
    {"LATIN-1", "ISO-8859-1"},
};

iconv_t OpenIconv(std::string_view to, std::string_view from) {
  if (!LooksLikeName(to) || !LooksLikeName(from)) return kClosed;
  return ::iconv_open((std::string(to) + "//TRANSLIT").c_str(), std::string(from).c_str());
}

// The user's charset and the character of each of its bytes, built on first
// use (most runs draw no 8-bit line and convert nothing).
struct UserCharsetTable {
  std::string name{kDefaultCharset};
  std::string list;  // the tagline list's file's own; empty: name
  std::optional<std::array<char32_t, 256>> chars;
  const std::string& Shown() const { return list.empty() ? name : list; }
};
UserCharsetTable& User() {
  static UserCharsetTable table;
  return table;
}

// The character of each byte of the charset name, U+FFFD for a byte that is
// none there; nothing when a byte alone begins a longer sequence or gives
// other than one character (UTF-8, UTF-16, SHIFT_JIS, a stateful charset).
std::optional<std::array<char32_t, 256>> DecodeEachByte(const std::string& name) {
  std::array<char32_t, 256> chars{};
  chars.fill(kNoCharacter);
  const iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
  if (cd == kClosed) return std::nullopt;
  bool single = true;
  for (unsigned b = 0; b < 256 && single; ++b) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    unsigned char out[16] = {};
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 1, ol = sizeof out;
    if (::iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
      single = errno == EILSEQ;  // no character there, rather than the start of one
      continue;
    }
    // A charset with combining marks (CP1255, CP1258) holds a letter back
    // for the mark that may follow: the end of the input gives it.
    single = il == 0 && ::iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1) &&
             sizeof out - ol == 4;
    chars[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
  }
  ::iconv_close(cd);
  if (!single) return std::nullopt;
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
      while (utf8_input && il > 0 && IsUtf8Continuation(*ip)) ++ip, --il;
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

void Utf8Check::Feed(std::string_view block) {
  if (!valid_) return;
  std::size_t i = 0;
  if (!carry_.empty()) {
    // The cut sequence with the bytes it still needs.
    const std::size_t need = Utf8SequenceLength(static_cast<unsigned char>(carry_[0]));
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
    i += AsciiPrefixLength(block.substr(i));
    if (i == block.size()) break;
    ascii_ = false;
    char32_t c = 0;
    if (const std::size_t len = DecodeUtf8Char(block.substr(i), c); len > 0) {
      i += len;
      continue;
    }
    // No sequence here, unless it is one the next block completes.
    const std::size_t need = Utf8SequenceLength(static_cast<unsigned char>(block[i]));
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

std::string_view CharsetName(std::string_view name) {
  for (const auto& [fido, iconv_name] : kFidoNames) {
    if (EqualIgnoringAsciiCase(name, fido)) return iconv_name;
  }
  // A kludge "UTF8 4" is UTF-8 to the wrap and the limit too.
  if (EqualIgnoringAsciiCase(name, "UTF8")) return kUtf8;
  return name;
}

CharsetKind KindOfCharset(std::string_view name) {
  if (!KnownCharset(name)) return CharsetKind::kUnknown;
  if (EqualIgnoringAsciiCase(name, kUtf8)) return CharsetKind::kUtf8Charset;
  return DecodeEachByte(std::string(name)) ? CharsetKind::kEightBit : CharsetKind::kOther;
}

void SetUserCharset(std::string_view name) {
  const std::string_view iconv_name = name.empty() ? kDefaultCharset : CharsetName(name);
  switch (KindOfCharset(iconv_name)) {
    case CharsetKind::kUnknown:
      Fail("zarpo: unknown charset in ZARPO_CHARSET: " + Printable(name) + "\n");
    case CharsetKind::kUtf8Charset:
    case CharsetKind::kOther:
      Fail("zarpo: ZARPO_CHARSET must name an 8-bit charset: " + Printable(name) + "\n");
    case CharsetKind::kEightBit:
      break;
  }
  UserCharsetTable& user = User();
  user.name = std::string(iconv_name);
  user.chars.reset();
}

void SetListCharset(std::string_view name) {
  UserCharsetTable& user = User();
  if (user.list == name) return;
  user.list = std::string(name);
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
  if (!user.chars) {
    user.chars = DecodeEachByte(user.Shown());
    if (!user.chars) user.chars.emplace().fill(kNoCharacter);
  }
  return (*user.chars)[byte];
}

std::string_view TextCharset(std::string_view text) { return TextCharset(text, UserCharset()); }

std::string_view TextCharset(std::string_view text, std::string_view eight_bit) {
  return IsAscii(text) || IsValidUtf8(text) ? kUtf8 : eight_bit;
}

bool CountsAsUtf8(std::string_view text, std::string_view charset) {
  return (charset.empty() || EqualIgnoringAsciiCase(charset, kUtf8)) && IsValidUtf8(text);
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

TextConversion::TextConversion(std::string_view from, std::string_view to)
    : from_utf8_(EqualIgnoringAsciiCase(from, kUtf8)),
      same_(from.empty() || to.empty() || EqualIgnoringAsciiCase(from, to)),
      to_utf8_(EqualIgnoringAsciiCase(to, kUtf8)) {
  // UTF-8 to UTF-8 still mends what is not UTF-8 (a message whose kludge
  // says UTF-8 of lines that are not).
  if (!from.empty() && !to.empty() && (!same_ || to_utf8_)) converter_.emplace(to, from);
}

std::string TextConversion::Convert(std::string_view text) const {
  if (IsAscii(text) || !converter_ || !converter_->IsOpen()) return std::string(text);
  if (same_ && !(to_utf8_ && !IsValidUtf8(text))) return std::string(text);
  return converter_->Convert(text, from_utf8_);
}

std::string ConvertText(std::string_view text, std::string_view from, std::string_view to) {
  if (IsAscii(text)) return std::string(text);
  return TextConversion(from, to).Convert(text);
}

}  // namespace zarpo::platform
