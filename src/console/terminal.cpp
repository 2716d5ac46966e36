// The console on a real terminal, through ncursesw, and the key wait.
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "console/curses_loaded.h"
#include "platform/charset.h"
#include "platform/process.h"

namespace zarpo::console {

namespace {

const curses::Api& Curses() { return curses::Loaded(); }
WINDOW* Window() { return *Curses().screen; }
void PutChar(int row, int col, chtype ch) {
  Curses().wmove(Window(), row, col);
  Curses().waddch(Window(), ch);
}
void PutWide(int row, int col, const cchar_t* ch) {
  Curses().wmove(Window(), row, col);
  Curses().wadd_wch(Window(), ch);
}

}  // namespace

// Each part is given back by the destructor, in the reverse order of
// OpenDisplay, however far that got: the one cleanup of a display.
struct TerminalConsole::Impl {
  platform::UniqueFd out_fd, in_fd;  // until fdopen takes them over
  int fd = -1;
  FILE* out = nullptr;
  FILE* in = nullptr;
  bool registered = false;  // with the signal cleanup
  SCREEN* term = nullptr;
  struct termios saved {};
  bool utf8 = false;
  // A locale of one byte a character: keys are read as bytes, and a byte
  // the locale gives no character (the C locale's 128-255) stays a byte.
  bool byte_input = false;
  char32_t replacement = U'?';  // for a character the terminal cannot show
  // Not UTF-8: how each character met so far goes out (0 for a
  // replacement), and the transliteration into the locale's charset.
  std::unordered_map<std::uint64_t, wchar_t> shown_as;
  std::optional<platform::Converter> transliterate;
  sigset_t saved_mask{};        // the signal mask before OpenDisplay
  sigset_t wait_mask{};         // the same with SIGWINCH let in: while waiting

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (term != nullptr) {
      Curses().endwin();
      Curses().delscreen(term);
      // endwin has undone curses' modes; only the saved settings are left.
      platform::RegisterTerminal(fd, &saved, "");
    }
    if (registered) platform::RestoreTerminal();
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
  }
};

namespace {

using curses::Unavailable;

// The bytes that undo what curses did to the terminal, for the signal path:
// leave the alternate screen, keypad transmit mode and any attribute, and
// show the cursor.
std::string ResetString() {
  std::string reset;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* s = Curses().tigetstr(cap);
    if (s != nullptr && s != reinterpret_cast<const char*>(-1)) reset += s;
  }
  return reset;
}

// The terminal's line drawing set, for terminals that cannot take Unicode.
chtype AcsFor(char32_t c) {
  switch (c) {
    case U'─': return ACS_HLINE;
    case U'│': return ACS_VLINE;
    case U'┌': return ACS_ULCORNER;
    case U'┐': return ACS_URCORNER;
    case U'└': return ACS_LLCORNER;
    case U'┘': return ACS_LRCORNER;
    case U'┼': return ACS_PLUS;
    case U'├': return ACS_LTEE;
    case U'┤': return ACS_RTEE;
    case U'┬': return ACS_TTEE;
    case U'┴': return ACS_BTEE;
    case U'░': case U'▒': case U'▓': return ACS_CKBOARD;
    case U'█': return ACS_BLOCK;
    case U'°': return ACS_DEGREE;
    case U'±': return ACS_PLMINUS;
    case U'·': case U'∙': case U'•': return ACS_BULLET;
    case U'≤': return ACS_LEQUAL;
    case U'≥': return ACS_GEQUAL;
    case U'π': return ACS_PI;
    case U'£': return ACS_STERLING;
    case U'↑': return ACS_UARROW;
    case U'↓': return ACS_DARROW;
    case U'←': case U'◄': return ACS_LARROW;
    case U'→': case U'►': return ACS_RARROW;
    default: return 0;
  }
}

// An exception that nobody catches ends the process without unwinding, so
// no destructor would give the terminal back; this handler does it first.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void RestoreAndTerminate() {
  platform::RestoreTerminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// The terminal on device, open for reading and writing (never as the
