// The filter: which entries hold a text, narrowed as the text grows.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "picker/picker.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

void Filter::Reset(const taglines::TaglineList& list) {
  text_.clear();
  levels_.clear();
  levels_.push_back({0, std::vector<std::int64_t>(static_cast<std::size_t>(list.Count()))});
  std::iota(levels_[0].matches.begin(), levels_[0].matches.end(), std::int64_t{0});
}

void Filter::SetText(const taglines::TaglineList& list, std::string text) {
  if (levels_.empty()) Reset(list);
  // The text ends at a NUL, as the search text does.
  text.resize(std::strlen(text.c_str()));
  // Back to the longest level that text still begins with.
  std::size_t keep = std::min(text.size(), text_.size());
  for (std::size_t i = 0; i < keep; ++i) {
    if (text[i] != text_[i]) {
      keep = i;
      break;
    }
  }
  while (levels_.size() > 1 && levels_.back().length > keep) levels_.pop_back();
  text_ = std::move(text);
  if (text_.empty()) return;
  PreparePattern(pattern_, text_);
  if (levels_.back().length == text_.size()) return;
  // A text that folds beyond ASCII can match lines its ASCII beginning did
  // not ("s" does not find "ß", "sé" does): it searches within the matches
  // of a folding level only, or of the empty text.
  const bool folded = !pattern_.folded.empty();
  std::size_t base = levels_.size() - 1;
  while (folded && base > 0 && !levels_[base].folded) --base;
  std::vector<std::int64_t> found;
  for (const std::int64_t k : levels_[base].matches) {
    if (EntryHolds(pattern_, list, k)) found.push_back(k);
  }
  levels_.push_back({text_.size(), std::move(found), folded});
}

}  // namespace zarpo::picker
