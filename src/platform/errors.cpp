// Error texts, the fatal path, and the ASCII case-blind comparison.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace zarpo::platform {

void Fail(std::string text) { throw Fatal{std::move(text)}; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Only a to z move, down by 32, so 'q' (113) meets 'Q' (81); unlike toupper, the result never
  // depends on the locale.
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  // Folding maps one byte to one byte, so unequal lengths can't match; this also keeps b[i] in
  // range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string ErrorText(int err) {
  switch (err) {
    case 0: return "no error";
    // Negative, so it cannot collide with an errno value in this switch.
    case kNotRegularFile: return "not a regular file";
    case ENOENT: return "no entity";
    case ENOTDIR: return "not a directory";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EACCES:
    case EPERM:
    case EROFS: return "access error";
    case EBADF: return "bad file handle";
    case ENOMEM: return "no memory";
    case EEXIST: return "file exists";
    case E2BIG: return "too big";
    case ENOEXEC: return "can't execute";
    case EDOM: return "domain error";
    case ERANGE: return "range error";
    // The returned string copies the text, since strerror's buffer may be overwritten by a later
    // call.
    default: return std::strerror(err);
  }
}

std::string SystemErrorLine(std::string_view name, int err) {
  std::string line(name);
  line += ": ";
  // ENOENT for "a.txt" gives "a.txt: no entity" and a line end.
  line += ErrorText(err);
  line += '\n';
  return line;
}

}  // namespace zarpo::platform