// controlling terminal), and its settings as they are: what the display and
// the key wait both give back. False, with errno, when either fails.
bool OpenTerminal(const char* device, platform::UniqueFd& fd, struct termios& saved) {
  fd.reset(::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC));
  return fd && ::tcgetattr(fd.get(), &saved) == 0;
}

}  // namespace

TerminalConsole::TerminalConsole(std::string device) : device_(std::move(device)) {}

TerminalConsole::~TerminalConsole() { CloseDisplay(); }

void TerminalConsole::OpenDisplay() {
  if (impl_) return;
  auto impl = std::make_unique<Impl>();
  if (!OpenTerminal(device_.c_str(), impl->out_fd, impl->saved)) Unavailable(device_ + ": " + std::strerror(errno));
  impl->fd = impl->out_fd.get();
  impl->in_fd.reset(::fcntl(impl->fd, F_DUPFD_CLOEXEC, 0));
  impl->out = ::fdopen(impl->fd, "w");
  if (impl->out != nullptr) impl->out_fd.release();
  impl->in = impl->in_fd ? ::fdopen(impl->in_fd.get(), "r") : nullptr;
  if (impl->in != nullptr) impl->in_fd.release();
  if (impl->out == nullptr || impl->in == nullptr) Unavailable(device_ + ": " + std::strerror(ENOMEM));
  // Wide characters need the user's character set; only LC_CTYPE is taken,
  // so messages and number formats stay as they were.
  std::setlocale(LC_CTYPE, "");
  impl->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  impl->byte_input = !impl->utf8 && MB_CUR_MAX == 1;

  // From here until the terminal is registered a signal must not leave it
  // half set up; the registration comes first, with the saved settings.
  platform::RegisterTerminal(impl->fd, &impl->saved, "");
  impl->registered = true;
  Curses().use_tioctl(TRUE);  // the size comes from the terminal, not from LINES/COLUMNS
  impl->term = Curses().newterm(nullptr, impl->out, impl->in);
  if (impl->term == nullptr) {
    const char* term = std::getenv("TERM");
    Unavailable(std::string("cannot drive terminal type \"") + (term != nullptr ? term : "") + "\"");
  }
  Curses().set_term(impl->term);
  // A terminal that cannot place its cursor (dumb, say) cannot show the box.
  const char* cup = Curses().tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    const char* term = std::getenv("TERM");
    Unavailable(std::string("terminal type \"") + (term != nullptr ? term : "") + "\" cannot place the cursor");
  }
  platform::RegisterTerminal(impl->fd, &impl->saved, ResetString());
  Curses().cbreak();
  Curses().noecho();
  Curses().nonl();
  Curses().intrflush(Window(), FALSE);
  Curses().keypad(Window(), TRUE);
  Curses().meta(Window(), TRUE);
  Curses().set_escdelay(25);
  // Curses is only asked for input that is there (see NextInput).
  Curses().nodelay(Window(), TRUE);
  // Keys typed before curses switched the keypad to application mode (or on
  // a terminal whose description knows only one mode) come in the other
  // form; both are understood.
  static constexpr struct {
    const char* seq;
    int key;
  } kBothModes[] = {
      {"\033[A", KEY_UP},   {"\033[B", KEY_DOWN},  {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN},  {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
      {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
      {"\033OH", KEY_HOME}, {"\033OF", KEY_END},   {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END},
      {"\033OM", KEY_ENTER}, {"\033[2~", KEY_IC}, {"\033[3~", KEY_DC},
  };
  for (const auto& k : kBothModes) {
    if (Curses().key_defined(k.seq) == 0) Curses().define_key(k.seq, k.key);
  }
  Curses().leaveok(Window(), FALSE);
  // SIGWINCH (whose handler curses installed) is held back except while
  // NextInput waits, so a resize cannot slip in between curses' look at its
  // flag and the wait.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &winch, &impl->saved_mask);
  impl->wait_mask = impl->saved_mask;
  sigdelset(&impl->wait_mask, SIGWINCH);
  if (impl->utf8 && ::wcwidth(static_cast<wchar_t>(0xFFFD)) == 1) impl->replacement = U'\uFFFD';
  g_previous_terminate = std::set_terminate(RestoreAndTerminate);
  impl_ = std::move(impl);
  screen_.Resize(*Curses().lines, *Curses().cols);
  Curses().erase();
}

void TerminalConsole::CloseDisplay() {
  if (!impl_) return;
  std::set_terminate(g_previous_terminate);
  Curses().curs_set(1);
  const sigset_t saved_mask = impl_->saved_mask;
  impl_.reset();
  // A resize nobody waited for any more is dropped, not left for the next
  // display.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  const struct timespec now {};
  while (::sigtimedwait(&winch, nullptr, &now) == SIGWINCH) {
  }
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  cursor_visible_ = true;
}

void TerminalConsole::TakeNewSize() {
  screen_.Resize(*Curses().lines, *Curses().cols);
  Curses().clearok(Window(), TRUE);
  Curses().erase();
}

// On a terminal that is not UTF-8: the character of the locale's charset
// that shows ch (the first of its cluster; the marks after it are left
// out) in the width cells the screen gives it: ch itself where the charset
// has it, else what it is transliterated to when that is one character of
// that width; 0 when there is none.
wchar_t TerminalConsole::ShownAs(char32_t ch, int width) {
  const std::uint64_t key = std::uint64_t{ch} << 2 | static_cast<std::uint64_t>(width & 3);
  const auto known = impl_->shown_as.find(key);
  if (known != impl_->shown_as.end()) return known->second;
  const auto fits = [&](wchar_t wc) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(bytes, wc, &state) != static_cast<std::size_t>(-1) && ::wcwidth(wc) == width;
  };
  wchar_t shown = 0;
  if (fits(static_cast<wchar_t>(ch))) {
    shown = static_cast<wchar_t>(ch);
  } else {
    if (!impl_->transliterate) impl_->transliterate.emplace(nl_langinfo(CODESET), platform::kUtf8);
    const std::string bytes = impl_->transliterate->Convert(ToUtf8(std::u32string_view(&ch, 1)), true);
    wchar_t wc = 0;
    std::mbstate_t state{};
    // One character, all of the bytes, and not the "?" of a failure.
    if (std::mbrtowc(&wc, bytes.data(), bytes.size(), &state) == bytes.size() && wc != L'?' && fits(wc)) shown = wc;
  }
  impl_->shown_as.emplace(key, shown);
  return shown;
}

