#include "picker/picker.h"

namespace zarpo::picker {

void PreparePattern(SearchPattern& sp, const std::string& pattern) {
  sp.text.assign(pattern.begin(), pattern.end());
}

const char* FindPattern(const SearchPattern&, const char*, std::int64_t) { return nullptr; }

}  // namespace zarpo::picker
