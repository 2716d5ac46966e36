// Text: UTF-8 characters, the ASCII case-blind comparison, and text-mode
// streams with DOS conventions over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/process.h"
#include "platform/text.h"

namespace zarpo::platform {
namespace {

// Large enough that a read costs one system call per 64 KiB, small enough to
// keep a random-choice run's memory flat and the block in the L2 cache.
constexpr std::size_t kBlockSize = 64 * 1024;

int g_last_open_error = 0;

// Copies the bytes of [from, from + size) that are not CRs to out (when Copy)
// and returns how many there are.
template <bool Copy>
std::size_t TakeWithoutCarriageReturns(char* out, const char* from, std::size_t size) {
  std::size_t kept = 0;
  while (size > 0) {
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', size));
    const std::size_t run = cr != nullptr ? static_cast<std::size_t>(cr - from) : size;
    if constexpr (Copy) std::memcpy(out + kept, from, run);
    kept += run;
    if (cr == nullptr) break;
    from += run + 1;
    size -= run + 1;
  }
  return kept;
}

}  // namespace

int LastOpenError() { return g_last_open_error; }

std::string Printable(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  const auto escape = [&shown](char c) {
    const auto u = static_cast<unsigned char>(c);
    constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[u >> 4];
    shown += kHex[u & 15];
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (C1ControlLength(bytes.substr(i)) != 0) {
      escape(bytes[i]);
      escape(bytes[++i]);
    } else if (IsControlByte(bytes[i])) {
      escape(bytes[i]);
    } else {
      shown += bytes[i];
    }
  }
  return shown;
}

std::string BlankControls(std::string_view text) {
  std::string blanked(text);
  for (char& c : blanked) c = IsControlByte(c) ? ' ' : c;
  // A C1 control, two bytes in UTF-8, becomes one blank; text without its
  // first byte holds none.
  const std::size_t first = blanked.find('\xc2');
  if (first == std::string::npos || !IsValidUtf8(text)) return blanked;
  std::size_t n = first;
  for (std::size_t i = first; i < blanked.size(); ++i, ++n) {
    if (C1ControlLength(std::string_view(blanked).substr(i)) != 0) {
      blanked[n] = ' ';
      ++i;
    } else {
      blanked[n] = blanked[i];
    }
  }
  blanked.resize(n);
  return blanked;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::size_t DecodeUtf8Char(std::string_view text, char32_t& c) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b = p[0];
  const std::size_t len = Utf8SequenceLength(b);
  if (len == 0 || text.size() < len) return 0;
  if (len == 1) {
    c = b;
    return 1;
  }
  // The lead's value bits, and the least value a sequence of len encodes.
  constexpr unsigned kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t v = b & kLeadBits[len];
  const char32_t min = kLeast[len];
  for (std::size_t i = 1; i < len; ++i) {
    if (!IsUtf8Continuation(text[i])) return 0;
    v = (v << 6) | (p[i] & 0x3Fu);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  c = v;
  return len;
}

std::size_t AsciiPrefixLength(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < text.size() && IsAsciiByte(text[i])) ++i;
  return i;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    // Runs of ASCII at once: most text beyond ASCII is mostly ASCII.
    text.remove_prefix(AsciiPrefixLength(text));
    if (text.empty()) break;
    char32_t c;
    const std::size_t len = DecodeUtf8Char(text, c);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

TextReader::TextReader() = default;
TextReader::~TextReader() { Close(); }

TextReader::TextReader(TextReader&&) noexcept = default;
TextReader& TextReader::operator=(TextReader&&) noexcept = default;

bool TextReader::Open(const std::string& name) { return OpenFile(name, false); }

bool TextReader::OpenRegular(const std::string& name) { return OpenFile(name, true); }

bool TextReader::OpenFile(const std::string& name, bool regular_only) {
  Close();
  *this = TextReader();
  if (name.empty()) return false;  // refused without a system call
  // O_NONBLOCK keeps a FIFO from hanging the open; Adopt clears it.
  UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    g_last_open_error = errno;
    return false;
  }
  struct stat status {};
  const bool known = ::fstat(file.get(), &status) == 0;
  if (!known || S_ISDIR(status.st_mode) || (regular_only && !S_ISREG(status.st_mode))) {
    g_last_open_error = !known ? errno : regular_only ? kNotRegularFile : EISDIR;
    return false;
  }
  Adopt(std::move(file), status);
  return true;
}

void TextReader::Adopt(UniqueFd fd, const struct stat& status) {
  *this = TextReader();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  fd_ = std::move(fd);
  status_ = status;
  capacity_ = kBlockSize;
  block_ = std::make_unique<char[]>(capacity_);
}

TextReader TextReader::FromMemory(std::string_view bytes) {
  TextReader r;
  r.from_memory_ = true;
  r.memory_ = bytes;
  r.memory_all_ = bytes;
  r.capacity_ = kBlockSize;
  r.block_ = std::make_unique<char[]>(r.capacity_);
  return r;
}

bool TextReader::IsOpen() const { return fd_ || from_memory_; }

void TextReader::Close() { fd_.reset(); }

// Refills the block from the source; false when nothing more can come. The
// block keeps its CRs; only the text before a Ctrl-Z is kept.
bool TextReader::Fill() {
  // The block is used up: Offset() stays where it is, also when the text
  // has ended (at a Ctrl-Z) and nothing more is read.
  block_offset_ += end_;
  pos_ = end_ = 0;
  if (source_done_ || error_ != 0 || !IsOpen()) return false;
  std::size_t got = 0;
  if (from_memory_) {
    got = std::min(capacity_, memory_.size());
    std::memcpy(block_.get(), memory_.data(), got);
    memory_.remove_prefix(got);
  } else {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd_.get(), block_.get(), capacity_); });
    if (n < 0) {
      error_ = errno;
      return false;
    }
    got = static_cast<std::size_t>(n);
  }
  block_offset_ = source_offset_;
  source_offset_ += got;
  if (got == 0) {
    source_done_ = true;
    text_end_ = source_offset_;
    return false;
  }
  std::string_view text(block_.get(), got);
  if (CutAtCtrlZ(text)) {
    source_done_ = true;  // the Ctrl-Z ends the text for good
    text_end_ = block_offset_ + text.size();
  }
  end_ = text.size();
  return true;
}

