// Spools: bytes written once, in order, and read back, in bounded memory.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// Spools: bytes written once, in order, and read back, so that an input of
// any size passes in bounded memory. The first kSpoolInMemory bytes stay in
// memory; beyond that they go to an unnamed temporary file in $TMPDIR (/tmp
// when unset or empty), which vanishes with the spool or the process, also
// when the process is killed. Creating or writing that file fails with
// "<directory>: text\n".
inline constexpr std::size_t kSpoolInMemory = std::size_t{1} << 20;

class Spool {
 public:
  Spool();
  ~Spool();
  Spool(Spool&&) noexcept;
  Spool& operator=(Spool&&) noexcept;

  void Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  // Copies up to out.size() bytes from offset at; returns how many (fewer
  // only at the end).
  std::size_t Read(std::uint64_t at, std::span<char> out) const;
  // The line (without its LF) that begins at offset at, read into buffer.
  std::string_view LineAt(std::uint64_t at, std::string& buffer) const;
  // The bytes that went to the file (its descriptor, -1 while there is
  // none, and how many) and those after them, still in memory.
  int FileFd() const { return file_.get(); }
  std::uint64_t InFile() const { return in_file_; }
  std::string_view InMemory() const { return memory_; }

 private:
  void Spill();
  std::string memory_;
  platform::UniqueFd file_;
  std::uint64_t in_file_ = 0;
  std::uint64_t size_ = 0;
};

// The LF-ended lines of a spool, one after the other from offset from.
class SpoolLines {
 public:
  explicit SpoolLines(const Spool& spool, std::uint64_t from = 0);
  // The next line, without its LF; false at the end of the spool. The view
  // lasts until the next call.
  bool Next(std::string_view& line);
  // The offset where the next line begins.
  std::uint64_t Offset() const { return offset_; }

 private:
  const Spool& spool_;
  std::uint64_t offset_;
  std::string block_;
  std::size_t pos_ = 0;
  std::uint64_t block_at_;
  std::string line_;
};

}  // namespace zarpo::taglines
