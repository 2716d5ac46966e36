// Text: UTF-8 characters, the ASCII case-blind comparison, and text-mode
// streams with DOS conventions over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
// Only the GCC build has the AVX2 path that asks it (clang cannot read the
// header's C _Bool).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>  // CPU_FEATURE_ACTIVE
#define ZARPO_HAVE_CPU_FEATURES 1
#endif
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"

namespace zarpo::platform {
namespace {

// Large enough that a read costs one system call per 64 KiB, small enough to
// keep a random-choice run's memory flat and the block in the L2 cache.
constexpr std::size_t kBlockSize = 64 * 1024;

int g_last_open_error = 0;

// The bulk paths look at 64 bytes at a time instead of calling memchr once
// per line; see text_scan.inc.
// What the sieve needs of 64 bytes: the line ends, the line ends followed
// by a byte of 0x20 or below, the tabs, and whether a NUL, a CR or a byte
// beyond ASCII is among them.
struct Stretch {
  std::uint64_t nl;
  std::uint64_t low_next;
  std::uint64_t tabs;
  bool special;
};

namespace scan_base {
// Bit i set where the test holds for byte i of the 64 at p: tests bytes, a
// vector of 16 at a time (SSE2) or one (without), for true bits.
template <class Vector, class Byte>
inline std::uint64_t MaskWhere(const char* p, [[maybe_unused]] const Vector& vector, [[maybe_unused]] const Byte& byte) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(vector(bytes)))) << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(byte(static_cast<unsigned char>(p[i]))) << i;
#endif
  return mask;
}
inline std::uint64_t Mask64(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  const auto vector = [&needle](__m128i bytes) { return _mm_cmpeq_epi8(bytes, needle); };
#else
  const auto vector = 0;
#endif
  return MaskWhere(p, vector, [c](unsigned char b) { return b == static_cast<unsigned char>(c); });
}
inline std::uint64_t MaskAtMost(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(c);
  const auto vector = [&limit](__m128i bytes) { return _mm_cmpeq_epi8(_mm_min_epu8(bytes, limit), bytes); };
#else
  const auto vector = 0;
#endif
  return MaskWhere(p, vector, [c](unsigned char b) { return b <= static_cast<unsigned char>(c); });
}
// Whether the 64 bytes at p hold a NUL, a CR or a byte beyond ASCII.
inline bool AnyNulCrOrHigh(const char* p) {
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    any = _mm_or_si128(any, _mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  }
  return _mm_movemask_epi8(any) != 0;
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || c == 0 || c == '\r') return true;
  }
  return false;
#endif
}
// What SieveLines needs of the 64 bytes at p (p[64] is read too).
inline Stretch LookAt(const char* p) {
  return {Mask64(p, '\n'), Mask64(p, '\n') & MaskAtMost(p + 1, 0x20), Mask64(p, '\t'), AnyNulCrOrHigh(p)};
}

