// The tagline list: a whole tagline file in memory, for the picker.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// The tagline list: a whole tagline file in memory for the picker.
//
// Entry k is line k + 1 of the file, the whole line as a read gives it
// (CRs dropped), without its line end, as a NUL-terminated string (a NUL byte inside
// a line ends the entry). Each line is held once; a file with no text gives
// one empty entry, so the count never falls below 1. There is no limit on
// the number of entries or on their length.
//
// A file of records (taglines/records.h) gives one entry a record that
// holds a tagline, its joined text (RecordJoin), in file order; records
// without one are not listed, so such a file may give no entry at all.

// Storage of the list: a growable array of plain values that is never
// zero-filled and grows in place where the system can, so that a file of a
// million lines costs a handful of allocations. ResizeListStorage throws
// std::bad_alloc.
void* ResizeListStorage(void* block, std::size_t bytes);
void FreeListStorage(void* block);

template <class T>
class ListArray {
 public:
  ListArray() = default;
  ListArray(ListArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ListArray& operator=(ListArray&& other) noexcept {
    if (this != &other) {
      FreeListStorage(data_);
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ListArray(const ListArray&) = delete;
  ListArray& operator=(const ListArray&) = delete;
  ~ListArray() { FreeListStorage(data_); }

  // Makes the capacity exactly n values (at least 1); the first
  // min(old, n) values are kept.
  void Resize(std::size_t n) {
    if (n == 0) n = 1;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(ResizeListStorage(data_, n * sizeof(T)));
    capacity_ = n;
  }
  // Gives back the capacity beyond n values; a refusal keeps the block.
  void ShrinkTo(std::size_t n) noexcept {
    try {
      Resize(n);
    } catch (const std::bad_alloc&) {
    }
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The entries lie in text in file order, each a C string. What lies between
// the end of one entry's string and the start of the next is never shown:
// its NUL, one more NUL where the line ended in CR LF, and after a NUL
// inside a line the rest of that line.
struct TaglineList {
  ListArray<char> text;            // every entry followed by its NUL
  ListArray<std::uint64_t> start;  // offset of each entry in text, increasing
  std::int64_t count = 0;
  // Entry k is tagline k + skipped of the file, from 0, for AddTaglines and
  // DeleteTagline: in a file of lines skipped counts the lines before entry
  // 0 (1 for a charset line); in a file of records it is 0, taglines being
  // counted in records that hold one.
  std::int64_t skipped = 0;

  std::int64_t Count() const { return count; }
  const char* Entry(std::int64_t k) const { return text.data() + start.data()[k]; }
};

// Loads the named file, and makes its 8-bit charset the one its lines are
// shown in (platform::SetListCharset). Fails with the system error report
// when the file cannot be opened, as CharsetOfLine on its charset line,
// with "name: text\n" on a read error, and with "Not enough memory at line
// %d" (lines counted from 1, no line end) when memory runs out, naming the
// line that could not be stored (in a file of records, the first line of
// the record).
TaglineList LoadTaglineList(const std::string& name);
void ReleaseTaglineList(TaglineList& list);

}  // namespace zarpo::taglines
