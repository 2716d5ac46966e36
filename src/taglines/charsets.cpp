// The charset of a tagline file and of a message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"

namespace zarpo::taglines {
namespace {

constexpr std::string_view kKludge = "\x01" "CHRS:";
// Of a kludge line no more is looked at: a charset's name is short.
constexpr std::size_t kKludgeHead = 80;

// A charset a message of lines can be in: one iconv knows that writes
// ASCII as ASCII. A wide one (UTF-16, UTF-32) would put NUL bytes and a
// byte order mark into the message, so its name counts as unknown.
bool MessageCanBeIn(std::string_view name) {
  constexpr std::string_view kProbe = "\t\n\r !09AZaz~";
  return platform::KnownCharset(name) && platform::Converter(name, platform::kUtf8).Convert(kProbe) == kProbe;
}

// Whether line begins with the kludge, its keyword in any case: a hand-made
// "\x01chrs:" line is meant as the same, and no tagline to draw.
bool IsKludge(std::string_view line) {
  return line.size() >= kKludge.size() && platform::EqualIgnoringAsciiCase(line.substr(0, kKludge.size()), kKludge);
}

// The name after "\x01CHRS:" and blanks, up to a blank or the line end.
std::string_view KludgeName(std::string_view line) {
  line.remove_prefix(kKludge.size());
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  return line.substr(0, line.find_first_of(" \t\r\n"));
}

// The name a text's charset line names, from the text's first bytes.
std::optional<std::string> CharsetLineName(std::string_view head) {
  if (!IsKludge(head)) return std::nullopt;
  return std::string(KludgeName(head.substr(0, head.find('\n'))));
}

}  // namespace

std::optional<std::string> SkipCharsetLine(platform::TextReader& in) {
  char head[kKludgeHead];
  std::optional<std::string> name = CharsetLineName(std::string_view(head, in.ReadBytesAt(0, head)));
  if (name) {
    std::string skipped;
    in.ReadLine(skipped);
  }
  return name;
}

void CharsetLineScan::Feed(std::string_view bytes) {
  if (done_) return;
  bytes = bytes.substr(0, kKludgeHead - head_.size());
  if (const std::size_t lf = bytes.find('\n'); lf != std::string_view::npos) {
    bytes = bytes.substr(0, lf);
    done_ = true;
  }
  head_.append(bytes);
  done_ = done_ || head_.size() == kKludgeHead;
}

std::optional<std::string> CharsetLineScan::Name() const { return CharsetLineName(head_); }

std::string CharsetOfLine(const std::optional<std::string>& written, const std::string& file) {
  if (!written) return {};
  const std::string_view name = platform::CharsetName(*written);
  switch (platform::KindOfCharset(name)) {
    case platform::CharsetKind::kUnknown:
      platform::Fail(platform::Printable(file + ": unknown charset in its CHRS line: " + *written) + "\n");
    case platform::CharsetKind::kOther:
      platform::Fail(platform::Printable(file + ": its CHRS line must name an 8-bit charset or UTF-8: " + *written) +
                     "\n");
    case platform::CharsetKind::kUtf8Charset:
      return std::string(platform::kUtf8);
    case platform::CharsetKind::kEightBit:
      break;
  }
  return std::string(name);
}

std::string EightBitCharset(std::string_view charset) {
  if (charset.empty() || charset == platform::kUtf8) return platform::UserCharset();
  return std::string(charset);
}

std::string EightBitCharsetOf(const std::string& name) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) return platform::UserCharset();
  return EightBitCharset(CharsetOfLine(SkipCharsetLine(in), name));
}

std::string FileCharset(const std::string& name) {
  {
    // The file's own, when it names one.
    platform::TextReader in;
    if (in.OpenRegular(name)) {
      if (std::string own = CharsetOfLine(SkipCharsetLine(in), name); !own.empty()) return own;
    }
  }
  platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  platform::Utf8Check check;
  if (fd) {
    constexpr std::size_t kBlock = std::size_t{1} << 18;
    std::vector<char> block(kBlock);
    for (bool text_done = false; !text_done && check.Valid();) {
      const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd.get(), block.data(), kBlock); });
      if (n <= 0) break;
      std::string_view b(block.data(), static_cast<std::size_t>(n));
      text_done = platform::CutAtCtrlZ(b);
      check.Feed(b);
    }
  }
  return std::string(check.Valid() ? platform::kUtf8 : std::string_view(platform::UserCharset()));
}

void MessageCharsetScan::Feed(std::string_view bytes) {
  if (text_done_) return;
  text_done_ = platform::CutAtCtrlZ(bytes);
  utf8_.Feed(bytes);
  while (kludges_ && !bytes.empty()) {
    if (in_kludge_) {
      const std::size_t lf = bytes.find('\n');
      const std::string_view part = bytes.substr(0, lf);
      head_.append(part.substr(0, kKludgeHead - std::min(head_.size(), kKludgeHead)));
      if (lf == std::string_view::npos) return;
      TakeKludge();
      bytes.remove_prefix(lf + 1);
      at_line_start_ = true;
    } else if (at_line_start_) {
      at_line_start_ = false;
      in_kludge_ = bytes[0] == kKludge[0];
      head_.clear();
    } else {
      const std::size_t lf = bytes.find('\n');
      if (lf == std::string_view::npos) return;
      bytes.remove_prefix(lf + 1);
      at_line_start_ = true;
    }
  }
}

void MessageCharsetScan::EndKludges() {
  if (in_kludge_) TakeKludge();
  kludges_ = false;
}

// A line that began with the kludge's first byte, as far as it was kept:
// the first CHRS kludge names the charset, and ends the looking.
void MessageCharsetScan::TakeKludge() {
  in_kludge_ = false;
  if (!IsKludge(head_)) return;
  kludges_ = false;
  found_kludge_ = true;
  const std::string_view iconv_name = platform::CharsetName(KludgeName(head_));
  kludge_charset_ = MessageCanBeIn(iconv_name) ? std::string(iconv_name) : std::string();
}

std::string MessageCharsetScan::Charset() {
  EndKludges();
  if (found_kludge_) return kludge_charset_;
  // Plain ASCII says nothing of its charset: the tagline goes in as the
  // user's text is written, in the locale's (bytes as they are in C).
  if (utf8_.Ascii()) return platform::LocaleCharset();
  return std::string(utf8_.Valid() ? platform::kUtf8 : std::string_view(platform::UserCharset()));
}

}  // namespace zarpo::taglines