// The lines of the 64 * chunks bytes at text (which may be read one byte
// beyond), and where those that begin after one of their line ends with a
// byte of 0x20 or below begin, appended to put[count...].
inline std::uint64_t CountLinesMarkingLowStarts(const char* text, std::size_t chunks, std::uint32_t* put,
                                                std::size_t& count) {
  std::uint64_t lines = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    const char* const p = text + 64 * k;
    const std::uint64_t nl = Mask64(p, '\n');
    lines += static_cast<std::uint64_t>(std::popcount(nl));
    const std::uint64_t low_next = MaskAtMost(p + 1, 0x20);
    for (std::uint64_t m = nl & low_next; m != 0; m &= m - 1) {
      put[count++] = static_cast<std::uint32_t>(64 * k + static_cast<std::size_t>(std::countr_zero(m)) + 1);
    }
  }
  return lines;
}
#include "platform/text_scan.inc"
}  // namespace scan_base

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(ZARPO_HAVE_CPU_FEATURES)
#define ZARPO_SCAN_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,lzcnt")
namespace scan_avx2 {
inline std::uint64_t Mask64(const char* p, char c) {
  const __m256i needle = _mm256_set1_epi8(c);
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto lo_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
  const auto hi_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
  return lo_bits | static_cast<std::uint64_t>(hi_bits) << 32;
}
inline bool AnyNulCrOrHigh(const char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lo_some = _mm256_or_si256(_mm256_cmpeq_epi8(lo, zero), _mm256_cmpeq_epi8(lo, cr));
  const __m256i hi_some = _mm256_or_si256(_mm256_cmpeq_epi8(hi, zero), _mm256_cmpeq_epi8(hi, cr));
  const __m256i any = _mm256_or_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo_some, hi_some));
  return _mm256_movemask_epi8(any) != 0;
}
inline std::uint64_t CountLinesMarkingLowStarts(const char* text, std::size_t chunks, std::uint32_t* put,
                                                std::size_t& count) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i blank = _mm256_set1_epi8(0x20);
  std::uint64_t lines = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    const char* const p = text + 64 * k;
    const __m256i n0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf);
    const __m256i n1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), lf);
    const auto b0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(n0));
    const auto b1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(n1));
    lines += static_cast<std::uint64_t>(std::popcount(b0 | static_cast<std::uint64_t>(b1) << 32));
    // A line end followed by a byte of 0x20 or below: rare, looked at closely.
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const __m256i low0 = _mm256_and_si256(n0, _mm256_cmpeq_epi8(_mm256_min_epu8(u0, blank), u0));
    const __m256i low1 = _mm256_and_si256(n1, _mm256_cmpeq_epi8(_mm256_min_epu8(u1, blank), u1));
    const __m256i low = _mm256_or_si256(low0, low1);
    if (!_mm256_testz_si256(low, low)) [[unlikely]] {
      std::uint64_t m = static_cast<std::uint32_t>(_mm256_movemask_epi8(low0)) |
                        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low1))) << 32;
      for (; m != 0; m &= m - 1) {
        put[count++] = static_cast<std::uint32_t>(64 * k + static_cast<std::size_t>(std::countr_zero(m)) + 1);
      }
    }
  }
  return lines;
}
inline Stretch LookAt(const char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lo_next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i hi_next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i blank = _mm256_set1_epi8(0x20);
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo_nl = _mm256_cmpeq_epi8(lo, lf);
  const __m256i hi_nl = _mm256_cmpeq_epi8(hi, lf);
  const __m256i lo_low = _mm256_and_si256(lo_nl, _mm256_cmpeq_epi8(_mm256_min_epu8(lo_next, blank), lo_next));
  const __m256i hi_low = _mm256_and_si256(hi_nl, _mm256_cmpeq_epi8(_mm256_min_epu8(hi_next, blank), hi_next));
  const __m256i some = _mm256_or_si256(_mm256_or_si256(lo, hi),
                                       _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, zero), _mm256_cmpeq_epi8(lo, cr)),
                                                       _mm256_or_si256(_mm256_cmpeq_epi8(hi, zero), _mm256_cmpeq_epi8(hi, cr))));
  const auto bits = [](__m256i l, __m256i h) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(l)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(h))) << 32;
  };
  return {bits(lo_nl, hi_nl), bits(lo_low, hi_low), bits(_mm256_cmpeq_epi8(lo, tab), _mm256_cmpeq_epi8(hi, tab)),
          _mm256_movemask_epi8(some) != 0};
}
#include "platform/text_scan.inc"

// Out of line, so that the AVX2 code stays in functions that are only
// entered when the processor has it.
__attribute__((noinline)) std::size_t FastLinesOut(const char* block, std::size_t chunk, std::size_t end,
                                                   std::size_t limit, std::uint64_t max_lines,
                                                   std::string_view stop, std::size_t& start,
                                                   std::uint64_t& lines) {
  return FastLines(block, chunk, end, limit, max_lines, stop, start, lines);
}
__attribute__((noinline)) TextReader::SieveCount SieveOut(std::string_view bytes, const TextReader::LineSieve& sieve,
                                                          std::vector<std::uint32_t>& others) {
  return Sieve(bytes, sieve, others);
}
}  // namespace scan_avx2
#pragma GCC pop_options

// What the C library's loader found out about the processor at start, and
// the system's support of the AVX registers with it (glibc 2.33 and later);
// the compiler's __builtin_cpu_supports would instead link in a constructor
// that questions the processor again on every start, which in a virtual
// machine costs more than a short run's own work.
bool HaveAvx2() {
  static const bool have = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1) &&
                           CPU_FEATURE_ACTIVE(LZCNT);
  return have;
}
#endif

std::size_t FastLines(const char* block, std::size_t chunk, std::size_t end, std::size_t limit,
                      std::uint64_t max_lines, std::string_view stop, std::size_t& start, std::uint64_t& lines) {
#ifdef ZARPO_SCAN_AVX2
  if (HaveAvx2()) return scan_avx2::FastLinesOut(block, chunk, end, limit, max_lines, stop, start, lines);
#endif
  return scan_base::FastLines(block, chunk, end, limit, max_lines, stop, start, lines);
}


using scan_base::Mask64;

