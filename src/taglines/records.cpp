// The record rule, kept in one place for the draw, the list, the changes
// and the import.

#include "taglines/records.h"

#include <cerrno>
#include <span>
#include <utility>

#include "platform/process.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/incoming.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {

// Trims blanks at both ends of line and joins what is left to the text with one space; each blank
// inside becomes a space, so runs keep their length. After "x", the line "  a\tb " makes "x a b".
// A line of nothing but blanks changes nothing.
void RecordJoin::Add(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && IsRecordBlank(line[begin])) ++begin;
  while (end > begin && IsRecordBlank(line[end - 1])) --end;
  if (begin == end) return;
  // Set before the length check, so a record that grows too long still counts as one with text.
  has_text_ = true;
  if (over_) return;
  const std::size_t grown = text_.size() + (text_.empty() ? 0 : 1) + (end - begin);
  if (grown > kTaglineLimit) {
    // Stays set until Clear, so later lines cannot start a new text from the middle of a record
    // that is too long.
    over_ = true;
    text_.clear();
    text_.shrink_to_fit();
    return;
  }
  if (!text_.empty()) text_ += ' ';
  // One plain loop over the line's bytes, written in place.
  const std::size_t at = text_.size();
  text_.resize(at + (end - begin));
  char* out = text_.data() + at;
  for (std::size_t i = begin; i < end; ++i) *out++ = IsRecordBlank(line[i]) ? ' ' : line[i];
}

std::string RecordJoin::Tagline() const { return over_ ? std::string() : CleanTagline(text_); }

void RecordJoin::Clear() {
  text_.clear();
  over_ = false;
  has_text_ = false;
}

std::string RecordTagline(std::string_view text) {
  RecordJoin join;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    join.Add(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return join.Tagline();
}

// ReadLine drops CRs, so a text shorter than its span from..to in the file lost some and is read
// again into raw. The result points into text's bytes or into raw, and lasts only as long as they
// do.
std::string_view LineBytes(platform::TextReader& in, const std::string& name, std::string_view text,
                           std::uint64_t from, std::uint64_t to, std::string& raw) {
  if (to - from == text.size()) return text;
  raw.assign(static_cast<std::size_t>(to - from), '\0');
  for (std::size_t read = 0; read < raw.size();) {
    const std::size_t n = in.ReadBytesAt(from + read, std::span(raw).subspan(read));
    // No bytes and no error means the file ends before to, as when it was cut meanwhile; that is
    // reported as EIO.
    if (n == 0) platform::Fail(platform::SystemErrorLine(name, in.Error() ? in.ErrorCode() : EIO));
    read += n;
  }
  return raw;
}

bool HoldsRecordEnd(std::string_view lines) {
  // The search below needs a line end before the "%", which the first line does not have.
  if (lines.starts_with("%\n") || lines.starts_with("%\r\n")) return true;
  // Only the lines that begin with "%" are looked at.
  for (std::size_t at = lines.find("\n%"); at != std::string_view::npos; at = lines.find("\n%", at + 1)) {
    const std::string_view rest = lines.substr(at + 2);
    if (rest.starts_with('\n') || rest.starts_with("\r\n")) return true;
  }
  return false;
}

bool RawLines::Next(std::string_view& line) {
  if (block_.empty()) {
    if (ended_) return false;
    block_ = in_.TakeBlockLines();
    if (block_.empty()) {
      // A line that crosses into the next block, read on its own; and
      // read again as its bytes, CRs still in, where it held any.
      const std::uint64_t from = in_.Offset();
      line_.clear();
      const std::size_t got = in_.ReadLine(line_);
      if (in_.Error()) platform::Fail(platform::SystemErrorLine(name_, in_.ErrorCode()));
      if (got == 0) {
        ended_ = true;
        return false;
      }
      line = LineBytes(in_, name_, line_, from, in_.Offset(), raw_);
      if (line.ends_with('\n')) line.remove_suffix(1);
      return true;
    }
  }
  // Not checked for npos: block_ must hold whole lines, each with its line end.
  const std::size_t lf = block_.find('\n');
  line = block_.substr(0, lf);
  block_.remove_prefix(lf + 1);
  return true;
}

std::string_view RawLines::TakeRun() {
  if (ended_) return {};
  if (block_.empty()) block_ = in_.TakeBlockLines();
  // Leaves block_ empty, so Next goes on after the lines handed out here.
  return std::exchange(block_, {});
}

TaglineReader::TaglineReader(const std::string& name) : name_(name) {
  if (!in_.OpenRegular(name_)) platform::Fail(ReportSystemError(name_));
  charset_line_ = SkipCharsetLine(in_);
  const std::uint64_t start = in_.Offset();
  std::string_view line;
  while (!records_ && lines_.Next(line)) records_ = IsRecordEnd(line) || HoldsRecordEnd(lines_.TakeRun());
  // The search for a record end has read ahead, so reading starts over just after the charset
  // line.
  if (!in_.SeekTo(start)) platform::Fail(platform::SystemErrorLine(name_, in_.ErrorCode()));
  lines_.Restart();
}

// In a file of records this is empty, as lines must go through Next to be joined.
std::string_view TaglineReader::TakeRun() { return records_ ? std::string_view() : lines_.TakeRun(); }

bool TaglineReader::Next(std::string_view& tagline) {
  std::string_view line;
  if (!records_) {
    if (!lines_.Next(line)) return false;
    if (line.find('\r') != std::string_view::npos) {
      // As text: CRs are no characters.
      std::string text(line);
      std::erase(text, '\r');
      line_ = std::move(text);
      line = line_;
    }
    tagline = line;
    return true;
  }
  for (;;) {
    const bool more = lines_.Next(line);
    if (more && !IsRecordEnd(line)) {
      join_.Add(line);
      continue;
    }
    // The end of the file closes a record too: "a", "b", "%", "%", "c" give "a b", then "c". Empty
    // and too long records both come out empty here and are skipped.
    record_ = join_.Tagline();
    join_.Clear();
    if (!record_.empty()) {
      tagline = record_;
      return true;
    }
    if (!more) return false;
  }
}

}  // namespace zarpo::taglines