std::string_view TextReader::NextStretch(std::size_t most, bool& ends_line) {
  while (pos_ == end_) {
    if (!Fill()) {
      if (error_ == 0) eof_ = true;
      return {};
    }
    // The block may be empty (a Ctrl-Z at its start): fill again.
  }
  const char* at = block_.get() + pos_;
  const std::size_t window = std::min(end_ - pos_, most);
  const char* nl = static_cast<const char*>(std::memchr(at, '\n', window));
  ends_line = nl != nullptr;
  const std::size_t raw = ends_line ? static_cast<std::size_t>(nl - at) + 1 : window;
  pos_ += raw;
  return {at, raw};
}

// A raw span of n bytes holds at most n characters, so a line end found
// within limit - got raw bytes always ends the piece, CRs or not.
template <bool Copy>
std::size_t TextReader::Piece(char* out, std::size_t limit) {
  std::size_t got = 0;
  bool ends_line = false;
  while (got < limit && !ends_line) {
    const std::string_view raw = NextStretch(limit - got, ends_line);
    if (raw.empty()) break;
    got += TakeWithoutCarriageReturns<Copy>(out + (Copy ? got : 0), raw.data(), raw.size());
  }
  return got;
}

std::size_t TextReader::ReadPiece(std::span<char> out) { return Piece<true>(out.data(), out.size()); }

std::size_t TextReader::ReadLine(std::string& line) {
  std::string text;
  bool ends_line = false;
  while (!ends_line) {
    const std::string_view raw = NextStretch(SIZE_MAX, ends_line);
    if (raw.empty()) break;
    const std::size_t had = text.size();
    text.resize(had + raw.size());
    text.resize(had + TakeWithoutCarriageReturns<true>(text.data() + had, raw.data(), raw.size()));
  }
  const std::size_t got = text.size();
  if (got != 0) line = std::move(text);
  return got;
}

std::size_t TextReader::SkipPiece(std::size_t limit) { return Piece<false>(nullptr, limit); }

std::string_view TextReader::BlockBytes(std::uint64_t from, std::uint64_t to) const {
  if (from < block_offset_ || from > to || to > block_offset_ + pos_) return {};
  return {block_.get() + (from - block_offset_), static_cast<std::size_t>(to - from)};
}

std::size_t TextReader::ReadBytesAt(std::uint64_t offset, std::span<char> out) {
  if (from_memory_) {
    if (offset >= memory_all_.size()) return 0;
    const std::string_view rest = memory_all_.substr(static_cast<std::size_t>(offset));
    const std::size_t got = std::min(rest.size(), out.size());
    std::memcpy(out.data(), rest.data(), got);
    return got;
  }
  if (!fd_) {
    error_ = EBADF;
    return 0;
  }
  const ssize_t n = RetryInterrupted([&] { return ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset)); });
  if (n >= 0) return static_cast<std::size_t>(n);
  error_ = errno;
  return 0;
}

