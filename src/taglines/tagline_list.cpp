#include "taglines/taglines.h"
#include "platform/platform.h"

namespace zarpo::taglines {

TaglineList LoadTaglineList(const std::string& name) {
  platform::Fail("LoadTaglineList: " + name + ": not built yet\n");
}

void ReleaseTaglineList(TaglineList& list) { list = TaglineList(); }

}  // namespace zarpo::taglines