// The same for the n < 64 bytes at p.
inline std::uint64_t MaskTail(const char* p, std::size_t n, char c) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i) mask |= static_cast<std::uint64_t>(p[i] == c) << i;
  return mask;
}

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
  const bool utf8 = IsValidUtf8(text);
  std::string blanked;
  blanked.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (utf8 && C1ControlLength(text.substr(i)) != 0) {
      blanked += ' ';
      ++i;
    } else {
      blanked += IsControlByte(text[i]) ? ' ' : text[i];
    }
  }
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
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3Fu);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  c = v;
  return len;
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
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared below.
  UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.get();
  if (fd < 0) {
    g_last_open_error = errno;
    return false;
  }
  const bool known = ::fstat(fd, &status_) == 0;
  if (!known || S_ISDIR(status_.st_mode) || (regular_only && !S_ISREG(status_.st_mode))) {
    g_last_open_error = !known ? errno : regular_only ? kNotRegularFile : EISDIR;
    status_ = {};
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  fd_ = std::move(file);
  capacity_ = kBlockSize;
  block_ = std::make_unique<char[]>(capacity_);
  return true;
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
  pos_ = end_ = 0;
  if (source_done_ || error_ != 0 || !IsOpen()) return false;
  std::size_t got = 0;
  if (from_memory_) {
    got = std::min(capacity_, memory_.size());
    std::memcpy(block_.get(), memory_.data(), got);
    memory_.remove_prefix(got);
  } else {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), block_.get(), capacity_);
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        break;
      }
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
  }
  block_offset_ = source_offset_;
  source_offset_ += got;
  if (got == 0) {
    source_done_ = true;
    text_end_ = source_offset_;
    return false;
  }
  if (const void* z = std::memchr(block_.get(), 0x1A, got)) {
    got = static_cast<std::size_t>(static_cast<const char*>(z) - block_.get());
    source_done_ = true;  // the Ctrl-Z ends the text for good
    text_end_ = block_offset_ + got;
  }
  end_ = got;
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
  last_size_ = got;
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
  last_size_ = text.size();
  if (!text.empty()) line = std::move(text);
  return last_size_;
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
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    error_ = errno;
    return 0;
  }
}

TextReader::LineRun TextReader::TakeLines(std::size_t limit, std::uint64_t max_lines, std::string_view stop) {
  const char* const block = block_.get();
  const std::size_t first = pos_;
  std::size_t start = pos_;  // the start of the line being looked at
  std::uint64_t lines = 0;
  bool stop_table[256] = {};
  for (const char c : stop) stop_table[static_cast<unsigned char>(c)] = true;
  // The line at `at` begins, as text, at its first byte that is not a CR.
  const auto stops_before = [&](std::size_t at) {
    while (at < end_ && block[at] == '\r') ++at;
    return at == end_ || stop_table[static_cast<unsigned char>(block[at])];
  };

  // A line end at nl: takes the line it ends, when that is one short piece
  // and more may follow; false when the run ends before it.
  const auto take = [&](std::size_t nl) {
    if (nl - start + 1 > limit) return false;
    ++lines;
    start = nl + 1;
    return lines < max_lines && !stops_before(start);
  };

  if (max_lines > 0 && !stops_before(start)) {
    std::size_t chunk = start;
    bool going = true;
    while (going && end_ - chunk >= 64) {
      // Fast pass over chunks in which nothing needs a closer look; the
      // first that does is looked at line by line, then the fast pass goes on.
      chunk = FastLines(block, chunk, end_, limit, max_lines, stop, start, lines);
      going = !stops_before(start);
      if (!going || end_ - chunk < 64) break;
      for (std::uint64_t m = Mask64(block + chunk, '\n'); m != 0 && going; m &= m - 1) {
        going = take(chunk + static_cast<std::size_t>(std::countr_zero(m)));
      }
      chunk += 64;
      // A line that has no end within limit raw bytes may take two pieces.
      if (chunk - start >= limit) going = false;
    }
    if (going) {
      for (std::uint64_t m = MaskTail(block + chunk, end_ - chunk, '\n'); m != 0 && going; m &= m - 1) {
        going = take(chunk + static_cast<std::size_t>(std::countr_zero(m)));
      }
    }
  }
  pos_ = start;
  return {std::string_view(block + first, start - first), lines};
}

TextReader::SieveCount TextReader::SieveLines(std::string_view bytes, const LineSieve& sieve,
                                              std::vector<std::uint32_t>& others) {
#ifdef ZARPO_SCAN_AVX2
  if (HaveAvx2()) return scan_avx2::SieveOut(bytes, sieve, others);
#endif
  return scan_base::Sieve(bytes, sieve, others);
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

bool TextReader::Rewind() { return SeekTo(0); }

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
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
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