// Draws a cluster of width cells at (r, c) of a UTF-8 terminal, in the
// columns the terminal's library gives its characters. The library keeps a
// character with the zero-width ones after it in one cell, so a cluster of
// several such units (a flag's two halves) goes into as many cells when
// their widths add up to the cluster's; otherwise its first unit stands for
// it (a zero-width-joined emoji sequence shows its first emoji, one that a
// variation selector makes wide its text form and a blank). A character the
// library cannot show, or measures wider, is one replacement cell.
void TerminalConsole::DrawCluster(int r, int c, std::u32string_view cluster, int width, unsigned attr) {
  struct Unit {
    std::size_t from, to;
    int width;
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    const int w = ::wcwidth(static_cast<wchar_t>(cluster[i]));
    if (w < 0 || (w == 0 && i == 0)) {
      units.clear();
      break;
    }
    if (w > 0) {
      units.push_back({i, i + 1, w});
    } else if (cluster[i] != 0x200D && cluster[i] != 0xFE0F) {
      units.back().to = i + 1;  // a mark kept with its character
    }
  }
  int sum = 0;
  for (const Unit& u : units) sum += u.width;
  if (units.empty() || (sum != width && units.front().width > width)) {
    PutChar(r, c, ' ' | attr);
    wchar_t wc[2] = {static_cast<wchar_t>(impl_->replacement), L'\0'};
    cchar_t cc;
    Curses().setcchar(&cc, wc, static_cast<attr_t>(attr), 0, nullptr);
    PutWide(r, c, &cc);
    if (width == 2) PutChar(r, c + 1, ' ' | attr);
    return;
  }
  if (sum != width) units.resize(1);
  int col = c;
  for (const Unit& u : units) {
    wchar_t wc[CCHARW_MAX + 1] = {};
    const std::size_t n = std::min<std::size_t>(u.to - u.from, CCHARW_MAX);
    for (std::size_t k = 0; k < n; ++k) wc[k] = static_cast<wchar_t>(cluster[u.from + k]);
    cchar_t cc;
    Curses().setcchar(&cc, wc, static_cast<attr_t>(attr), 0, nullptr);
    PutWide(r, col, &cc);
    col += u.width;
  }
  for (; col < c + width; ++col) PutChar(r, col, ' ' | attr);
}

