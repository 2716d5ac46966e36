// The filter: which entries hold a text, narrowed as the text grows.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>

#include "picker/picker.h"

namespace zarpo::picker {
namespace {

// Below this many candidates one thread costs less than starting others.
// Candidates spread over a large list cost a cache miss each, so parts are
// small.
constexpr std::size_t kPartEntries = 8 * 1024;
constexpr unsigned kMostParts = 8;

void FilterPart(const SearchPattern& sp, const taglines::TaglineList& list, std::span<const std::int64_t> candidates,
                std::vector<std::int64_t>& out) {
  for (const std::int64_t k : candidates) {
    if (EntryHolds(sp, list, k)) out.push_back(k);
  }
}

}  // namespace

std::vector<std::int64_t> FilterEntries(const SearchPattern& sp, const taglines::TaglineList& list,
                                        std::span<const std::int64_t> candidates) {
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const auto parts = static_cast<unsigned>(std::min<std::size_t>({cpus, kMostParts, candidates.size() / kPartEntries}));
  std::vector<std::int64_t> found;
  if (parts <= 1) {
    FilterPart(sp, list, candidates, found);
    return found;
  }
  std::vector<std::int64_t> part_found[kMostParts];
  std::thread threads[kMostParts];
  const std::size_t step = candidates.size() / parts + 1;
  auto part = [&](unsigned i) {
    const std::size_t a = std::min(candidates.size(), step * i);
    const std::size_t b = std::min(candidates.size(), a + step);
    return candidates.subspan(a, b - a);
  };
  for (unsigned i = 1; i < parts; ++i) {
    const auto run = [&sp, &list, span = part(i), out = &part_found[i]] { FilterPart(sp, list, span, *out); };
    try {
      threads[i] = std::thread(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: this part here and now
    }
  }
  FilterPart(sp, list, part(0), part_found[0]);
  std::size_t total = 0;
  for (unsigned i = 0; i < parts; ++i) {
    if (threads[i].joinable()) threads[i].join();
    total += part_found[i].size();
  }
  found.reserve(total);
  for (unsigned i = 0; i < parts; ++i) found.insert(found.end(), part_found[i].begin(), part_found[i].end());
  return found;
}

std::vector<std::int64_t> FilterEntries(const SearchPattern& sp, const taglines::TaglineList& list) {
  std::vector<std::int64_t> all(static_cast<std::size_t>(list.Count()));
  std::iota(all.begin(), all.end(), std::int64_t{0});
  return FilterEntries(sp, list, all);
}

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
  levels_.push_back({text_.size(), FilterEntries(pattern_, list, levels_[base].matches), folded});
}

}  // namespace zarpo::picker
