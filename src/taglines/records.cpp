// The record rule, kept in one place for the draw, the list, the changes
// and the import.

#include "taglines/records.h"

#include "platform/text.h"
#include "taglines/incoming.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {

namespace {
bool IsBlankByte(char c) { return c == ' ' || c == '\t' || platform::IsControlByte(c); }
}  // namespace

void RecordJoin::Add(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && IsBlankByte(line[begin])) ++begin;
  while (end > begin && IsBlankByte(line[end - 1])) --end;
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
  for (std::size_t i = begin; i < end; ++i) text_ += IsBlankByte(line[i]) ? ' ' : line[i];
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