TextReader::LineRun TextReader::TakeLines(std::size_t limit, std::uint64_t max_lines, std::string_view stop) {
  const char* const block = block_.get();
  const std::size_t first = pos_;
  std::size_t start = pos_;  // the start of the line being looked at
  std::uint64_t lines = 0;
  // The line at `at` begins, as text, at its first byte that is not a CR.
  const auto stops_before = [&](std::size_t at) {
    while (at < end_ && block[at] == '\r') ++at;
    return at == end_ || (!stop.empty() && std::memchr(stop.data(), block[at], stop.size()) != nullptr);
  };
  while (lines < max_lines && !stops_before(start)) {
    // A line with no end within limit raw bytes may take two pieces.
    const void* nl = std::memchr(block + start, '\n', std::min(end_ - start, limit));
    if (nl == nullptr) break;
    ++lines;
    start = static_cast<std::size_t>(static_cast<const char*>(nl) - block) + 1;
  }
  pos_ = start;
  return {std::string_view(block + first, start - first), lines};
}

std::string_view TextReader::TakeBlockLines() {
  if (pos_ == end_) return {};
  const char* at = block_.get() + pos_;
  const void* last = ::memrchr(at, '\n', end_ - pos_);
  if (last == nullptr) return {};
  const auto size = static_cast<std::size_t>(static_cast<const char*>(last) - at) + 1;
  pos_ += size;
  return {at, size};
}

std::uint64_t TextReader::SkipPieces(std::size_t limit, std::uint64_t max) {
  std::uint64_t reads = 0;
  while (reads < max) {
    if (pos_ < end_) reads += TakeLines(limit, max - reads, {}).lines;
    if (reads == max) break;
    Piece<false>(nullptr, limit);
    ++reads;
    if (eof_ || error_ != 0) break;
  }
  return reads;
}

bool TextReader::SeekTo(std::uint64_t offset) {
  pos_ = end_ = 0;
  eof_ = false;
  source_done_ = false;
  error_ = 0;
  block_offset_ = source_offset_ = offset;
  if (from_memory_) {
    memory_ = memory_all_.substr(std::min<std::uint64_t>(offset, memory_all_.size()));
    return true;
  }
  if (!fd_) {
    error_ = EBADF;
    return false;
  }
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
    error_ = errno;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = RetryInterrupted([&] { return ::write(fd, data, size); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

TextWriter::TextWriter() : buffer_(std::make_unique<char[]>(kBlockSize)) {}

TextWriter::~TextWriter() = default;

void TextWriter::Attach(int fd) { fd_ = fd; }

std::unique_ptr<TextWriter> TextWriter::ToString(std::string* sink) {
  auto w = std::make_unique<TextWriter>();
  w->sink_ = sink;
  return w;
}

void TextWriter::Flush() {
  if (used_ == 0) return;
  if (error_ == 0) {
    if (sink_ != nullptr) {
      sink_->append(buffer_.get(), used_);
    } else if (fd_ >= 0) {
      error_ = WriteAll(fd_, buffer_.get(), used_);
    } else {
      error_ = EBADF;
    }
  }
  used_ = 0;
}

void TextWriter::PutRaw(const char* data, std::size_t size) {
  while (size > 0) {
    if (used_ == kBlockSize) Flush();
    const std::size_t n = std::min(size, kBlockSize - used_);
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
  }
}

void TextWriter::Write(std::string_view text) {
  if (error_ != 0) return;
  while (!text.empty()) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    if (nl == nullptr) {
      PutRaw(text.data(), text.size());
      return;
    }
    const std::size_t run = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    PutRaw(text.data(), run);
    PutLineEnd();
    text.remove_prefix(run + 1);
  }
}

void TextWriter::WriteBytes(std::string_view bytes) {
  if (error_ == 0) PutStretch(bytes.data(), bytes.size());
}

// The buffer is topped up to a whole block before it goes out, and only
// whole blocks of a long stretch skip it: the file gets one write per block
// instead of a block and the short tail before it for every read.
void TextWriter::PutStretch(const char* data, std::size_t size) {
  if (used_ + size < 2 * kBlockSize || sink_ != nullptr || fd_ < 0) return PutRaw(data, size);
  const std::size_t top = kBlockSize - used_;
  PutRaw(data, top);
  Flush();
  data += top;
  size -= top;
  const std::size_t whole = size - size % kBlockSize;
  if (error_ == 0) error_ = WriteAll(fd_, data, whole);
  PutRaw(data + whole, size - whole);
}

bool TextWriter::Finish() {
  Flush();
  if (fd_ >= 0) {
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0;
}

}  // namespace zarpo::platform
