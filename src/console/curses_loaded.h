// The curses library, loaded when the picker first opens the terminal rather
// than linked: a run without the picker (nearly every run) then maps and
// binds none of it at start. Included by terminal.cpp alone, which reaches
// every curses function through Loaded(); curses' own convenience macros are
// off (NCURSES_NOMACROS), so a name missing from the list below fails to
// compile rather than to link.
#pragma once

#include <curses.h>

#include <string>

namespace zarpo::console::curses {

// The entry points used, each named once.
#define ZARPO_CURSES_FUNCTIONS(X)                                                                              \
  X(beep) X(cbreak) X(clearok) X(curs_set) X(define_key) X(delscreen) X(endwin) X(erase) X(intrflush)           \
  X(key_defined) X(keypad) X(leaveok) X(meta) X(newterm) X(nodelay) X(noecho) X(nonl) X(refresh) X(set_escdelay) \
  X(set_term) X(setcchar) X(tigetstr) X(use_tioctl) X(wadd_wch) X(waddch) X(wget_wch) X(wgetch) X(wmove)

struct Api {
#define ZARPO_CURSES_ENTRY(name) decltype(&::name) name;
  ZARPO_CURSES_FUNCTIONS(ZARPO_CURSES_ENTRY)
#undef ZARPO_CURSES_ENTRY
  WINDOW** screen;  // stdscr
  int* lines;
  int* cols;
  chtype* acs;  // acs_map
};

// The library's entry points and variables. The first call loads it;
// failing that, it throws TerminalUnavailable ("zarpo: /p needs a terminal:
// <why>"), as for any terminal that cannot be driven, and the next call
// tries again.
const Api& Loaded();

// Throws TerminalUnavailable: "zarpo: /p needs a terminal: <why>\n", why
// shown by platform::Printable (it may hold TERM, the user's text).
[[noreturn]] void Unavailable(const std::string& why);

}  // namespace zarpo::console::curses

// The ACS_ line drawing constants read acs_map.
#undef acs_map
#define acs_map (::zarpo::console::curses::Loaded().acs)