// Copies the in-memory screen to the terminal, clipped to its size.
void TerminalConsole::Present() {
  const int rows = std::min(*Curses().lines, screen_.Rows());
  const int cols = std::min(*Curses().cols, screen_.Cols());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = screen_.At(r, c);
      if (cell.ch == kWideTail) continue;
      attr_t attr = A_NORMAL;
      if (cell.attr == kReverse) attr = A_REVERSE;
      if (cell.attr == kMatch) attr = A_BOLD | A_UNDERLINE;
      if (cell.attr == kReverseMatch) attr = A_REVERSE | A_BOLD | A_UNDERLINE;
      if (cell.attr == kDim) attr = A_DIM;
      if (cell.attr == kReverseDim) attr = A_REVERSE | A_DIM;
      const std::u32string cluster = cell.Cluster();
      const int width = CellWidth(cluster);
      char32_t ch = cell.ch;
      if (width == 2 && c + 1 >= cols) ch = U' ';  // half of it would be cut off
      if (impl_->utf8) {
        if (ch == U' ') {
          PutChar(r, c, ' ' | attr);
        } else {
          DrawCluster(r, c, cluster, width, attr);
        }
      } else if (ch < 0x7F && ch >= 0x20) {
        PutChar(r, c, static_cast<chtype>(ch) | attr);
      } else if (const chtype acs = AcsFor(ch); acs != 0) {
        PutChar(r, c, acs | attr);
      } else if (const wchar_t shown = ShownAs(ch, width); shown != 0) {
        wchar_t wc[2] = {shown, L'\0'};
        cchar_t cc;
        Curses().setcchar(&cc, wc, attr, 0, nullptr);
        PutWide(r, c, &cc);
      } else {
        if (width == 2) PutChar(r, c + 1, '?' | attr);
        PutChar(r, c, '?' | attr);
      }
    }
  }
  const bool cursor_inside = cursor_row_ < rows && cursor_col_ < cols;
  Curses().curs_set(cursor_visible_ && cursor_inside ? 1 : 0);
  if (cursor_inside) Curses().wmove(Window(), cursor_row_, cursor_col_);
  Curses().refresh();
}

