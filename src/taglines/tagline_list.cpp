// The tagline list: every 253-character piece of a tagline file, in one
// block of text with an index, so that a file of a million lines costs a
// few dozen allocations rather than a million.
#include <cstring>
#include <new>
#include <span>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

// Room for one more piece and its NUL at the end of the text block.
void MakeRoom(std::vector<char>& text, std::size_t used) {
  const std::size_t need = used + kTaglinePiece + 1;
  if (need <= text.size()) return;
  std::size_t grown = text.size() < 64 * 1024 ? 64 * 1024 : text.size() + text.size() / 2;
  if (grown < need) grown = need;
  text.resize(grown);
}

}  // namespace

TaglineList LoadTaglineList(const std::string& name) {
  platform::TextReader in;
  if (!in.Open(name)) platform::Fail(ReportSystemError(name));

  TaglineList list;
  std::size_t used = 0;
  try {
    // A regular file's size bounds its text closely: a line end becomes the
    // entry's NUL, and only split lines and the repeated last piece add a
    // byte here and there.
    const auto size = in.Status().st_size;
    if (size > 0) list.text.resize(static_cast<std::size_t>(size) + 2 * (kTaglinePiece + 1));
    do {
      MakeRoom(list.text, used);
      char* at = list.text.data() + used;
      std::size_t len = in.ReadPiece(std::span<char>(at, kTaglinePiece));
      if (in.Error()) platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
      if (len == 0) {
        // The read found the end at once: the read buffer still holds the
        // previous piece (nothing when the file has no text at all).
        if (!list.start.empty()) {
          const char* prev = list.text.data() + list.start.back();
          len = std::strlen(prev);
          std::memmove(at, prev, len);
        }
      } else if (const void* nul = std::memchr(at, '\0', len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(nul) - at);  // the C string ends there
      } else if (at[len - 1] == '\n') {
        --len;
      }
      at[len] = '\0';
      list.start.push_back(used);
      used += len + 1;
    } while (!in.Eof());
    list.text.resize(used);
    // Growth without a known size can leave a third of the block unused.
    if (list.text.capacity() - used > used / 8) list.text.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    platform::Fail("Not enough memory at line " + std::to_string(list.start.size() + 1));
  }
  return list;
}

void ReleaseTaglineList(TaglineList& list) { list = TaglineList(); }

}  // namespace zarpo::taglines
