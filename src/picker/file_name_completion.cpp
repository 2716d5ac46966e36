// File names completed as a shell does, from the entries of a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "picker/file_name_completion.h"
#include "platform/process.h"

namespace zarpo::picker {

FileNameCompletion CompleteFileName(std::string_view typed) {
  const std::size_t slash = typed.rfind('/');
  const std::string directory(slash == std::string_view::npos ? std::string_view() : typed.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  FileNameCompletion out{std::string(typed), false};
  const platform::UniqueDir dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return out;
  std::optional<std::string> shared;  // what every candidate so far begins with
  std::size_t candidates = 0;
  bool is_directory = false;
  while (const struct dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name.substr(0, base.size()) != base) continue;
    // "." and "..": only when typed names them (as "." or "..").
    if ((name == "." || name == "..") && (base.empty() || base.back() != '.')) continue;
    if (++candidates == 1) {
      shared = std::string(name);
      is_directory = e->d_type == DT_DIR;
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_directory = ::stat((directory + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      continue;
    }
    std::size_t n = 0;
    while (n < shared->size() && n < name.size() && (*shared)[n] == name[n]) ++n;
    shared->resize(n);
  }
  if (candidates == 0) return out;
  out.text = directory + *shared;
  out.unique = candidates == 1;
  if (out.unique && is_directory) out.text += '/';
  return out;
}

}  // namespace zarpo::picker
