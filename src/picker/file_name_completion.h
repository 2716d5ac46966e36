// A file name completed as a shell completes one: the Tab at the picker's
// file prompt. Reads a directory, changes nothing.
#pragma once

#include <string>
#include <string_view>

namespace zarpo::picker {

// The candidates are the names in the directory of typed (what comes
// before its last '/'; the current directory when there is none) that begin
// with what follows that '/', byte for byte; "." and ".." only when typed
// ends in a dot. One candidate: text is typed completed to it, with a '/'
// after a directory (a symbolic link to one counts as one). Several: typed
// is extended by the longest beginning they share. None, or a directory
// that cannot be read: text is typed. unique says there was exactly one.
struct FileNameCompletion {
  std::string text;
  bool unique = false;
};
FileNameCompletion CompleteFileName(std::string_view typed);

}  // namespace zarpo::picker
