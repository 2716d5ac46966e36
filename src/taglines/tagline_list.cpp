// The tagline list: every tagline of a tagline file, in one block of text
// with an index, so that a file of a million lines costs a
// few allocations rather than a million.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/records.h"
#include "taglines/tagline_list.h"

namespace zarpo::taglines {
namespace {

// Copies raw, whole lines (CRs still in, every line ending in '\n'), into
// out as entries: each line's characters without CRs, then a NUL. starts
// receives the offset (from out_offset) of every line's entry and one more,
// where an entry after the last would begin, and lines the number of lines.
// Returns the bytes written, never more than raw.size(). Stops at a line
// that ends a record, setting record_end: the file is then read as records
// instead, and what was copied is dropped.
std::size_t CopyLines(std::string_view raw, char* out, std::uint64_t out_offset, std::uint64_t* const first_start,
                      std::size_t& lines, bool& record_end) {
  std::uint64_t* starts = first_start;
  std::size_t o = 0;  // write position in out
  *starts++ = out_offset;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t lf = raw.find('\n', i);
    // The first byte alone rules out nearly every line.
    if (raw[i] == '%' && IsRecordEnd(std::string_view(raw.data() + i, lf - i))) {
      record_end = true;
      break;
    }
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

// The list as it is filled: its text and index grow as the entries come.
class ListFill {
 public:
  ListFill(TaglineList& list, std::size_t file_size) : list_(list) {
    // A regular file's size bounds its text: a line end becomes the entry's
    // NUL, and a record's text is no longer than its lines. The index is
    // sized for lines of 32 bytes; pages of it that are never touched cost
    // nothing. When the whole size cannot be had, the block grows as the
    // entries come, so that a failure names its line.
    try {
      list_.text.Resize(file_size + 2);
      list_.start.Resize(file_size / 32 + 16);
    } catch (const std::bad_alloc&) {
      list_.text = ListArray<char>();
      list_.start = ListArray<std::uint64_t>();
      list_.text.Resize(64 * 1024);
      list_.start.Resize(1024);
    }
  }

  // Room for bytes of text and entries more entries; throws std::bad_alloc.
  void Reserve(std::size_t bytes, std::size_t entries) {
    if (used_ + bytes > list_.text.capacity()) list_.text.Resize(used_ + bytes + list_.text.capacity() / 2);
    if (count_ + entries > list_.start.capacity()) list_.start.Resize((count_ + entries) * 2);
  }
  // One entry more, text and a NUL; a NUL inside text already ends the
  // entry as a C string, and what follows it stays in the block unseen.
  void Add(std::string_view text) {
    Reserve(text.size() + 1, 1);
    char* at = list_.text.data() + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    list_.start.data()[count_++] = used_;
    used_ += text.size() + 1;
  }
  // The lines of run (see CopyLines), made room for first; whether one of
  // them ends a record. On a failure failing_line is the first line that
  // does not fit.
  bool AddLines(std::string_view run, std::size_t& failing_line) {
    try {
      // The run holds at most a line per byte.
      Reserve(run.size() + 1, run.size() + 1);
    } catch (const std::bad_alloc&) {
      const std::size_t room = std::min(list_.text.capacity() - used_, run.size());
      const auto fit_text = static_cast<std::size_t>(
          std::count(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(room), '\n'));
      const std::size_t fit_index = list_.start.capacity() > count_ + 1 ? list_.start.capacity() - count_ - 1 : 0;
      failing_line = count_ + 1 + std::min(fit_text, fit_index);
      throw;
    }
    std::size_t lines = 0;
    bool record_end = false;
    used_ += CopyLines(run, list_.text.data() + used_, used_, list_.start.data() + count_, lines, record_end);
    count_ += lines;
    return record_end;
  }
  std::size_t Count() const { return count_; }
  // Starts over with no entry, keeping the storage.
  void Clear() { used_ = count_ = 0; }
  // Gives back the storage beyond the entries.
  void Finish() {
    list_.text.ShrinkTo(used_);
    list_.start.ShrinkTo(count_);
    list_.count = static_cast<std::int64_t>(count_);
  }

 private:
  TaglineList& list_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
};

// Fills the list with one entry a line, from the reader's position on.
// False when a line ends a record: the file is one of records, and the
// list is left unfinished.
bool LoadLines(platform::TextReader& in, const std::string& name, ListFill& fill, std::size_t& failing_line) {
  std::string line;
  std::string raw;
  for (;;) {
    // Runs of whole lines come from the read block in bulk; the line that
    // crosses into the next block, and a last line without a line end,
    // are read on their own.
    const std::string_view run = in.TakeBlockLines();
    if (!run.empty()) {
      if (fill.AddLines(run, failing_line)) return false;
      continue;
    }
    failing_line = fill.Count() + 1;
    const std::uint64_t from = in.Offset();
    std::size_t len = in.ReadLine(line);
    if (in.Error()) platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
    if (len == 0) return true;  // the end, right after a line end
    if (line[len - 1] == '\n') --len;
    // Only a line that reads as "%" can have been one (CRs dropped).
    if (std::string_view(line.data(), len) == "%") {
      std::string_view bytes = LineBytes(in, name, line, from, in.Offset(), raw);
      if (bytes.ends_with('\n')) bytes.remove_suffix(1);
      if (IsRecordEnd(bytes)) return false;
    }
    fill.Add(std::string_view(line.data(), len));
    if (in.Eof()) return true;
  }
}

// Fills the list with one entry a record with text, its tagline, from the
// reader's position on. first_line is the number (from 1) of the line
// there; on a failure failing_line is the first line of the record that
// could not be stored.
void LoadRecords(platform::TextReader& in, const std::string& name, ListFill& fill, std::size_t first_line,
                 std::size_t& failing_line) {
  RecordJoin join;
  std::size_t number = first_line;  // of the line being read
  failing_line = number;
  const auto end_record = [&] {
    const std::string tagline = join.Tagline();
    if (!tagline.empty()) fill.Add(tagline);
    join.Clear();
    failing_line = number + 1;
  };
  const auto take = [&](std::string_view line) {
    if (IsRecordEnd(line)) {
      end_record();
    } else {
      join.Add(line);
    }
    ++number;
  };
  RawLines lines(in, name);
  for (std::string_view line; lines.Next(line);) take(line);
  end_record();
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
  const std::uint64_t text_start = in.Offset();
  std::size_t failing_line = 1;  // the line being stored when memory runs out
  try {
    ListFill fill(list, static_cast<std::size_t>(in.Status().st_size > 0 ? in.Status().st_size : 0));
    if (!LoadLines(in, name, fill, failing_line)) {
      // A file of records: read again from the start of its text.
      fill.Clear();
      list.skipped = 0;
      if (!in.SeekTo(text_start)) platform::Fail(platform::SystemErrorLine(name, in.ErrorCode()));
      LoadRecords(in, name, fill, charset_line ? 2 : 1, failing_line);
    } else if (fill.Count() == 0) {
      // No text at all: one empty entry, as many as CountLines counts.
      fill.Add({});
    }
    fill.Finish();
  } catch (const std::bad_alloc&) {
    platform::Fail("Not enough memory at line " + std::to_string(failing_line));
  }
  return list;
}

void ReleaseTaglineList(TaglineList& list) { list = TaglineList(); }

}  // namespace zarpo::taglines
