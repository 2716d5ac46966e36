// Loads the curses library the first time the picker needs it.
#include "console/curses_loaded.h"

#include <dlfcn.h>

#include <string>

#include "console/console.h"

namespace zarpo::console::curses {
namespace {

#define ZARPO_TEXT(x) #x
#define ZARPO_SONAME(major) "libncursesw.so." ZARPO_TEXT(major)
// The library of the same major version as the header: the one the
// functions' types above were declared for.
constexpr const char* kLibrary = ZARPO_SONAME(NCURSES_VERSION_MAJOR);

[[noreturn]] void Unavailable(const std::string& why) {
  TerminalUnavailable e;
  e.text = "zarpo: /p needs a terminal: " + platform::Printable(why) + "\n";  // TERM is the user's text
  throw e;
}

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
  Take(library, "beep", api.beep);
  Take(library, "cbreak", api.cbreak);
  Take(library, "clearok", api.clearok);
  Take(library, "curs_set", api.curs_set);
  Take(library, "define_key", api.define_key);
  Take(library, "delscreen", api.delscreen);
  Take(library, "endwin", api.endwin);
  Take(library, "erase", api.erase);
  Take(library, "intrflush", api.intrflush);
  Take(library, "key_defined", api.key_defined);
  Take(library, "keypad", api.keypad);
  Take(library, "leaveok", api.leaveok);
  Take(library, "meta", api.meta);
  Take(library, "newterm", api.newterm);
  Take(library, "nodelay", api.nodelay);
  Take(library, "noecho", api.noecho);
  Take(library, "nonl", api.nonl);
  Take(library, "refresh", api.refresh);
  Take(library, "set_escdelay", api.set_escdelay);
  Take(library, "set_term", api.set_term);
  Take(library, "setcchar", api.setcchar);
  Take(library, "tigetstr", api.tigetstr);
  Take(library, "use_tioctl", api.use_tioctl);
  Take(library, "wadd_wch", api.wadd_wch);
  Take(library, "waddch", api.waddch);
  Take(library, "wget_wch", api.wget_wch);
  Take(library, "wgetch", api.wgetch);
  Take(library, "wmove", api.wmove);
  Take(library, "stdscr", api.screen);
  Take(library, "LINES", api.lines);
  Take(library, "COLS", api.cols);
  Take(library, "acs_map", api.acs);
  return api;
}

}  // namespace

const Api& Loaded() {
  // A failed load throws, and the next call tries again.
  static const Api api = Load();
  return api;
}

}  // namespace zarpo::console::curses
