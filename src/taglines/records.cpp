// The record rule, kept in one place for the draw, the list, the changes
// and the import.

#include "taglines/records.h"

#include "platform/text.h"
#include "taglines/incoming.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {

void RecordJoin::Add(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && IsRecordBlank(line[begin])) ++begin;
  while (end > begin && IsRecordBlank(line[end - 1])) --end;
  if (begin == end) return;
  has_text_ = true;
  if (over_) return;
  const std::size_t grown = text_.size() + (text_.empty() ? 0 : 1) + (end - begin);
  if (grown > kTaglineLimit) {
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

}  // namespace zarpo::taglines
