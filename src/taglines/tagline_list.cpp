// The tagline list: every line of a tagline file, in one block of text
// with an index, so that a file of a million lines costs a
// few allocations rather than a million.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/tagline_list.h"

namespace zarpo::taglines {
namespace {

// Copies raw, whole lines (CRs still in, every line ending in '\n'), into
// out as entries: each line's characters without CRs, then a NUL. starts
// receives the offset (from out_offset) of every line's entry and one more,
// where an entry after the last would begin, and lines the number of lines.
// Returns the bytes written, never more than raw.size().
std::size_t CopyLines(std::string_view raw, char* out, std::uint64_t out_offset, std::uint64_t* const first_start,
                      std::size_t& lines) {
  std::uint64_t* starts = first_start;
  std::size_t o = 0;  // write position in out
  *starts++ = out_offset;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t lf = raw.find('\n', i);
    // The stretches between CRs go in whole.
    while (i < lf) {
      const void* found = std::memchr(raw.data() + i, '\r', lf - i);
      const std::size_t cr = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - raw.data()) : lf;
      std::memcpy(out + o, raw.data() + i, cr - i);
      o += cr - i;
      i = cr == lf ? lf : cr + 1;
    }
    out[o++] = '\0';
    *starts++ = out_offset + o;
    i = lf + 1;
  }
  lines = static_cast<std::size_t>(starts - first_start) - 1;
  return o;
}

}  // namespace

void* ResizeListStorage(void* block, std::size_t bytes) {
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

void FreeListStorage(void* block) { std::free(block); }

TaglineList LoadTaglineList(const std::string& name) {
  platform::TextReader in;
  if (!in.OpenRegular(name)) platform::Fail(ReportSystemError(name));
  const std::optional<std::string> charset_line = SkipCharsetLine(in);
  const std::string own = CharsetOfLine(charset_line, name);
  platform::SetListCharset(own == platform::kUtf8 ? std::string() : own);

  TaglineList list;
  list.skipped = charset_line ? 1 : 0;
  std::size_t used = 0;
  std::size_t count = 0;
  std::size_t failing_line = 1;  // the line being stored when memory runs out
  // Room for `more` bytes of text after used.
  const auto make_room = [&](std::size_t more) {
    if (used + more <= list.text.capacity()) return;
    list.text.Resize(used + more + list.text.capacity() / 2);
  };
  try {
    // A regular file's size bounds its text: a line end becomes the entry's
    // NUL. The index is sized for lines of 32 bytes; pages of it that are
    // never touched cost nothing. When the whole size cannot be had, the
    // block grows as the lines come, so that the failure names its line.
    const auto size = static_cast<std::size_t>(in.Status().st_size > 0 ? in.Status().st_size : 0);
    try {
      list.text.Resize(size + 2);
      list.start.Resize(size / 32 + 16);
    } catch (const std::bad_alloc&) {
      list.text = ListArray<char>();
      list.start = ListArray<std::uint64_t>();
      list.text.Resize(64 * 1024);
      list.start.Resize(1024);
    }
    std::string line;
    for (;;) {
      // Runs of whole lines come from the read block in bulk; the line that
      // crosses into the next block, and a last line without a line end,
      // are read on their own.
      const std::string_view run = in.TakeBlockLines();
      if (!run.empty()) {
        try {
          make_room(run.size() + 1);
          // The run holds at most a line per byte.
          if (count + run.size() + 1 > list.start.capacity()) list.start.Resize((count + run.size()) * 2);
        } catch (const std::bad_alloc&) {
          // The culprit is the first line of the run that does not fit.
          const std::size_t room = std::min(list.text.capacity() - used, run.size());
          const auto fit_text = static_cast<std::size_t>(
              std::count(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(room), '\n'));
          const std::size_t fit_index = list.start.capacity() > count + 1 ? list.start.capacity() - count - 1 : 0;
          failing_line = count + 1 + std::min(fit_text, fit_index);
          throw;
        }
        std::size_t lines = 0;
        used += CopyLines(run, list.text.data() + used, used, list.start.data() + count, lines);
        count += lines;
        continue;
      }
      failing_line = count + 1;
      std::size_t len = in.ReadLine(line);
      if (in.Error()) platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
      if (len == 0) break;  // the end, right after a line end
      if (line[len - 1] == '\n') --len;
      make_room(len + 1);
      if (count + 1 > list.start.capacity()) list.start.Resize((count + 1) * 2);
      // A NUL inside the line already ends the entry as a C string; what
      // follows it stays in the block unseen.
      char* at = list.text.data() + used;
      std::memcpy(at, line.data(), len);
      at[len] = '\0';
      list.start.data()[count++] = used;
      used += len + 1;
      if (in.Eof()) break;
    }
    if (count == 0) {
      // No text at all: one empty entry, as many as CountLines counts.
      make_room(1);
      list.text.data()[used] = '\0';
      list.start.data()[count++] = used;
      used += 1;
    }
  } catch (const std::bad_alloc&) {
    platform::Fail("Not enough memory at line " + std::to_string(failing_line));
  }
  list.text.ShrinkTo(used);
  list.start.ShrinkTo(count);
  list.count = static_cast<std::int64_t>(count);
  return list;
}

void ReleaseTaglineList(TaglineList& list) { list = TaglineList(); }

}  // namespace zarpo::taglines