// One input from the terminal: what get_wch gives (KEY_RESIZE after a
// SIGWINCH), ERR only when the terminal is gone. Curses is asked without
// waiting; the wait for more input is ppoll's, the one place where SIGWINCH
// gets in, so a resize always ends the wait and is reported by the next
// get_wch.
int TerminalConsole::NextInput(unsigned* wch) {
  bool hung_up = false;
  for (;;) {
    wint_t got = 0;
    int kind = ERR;
    if (impl_->byte_input) {
      // A byte at a time: get_wch would hold back (and at last drop) a
      // byte the locale has no character for.
      const int b = Curses().wgetch(Window());
      if (b != ERR) {
        kind = b >= KEY_MIN ? KEY_CODE_YES : OK;
        got = static_cast<wint_t>(b);
      }
    } else {
      kind = Curses().wget_wch(Window(), &got);
    }
    *wch = static_cast<unsigned>(got);
    if (kind != ERR) return kind;
    // Whatever was left behind a hang-up has been taken: the terminal is
    // gone.
    if (hung_up) return ERR;
    // Not RetryInterrupted: the signal that interrupts this wait is the
    // resize, which the next get_wch reports.
    struct pollfd p {impl_->fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, nullptr, &impl_->wait_mask);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ERR;
    }
    hung_up = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

// The character of an input beyond ASCII: what get_wch gave, or the
// locale's character for a byte read alone; 0 for a byte that has none.
char32_t TerminalConsole::Typed(unsigned wch) const {
  if (!impl_->byte_input) return static_cast<char32_t>(wch);
  const wint_t c = std::btowc(static_cast<int>(wch));
  return c == WEOF || c < 0x80 ? 0 : static_cast<char32_t>(c);
}

int TerminalConsole::ReadKey() {
  if (!impl_) return kKeyEsc;
  for (;;) {
    Present();
    unsigned wch = 0;
    const int kind = NextInput(&wch);
    if (kind == ERR) return kKeyEsc;  // the terminal is gone
    if (kind == KEY_CODE_YES) {
      switch (wch) {
        case KEY_UP: return kKeyUp;
        case KEY_DOWN: return kKeyDown;
        case KEY_LEFT: return kKeyLeft;
        case KEY_RIGHT: return kKeyRight;
        case KEY_PPAGE: return kKeyPgUp;
        case KEY_NPAGE: return kKeyPgDn;
        case KEY_HOME: return kKeyHome;
        case KEY_END: return kKeyEnd;
        case KEY_IC: return kKeyInsert;
        case KEY_DC: return kKeyDelete;
        case KEY_ENTER: return kKeyEnter;
        case KEY_BACKSPACE: return 8;
        case KEY_RESIZE:
          TakeNewSize();
          return kKeyResize;
        default: return kKeyOther;
      }
    }
    if (wch == L'\r' || wch == L'\n') return kKeyEnter;
    if (wch == 0 || wch > 0x10FFFF) return kKeyOther;
    if (wch >= 0x80) {
      if (const char32_t c = Typed(wch); c != 0) return CharacterKey(c);
      return wch <= 0xFF ? static_cast<int>(wch) : kKeyOther;
    }
    return static_cast<int>(wch);
  }
}

void TerminalConsole::Beep() {
  if (!impl_) return;
  Curses().beep();
}

// ---------------------------------------------------------------------------

namespace {

// One byte from the terminal; waits at most timeout_ms.
bool ReadByte(int tty, int timeout_ms, unsigned char& byte) {
  struct pollfd p {tty, POLLIN, 0};
  if (platform::RetryInterrupted([&] { return ::poll(&p, 1, timeout_ms); }) != 1) return false;
  return platform::RetryInterrupted([&] { return ::read(tty, &byte, 1); }) == 1;
}

// After an Esc: a cursor or function key sends a sequence; take the rest of
// it too, so it does not spill into whatever reads the terminal next. A lone
// Esc is followed by nothing within a moment. Once "Esc [" or "Esc O" has
// come the key is not complete before its final byte, however the terminal
// splits the sequence over reads (within a second: a wait for a key must
// not turn into a hang on a sequence that never ends); a byte outside a
// sequence's range ends it too.
void TakeRestOfSequence(int tty) {
  constexpr int kEscapeWaitMs = 30;
  constexpr int kSequenceWaitMs = 1000;
  unsigned char b = 0;
  if (!ReadByte(tty, kEscapeWaitMs, b)) return;
  if (b == '[') {
    // Parameter and intermediate bytes, 0x20..0x3F, up to the final byte.
    while (ReadByte(tty, kSequenceWaitMs, b) && b >= 0x20 && b <= 0x3F) {
    }
  } else if (b == 'O') {
    ReadByte(tty, kSequenceWaitMs, b);
  }
  // Whatever else the same key sent right behind it.
  while (ReadByte(tty, kEscapeWaitMs, b)) {
  }
}

}  // namespace

void WaitForKey() {
  platform::UniqueFd tty_fd;
  struct termios saved {};
  if (OpenTerminal("/dev/tty", tty_fd, saved)) {
    const int tty = tty_fd.get();
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    platform::RegisterTerminal(tty, &saved, {});
    ::tcsetattr(tty, TCSANOW, &raw);
    char c = 0;
    const ssize_t n = platform::RetryInterrupted([&] { return ::read(tty, &c, 1); });
    if (n == 1 && c == 0x1B) TakeRestOfSequence(tty);
    platform::RestoreTerminal();
    return;
  }
  char c = 0;
  platform::RetryInterrupted([&] { return ::read(STDIN_FILENO, &c, 1); });
}

}  // namespace zarpo::console
