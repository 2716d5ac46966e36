// The curses library, loaded when the picker first opens the terminal
// rather than linked: a run without the picker (nearly every run) then maps
// and binds none of it at start, which with every symbol bound at start
// cost more than such a run's own work.
//
// Include after <curses.h> and every other header, in terminal.cpp alone:
// from here the curses names used there reach the loaded library. The
// functions that take only numbers and strings are functions of
// zarpo::console, which hide the global ones; those that take curses' or
// stdio's own types, and the variables, are macros, because a function of
// the same signature beside the global one would be ambiguous (the global
// one is found through its argument types). A curses function used
// without an entry here fails to link (nothing links the library): add it
// to Api, to Load in curses_loaded.cpp, and below.
#pragma once

#include <curses.h>

namespace zarpo::console::curses {

// The library's entry points and variables. The first call loads it;
// failing that, it throws TerminalUnavailable ("zarpo: /p needs a terminal:
// <why>"), as for any terminal that cannot be driven.
struct Api {
  decltype(&::beep) beep;
  decltype(&::cbreak) cbreak;
  decltype(&::clearok) clearok;
  decltype(&::curs_set) curs_set;
  decltype(&::define_key) define_key;
  decltype(&::delscreen) delscreen;
  decltype(&::endwin) endwin;
  decltype(&::erase) erase;
  decltype(&::intrflush) intrflush;
  decltype(&::key_defined) key_defined;
  decltype(&::keypad) keypad;
  decltype(&::leaveok) leaveok;
  decltype(&::meta) meta;
  decltype(&::newterm) newterm;
  decltype(&::nodelay) nodelay;
  decltype(&::noecho) noecho;
  decltype(&::nonl) nonl;
  decltype(&::refresh) refresh;
  decltype(&::set_escdelay) set_escdelay;
  decltype(&::set_term) set_term;
  decltype(&::setcchar) setcchar;
  decltype(&::tigetstr) tigetstr;
  decltype(&::use_tioctl) use_tioctl;
  decltype(&::wadd_wch) wadd_wch;
  decltype(&::waddch) waddch;
  decltype(&::wget_wch) wget_wch;
  decltype(&::wgetch) wgetch;
  decltype(&::wmove) wmove;
  WINDOW** screen;  // stdscr
  int* lines;
  int* cols;
  chtype* acs;  // acs_map
};
const Api& Loaded();

}  // namespace zarpo::console::curses

namespace zarpo::console {

inline int beep() { return curses::Loaded().beep(); }
inline int cbreak() { return curses::Loaded().cbreak(); }
inline int curs_set(int visibility) { return curses::Loaded().curs_set(visibility); }
inline int define_key(const char* definition, int key) { return curses::Loaded().define_key(definition, key); }
inline int endwin() { return curses::Loaded().endwin(); }
inline int erase() { return curses::Loaded().erase(); }
inline int key_defined(const char* definition) { return curses::Loaded().key_defined(definition); }
inline int noecho() { return curses::Loaded().noecho(); }
inline int nonl() { return curses::Loaded().nonl(); }
inline int refresh() { return curses::Loaded().refresh(); }
inline int set_escdelay(int ms) { return curses::Loaded().set_escdelay(ms); }
inline char* tigetstr(const char* name) { return curses::Loaded().tigetstr(name); }
inline void use_tioctl(bool on) { curses::Loaded().use_tioctl(on); }

}  // namespace zarpo::console

#define ZARPO_CURSES (::zarpo::console::curses::Loaded())
#undef stdscr
#undef LINES
#undef COLS
#undef acs_map
#undef move
#define stdscr (*ZARPO_CURSES.screen)
#define LINES (*ZARPO_CURSES.lines)
#define COLS (*ZARPO_CURSES.cols)
#define acs_map (ZARPO_CURSES.acs)
#define clearok(...) ZARPO_CURSES.clearok(__VA_ARGS__)
#define delscreen(...) ZARPO_CURSES.delscreen(__VA_ARGS__)
#define intrflush(...) ZARPO_CURSES.intrflush(__VA_ARGS__)
#define keypad(...) ZARPO_CURSES.keypad(__VA_ARGS__)
#define leaveok(...) ZARPO_CURSES.leaveok(__VA_ARGS__)
#define meta(...) ZARPO_CURSES.meta(__VA_ARGS__)
#define newterm(...) ZARPO_CURSES.newterm(__VA_ARGS__)
#define nodelay(...) ZARPO_CURSES.nodelay(__VA_ARGS__)
#define set_term(...) ZARPO_CURSES.set_term(__VA_ARGS__)
#define setcchar(...) ZARPO_CURSES.setcchar(__VA_ARGS__)
#define wadd_wch(...) ZARPO_CURSES.wadd_wch(__VA_ARGS__)
#define waddch(...) ZARPO_CURSES.waddch(__VA_ARGS__)
#define wget_wch(...) ZARPO_CURSES.wget_wch(__VA_ARGS__)
#define wgetch(...) ZARPO_CURSES.wgetch(__VA_ARGS__)
#define wmove(...) ZARPO_CURSES.wmove(__VA_ARGS__)

namespace zarpo::console {

// Unqualified, as curses' own macros call it; std::move stays std::move.
inline int move(int row, int col) { return wmove(stdscr, row, col); }

}  // namespace zarpo::console
