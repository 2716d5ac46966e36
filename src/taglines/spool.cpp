// Spools: what an input of any size leaves to be read again, in memory
// while it is small and in an unnamed temporary file beyond.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/text.h"
#include "taglines/spool.h"

namespace zarpo::taglines {
namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 16;

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A file no name leads to: O_TMPFILE where the file system has it, else a
// name removed at once (under held signals, so a signal cannot leave it).
platform::UniqueFd UnnamedFile(const std::string& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) platform::Fail(platform::SystemErrorLine(dir, errno));
  std::string name = dir + "/zarpo-spool-XXXXXX";
  const platform::FatalSignalsHeld held;
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) platform::Fail(platform::SystemErrorLine(dir, errno));
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

Spool::Spool() = default;
Spool::~Spool() = default;
Spool::Spool(Spool&&) noexcept = default;
Spool& Spool::operator=(Spool&&) noexcept = default;

void Spool::Append(std::string_view bytes) {
  memory_.append(bytes);
  size_ += bytes.size();
  if (memory_.size() >= kSpoolInMemory) Spill();
}

void Spool::Spill() {
  if (!file_) file_ = UnnamedFile(TemporaryDirectory());
  if (const int err = platform::WriteAll(file_.get(), memory_.data(), memory_.size()); err != 0) {
    platform::Fail(platform::SystemErrorLine(TemporaryDirectory(), err));
  }
  in_file_ += memory_.size();
  memory_.clear();
}

std::size_t Spool::Read(std::uint64_t at, std::span<char> out) const {
  std::size_t got = 0;
  while (got < out.size() && at < in_file_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, in_file_ - at));
    const ssize_t n =
        platform::RetryInterrupted([&] { return ::pread(file_.get(), out.data() + got, want, static_cast<off_t>(at)); });
    if (n < 0) platform::Fail(platform::SystemErrorLine(TemporaryDirectory(), errno));
    if (n == 0) platform::Fail(platform::Printable(TemporaryDirectory()) + ": a temporary file was cut short\n");
    got += static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  if (got < out.size() && at < size_) {
    const std::size_t from = static_cast<std::size_t>(at - in_file_);
    const std::size_t n = std::min(out.size() - got, memory_.size() - from);
    std::memcpy(out.data() + got, memory_.data() + from, n);
    got += n;
  }
  return got;
}

std::string_view Spool::LineAt(std::uint64_t at, std::string& buffer) const {
  // Most taglines fit the first read; a longer one takes a few more.
  constexpr std::size_t kFirstRead = 512;
  std::size_t got = 0;
  for (std::size_t want = kFirstRead;; want *= 2) {
    buffer.resize(want);
    const std::size_t n = Read(at + got, std::span<char>(buffer).subspan(got));
    const std::size_t lf = std::string_view(buffer).substr(got, n).find('\n');
    if (lf != std::string_view::npos) return std::string_view(buffer).substr(0, got + lf);
    got += n;
    if (got < want) return std::string_view(buffer).substr(0, got);
  }
}

SpoolLines::SpoolLines(const Spool& spool, std::uint64_t from) : spool_(spool), offset_(from), block_at_(from) {}

bool SpoolLines::Next(std::string_view& line) {
  line_.clear();
  bool carried = false;
  for (;;) {
    if (pos_ == block_.size()) {
      block_at_ += block_.size();
      block_.resize(kReadBlock);
      block_.resize(spool_.Read(block_at_, block_));
      pos_ = 0;
      if (block_.empty()) {
        // A spool always ends its lines; a rest without a LF is a line all the same.
        if (!carried) return false;
        offset_ = block_at_;
        line = line_;
        return true;
      }
    }
    const std::string_view rest = std::string_view(block_).substr(pos_);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      line_.append(rest);
      carried = true;
      pos_ = block_.size();
      continue;
    }
    pos_ += lf + 1;
    offset_ = block_at_ + pos_;
    if (carried) {
      line_.append(rest.substr(0, lf));
      line = line_;
    } else {
      line = rest.substr(0, lf);
    }
    return true;
  }
}

}  // namespace zarpo::taglines
