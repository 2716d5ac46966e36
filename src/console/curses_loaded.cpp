// Loads the curses library the first time the picker needs it.
#include "console/curses_loaded.h"

#include <dlfcn.h>

#include <string>

#include "console/console.h"
#include "platform/text.h"

namespace zarpo::console::curses {

[[noreturn]] void Unavailable(const std::string& why) {
  TerminalUnavailable e;
  e.text = "zarpo: /p needs a terminal: " + platform::Printable(why) + "\n";  // TERM is the user's text
  throw e;
}

namespace {

#define ZARPO_TEXT(x) #x
#define ZARPO_SONAME(major) "libncursesw.so." ZARPO_TEXT(major)
// The library of the same major version as the header: the one the
// functions' types above were declared for.
constexpr const char* kLibrary = ZARPO_SONAME(NCURSES_VERSION_MAJOR);

template <class T>
void Take(void* library, const char* name, T& into) {
  void* at = ::dlsym(library, name);
  if (at == nullptr) Unavailable(std::string(kLibrary) + ": no " + name);
  into = reinterpret_cast<T>(at);
}

Api Load() {
  // Kept loaded for the rest of the process: curses' signal handlers and
  // its screens point into it.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    Unavailable(why != nullptr ? why : kLibrary);
  }
  Api api{};
#define ZARPO_CURSES_TAKE(name) Take(library, #name, api.name);
  ZARPO_CURSES_FUNCTIONS(ZARPO_CURSES_TAKE)
#undef ZARPO_CURSES_TAKE
  Take(library, "stdscr", api.screen);
  Take(library, "LINES", api.lines);
  Take(library, "COLS", api.cols);
  Take(library, "acs_map", api.acs);
  return api;
}

}  // namespace

const Api& Loaded() {
  static const Api api = Load();
  return api;
}

}  // namespace zarpo::console::curses
