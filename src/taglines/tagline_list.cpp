// The tagline list: every 253-character piece of a tagline file, in one
// block of text with an index, so that a file of a million lines costs a
// few allocations rather than a million.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Room for one more piece and its NUL at the end of the text block.
void MakeRoom(ListArray<char>& text, std::size_t used) {
  const std::size_t need = used + kTaglinePiece + 1;
  if (need <= text.capacity()) return;
  std::size_t grown = text.capacity() < 64 * 1024 ? 64 * 1024 : text.capacity() + text.capacity() / 2;
  text.Resize(grown < need ? need : grown);
}

}  // namespace

void* ResizeListStorage(void* block, std::size_t bytes) {
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // A fresh page costs a fault on first touch; with 2 MiB pages a 70 MB
  // file takes dozens of faults instead of tens of thousands. Only a hint:
  // its failure changes nothing.
  if (bytes >= 2 * kLargePage) {
    const auto begin = reinterpret_cast<std::uintptr_t>(grown);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  return grown;
}

void FreeListStorage(void* block) { std::free(block); }

TaglineList LoadTaglineList(const std::string& name) {
  platform::TextReader in;
  if (!in.Open(name)) platform::Fail(ReportSystemError(name));

  TaglineList list;
  std::size_t used = 0;
  std::size_t count = 0;
  try {
    // A regular file's size bounds its text closely: a line end becomes the
    // entry's NUL, and only split lines and the repeated last piece add a
    // byte here and there. The index is sized for lines of 32 bytes; pages
    // of it that are never touched cost nothing.
    const auto size = static_cast<std::size_t>(in.Status().st_size > 0 ? in.Status().st_size : 0);
    list.text.Resize(size + 2 * (kTaglinePiece + 1));
    list.start.Resize(size / 32 + 16);
    do {
      MakeRoom(list.text, used);
      if (count == list.start.capacity()) list.start.Resize(count * 2);
      char* at = list.text.data() + used;
      std::size_t len = in.ReadPiece(std::span<char>(at, kTaglinePiece));
      if (in.Error()) platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
      if (len == 0) {
        // The read found the end at once: the read buffer still holds the
        // previous piece (nothing when the file has no text at all).
        if (count > 0) {
          const char* prev = list.text.data() + list.start.data()[count - 1];
          len = std::strlen(prev);
          std::memcpy(at, prev, len);
        }
      } else if (at[len - 1] == '\n') {
        --len;
      }
      // A NUL inside the piece already ends the entry as a C string; what
      // follows it stays in the block unseen.
      at[len] = '\0';
      list.start.data()[count++] = used;
      used += len + 1;
    } while (!in.Eof());
  } catch (const std::bad_alloc&) {
    platform::Fail("Not enough memory at line " + std::to_string(count + 1));
  }
  list.text.ShrinkTo(used);
  list.start.ShrinkTo(count);
  list.count = static_cast<std::int64_t>(count);
  return list;
}

void ReleaseTaglineList(TaglineList& list) { list = TaglineList(); }

}  // namespace zarpo::taglines
