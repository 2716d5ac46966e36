// Text-mode streams with DOS conventions over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace zarpo::platform {
namespace {

// Large enough that a read costs one system call per 64 KiB, small enough to
// keep a random-choice run's memory flat.
constexpr std::size_t kBlockSize = 64 * 1024;

int g_last_open_error = 0;

// Drops every CR in [data, data + size) in place and returns the new size.
std::size_t DropCarriageReturns(char* data, std::size_t size) {
  char* cr = static_cast<char*>(std::memchr(data, '\r', size));
  if (cr == nullptr) return size;
  char* out = cr;
  const char* in = cr + 1;
  const char* const end = data + size;
  while (in < end) {
    const char* next = static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    const char* stop = next != nullptr ? next : end;
    const std::size_t run = static_cast<std::size_t>(stop - in);
    std::memmove(out, in, run);
    out += run;
    in = stop + 1;
  }
  return static_cast<std::size_t>(out - data);
}

}  // namespace

int LastOpenError() { return g_last_open_error; }

TextReader::TextReader() = default;
TextReader::~TextReader() { Close(); }

TextReader::TextReader(TextReader&& other) noexcept { *this = std::move(other); }

TextReader& TextReader::operator=(TextReader&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    block_ = std::move(other.block_);
    capacity_ = std::exchange(other.capacity_, 0);
    pos_ = std::exchange(other.pos_, 0);
    end_ = std::exchange(other.end_, 0);
    memory_ = other.memory_;
    from_memory_ = other.from_memory_;
    source_done_ = other.source_done_;
    eof_ = other.eof_;
    error_ = other.error_;
    status_ = other.status_;
  }
  return *this;
}

bool TextReader::Open(const std::string& name) {
  Close();
  *this = TextReader();
  if (name.empty()) return false;  // refused without a system call
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    g_last_open_error = errno;
    return false;
  }
  if (::fstat(fd, &status_) != 0 || S_ISDIR(status_.st_mode)) {
    g_last_open_error = S_ISDIR(status_.st_mode) ? EISDIR : errno;
    ::close(fd);
    status_ = {};
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  fd_ = fd;
  capacity_ = kBlockSize;
  block_ = std::make_unique<char[]>(capacity_);
  return true;
}

TextReader TextReader::FromMemory(std::string_view bytes) {
  TextReader r;
  r.from_memory_ = true;
  r.memory_ = bytes;
  r.capacity_ = kBlockSize;
  r.block_ = std::make_unique<char[]>(r.capacity_);
  return r;
}

bool TextReader::IsOpen() const { return fd_ >= 0 || from_memory_; }

void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Refills the block from the source; false when nothing more can come.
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
      const ssize_t n = ::read(fd_, block_.get(), capacity_);
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        break;
      }
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
  }
  if (got == 0) {
    source_done_ = true;
    return false;
  }
  if (const void* z = std::memchr(block_.get(), 0x1A, got)) {
    got = static_cast<std::size_t>(static_cast<const char*>(z) - block_.get());
    source_done_ = true;  // the Ctrl-Z ends the text for good
  }
  end_ = DropCarriageReturns(block_.get(), got);
  return true;
}

template <bool Copy>
std::size_t TextReader::Piece(char* out, std::size_t limit) {
  std::size_t got = 0;
  while (got < limit) {
    if (pos_ == end_) {
      if (!Fill()) {
        if (error_ == 0) eof_ = true;
        break;
      }
      if (pos_ == end_) continue;  // a block that held only CRs
    }
    const char* at = block_.get() + pos_;
    const std::size_t avail = std::min(end_ - pos_, limit - got);
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', avail));
    const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - at) + 1 : avail;
    if constexpr (Copy) std::memcpy(out + got, at, take);
    pos_ += take;
    got += take;
    if (nl != nullptr) break;
  }
  return got;
}

std::size_t TextReader::ReadPiece(std::span<char> out) { return Piece<true>(out.data(), out.size()); }
std::size_t TextReader::SkipPiece(std::size_t limit) { return Piece<false>(nullptr, limit); }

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

TextWriter::~TextWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextWriter::Create(const std::string& name) {
  if (name.empty()) return false;
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    g_last_open_error = errno;
    struct stat there {};
    if (errno == ENXIO && ::lstat(name.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
      g_last_open_error = kNotRegularFile;  // a FIFO without a reader
    }
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    g_last_open_error = kNotRegularFile;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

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
    PutRaw("\r\n", 2);
    text.remove_prefix(run + 1);
  }
}

bool TextWriter::Finish() {
  Flush();
  if (fd_ >= 0) {
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0;
}

}  // namespace zarpo::platform
