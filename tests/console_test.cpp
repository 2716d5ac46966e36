// The console layer: how bytes become characters, what the screen does at
// its edges, formatting that never interprets its values, line editing, and
// a terminal that cannot be had.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <mutex>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/charset.h"
#include "memory_console.h"

namespace zarpo::console {
namespace {

TEST(DisplayCharactersTest, Utf8WhenValidCodePage437Otherwise) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {"plain text", U"plain text"},
      {"Caf\xc3\xa9", U"Café"},                        // valid UTF-8
      {"Caf\xe9", U"CafΘ"},                            // not UTF-8: code page 437
      {"\xc0\xaf", U"└»"},                             // an overlong form is not UTF-8
      {"\xed\xa0\x80", U"φáÇ"},                        // nor is a surrogate
      {"\xc3", U"├"},                                  // nor a cut sequence
      {"\x01\x1b\x7f", U"☺←⌂"},                        // controls as glyphs, in both
      {"\x07\xe9", U"•Θ"},
      {"a\xc2\x85z", U"a\uFFFDz"},                     // C1 controls never reach the terminal
      {"e\xcc\x81", U"e\u0301"},                      // a combining mark stays, for its cell
      {"\xda\xc4\xbf\xb3\xc0\xd9", U"┌─┐│└┘"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayCharacters(c.bytes), c.chars) << c.bytes;
  }
  for (int b = 0; b < 256; ++b) {
    const char32_t ch = Cp437Char(static_cast<unsigned char>(b));
    EXPECT_FALSE(ch < 0x20 && b != 0) << b;  // only 0 is a blank
    EXPECT_FALSE(ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) << b;
  }
}

// A line that is not UTF-8 shows in the user's 8-bit charset; one that is
// stays UTF-8 whatever that charset is.
TEST(DisplayCharactersTest, EightBitLinesInTheUsersCharset) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {"CP866", "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!", U"Привет, мир!"},
      {"CP866", "\xd0\x9f\xd1\x80", U"Пр"},           // valid UTF-8 is UTF-8
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", U"Привет"},
      {"ISO-8859-1", "Caf\xe9 cr\xe8me", U"Café crème"},
      {"ISO-8859-1", "a\x85z", U"a\uFFFDz"},             // its C1 controls never reach the terminal
      {"CP1252", "\x80 \x81", U"€ \uFFFD"},             // a byte that is no character there
      {"KOI8-R", "\x01\x1b\x7f\xe9", U"☺←⌂И"},         // controls as glyphs in every charset
      {"", "Caf\xe9", U"CafΘ"},                        // empty: the default, code page 437
  };
  for (const Case& c : cases) {
    platform::SetUserCharset(c.charset);
    EXPECT_EQ(DisplayCharacters(c.bytes), c.chars) << c.charset << ": " << c.bytes;
  }
  // The default shows every byte as it always has.
  platform::SetUserCharset("");
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    if (b < 0x80) continue;
    EXPECT_EQ(DisplayCharacters(byte), std::u32string(1, Cp437Char(static_cast<unsigned char>(b)))) << b;
  }
}

TEST(ScreenTest, WrapsScrollsAndErases) {
  Screen s;
  s.Move(3, 78);
  s.Write(U"abc");
  EXPECT_EQ(s.At(3, 78).ch, U'a');
  EXPECT_EQ(s.At(3, 79).ch, U'b');
  EXPECT_EQ(s.At(4, 0).ch, U'c');
  EXPECT_EQ(s.Row(), 4);
  EXPECT_EQ(s.Col(), 1);

  s.Move(0, 0);
  s.Write(U"top");
  s.Move(24, 79);
  s.SetAttribute(kReverse);
  s.Write(U"Z");  // the last cell: the screen scrolls up one row
  EXPECT_EQ(s.RowText(0), "");
  EXPECT_EQ(s.RowText(23), std::string(79, ' ') + "Z");
  EXPECT_EQ(s.At(24, 0).attr, kReverse);
  EXPECT_EQ(s.Row(), 24);
  EXPECT_EQ(s.Col(), 0);

  s.SetAttribute(kNormal);
  s.Move(5, 0);
  s.Write(U"keep this");
  s.Move(5, 4);
  s.EraseToEndOfRow();
  EXPECT_EQ(s.RowText(5), "keep");
  EXPECT_EQ(s.Col(), 4);

  s.Move(-5, 500);  // outside: clamped
  EXPECT_EQ(s.Row(), 0);
  EXPECT_EQ(s.Col(), 79);
}

TEST(ScreenTest, WideCharactersTakeTwoCells) {
  Screen s;
  s.Write(U"中x");
  EXPECT_EQ(s.At(0, 1).ch, kWideTail);
  EXPECT_EQ(s.At(0, 2).ch, U'x');
  s.Move(0, 1);
  s.Write(U"y");  // half of it overwritten: the other half goes too
  EXPECT_EQ(s.RowText(0), " yx");
  s.Move(1, 79);
  s.Write(U"中");  // no room in the last cell
  EXPECT_EQ(s.At(1, 79).ch, U' ');
  EXPECT_EQ(s.At(2, 0).ch, U'中');
}

TEST(ScreenTest, ResizedScreensKeepWhatFitsAndCutWritesStayInTheirRow) {
  Screen s;
  EXPECT_EQ(s.Rows(), 25);
  EXPECT_EQ(s.Cols(), 80);
  s.Move(2, 0);
  s.Write(U"abcdef中");
  s.Move(24, 79);
  s.Resize(10, 7);
  EXPECT_EQ(s.RowText(2), "abcdef");  // the wide character cut in half goes
  EXPECT_EQ(s.Row(), 9);
  EXPECT_EQ(s.Col(), 6);
  s.Resize(12, 30);
  EXPECT_EQ(s.RowText(2), "abcdef");
  EXPECT_EQ(s.RowText(11), "");

  struct Cut {
    int row, col, end;
    std::u32string text;
    std::string row_text;
  };
  const Cut cuts[] = {
      {0, 25, 30, U"0123456789", std::string(25, ' ') + "01234"},
      {0, 26, 30, U"ab中", std::string(26, ' ') + "ab中"},
      {0, 27, 30, U"ab中", std::string(27, ' ') + "ab"},  // 中 would cross the edge
      {0, 0, 3, U"abcdef", "abc"},
      // The screen's last cell is written, and nothing scrolls.
      {11, 25, 30, U"0123456789", std::string(25, ' ') + "01234"},
      {11, 26, 30, U"ab中x", std::string(26, ' ') + "ab中"},
  };
  for (const Cut& c : cuts) {
    Screen t(12, 30);
    t.Move(c.row, c.col);
    t.Write(c.text, c.end);
    EXPECT_EQ(t.RowText(c.row), c.row_text);
    EXPECT_EQ(t.RowText(c.row == 0 ? 1 : 10), "");  // nothing ran on, nothing scrolled
    EXPECT_EQ(t.Row(), c.row);
  }
}

TEST(MemoryConsoleTest, AScriptedResizeComesBeforeItsKey) {
  MemoryConsole con({'a', 'b'});
  con.SetSize(8, 30);
  con.ScriptResize(1, 40, 120);
  EXPECT_EQ(con.Rows(), 8);
  EXPECT_EQ(con.ReadKey(), 'a');
  EXPECT_EQ(con.ReadKey(), kKeyResize);
  EXPECT_EQ(con.Rows(), 40);
  EXPECT_EQ(con.Cols(), 120);
  EXPECT_EQ(con.ReadKey(), 'b');
  EXPECT_EQ(con.ReadKey(), kKeyEsc);
}

TEST(FormatTextTest, InsertsValuesWithoutInterpretingThem) {
  EXPECT_EQ(FormatText(" Line: %d Offset: %d ", {std::int64_t{5'000'000'000}, 150}),
            U" Line: 5000000000 Offset: 150 ");
  EXPECT_EQ(FormatText(" filename[%s]:", {"/home/%s%d%n"}), U" filename[/home/%s%d%n]:");
  EXPECT_EQ(FormatText("%s|%d|%%|%x", {"a"}), U"a|%d|%|%x");  // no argument left for %d
  EXPECT_EQ(FormatText("%d", {"text"}), U"%d");                 // wrong kind
  EXPECT_EQ(FormatText("[%s]", {"Caf\xe9\x01"}), U"[CafΘ☺]");
}

TEST(EditLineTest, BackspaceKillLineAndWord) {
  constexpr int kBs = 0x7F, kCtrlU = 0x15, kCtrlW = 0x17;
  const auto ch = [](char32_t c) { return CharacterKey(c); };
  struct Case {
    std::vector<int> keys;
    std::string line;
  };
  const Case cases[] = {
      {{'a', 'b', kBs}, "a"},
      {{'a', 'b', 8}, "a"},
      {{ch(U'é'), ch(U'中'), kBs}, "\xc3\xa9"},
      // Bytes the terminal's charset has no character for stay bytes.
      {{0xE9, 0xE9, kBs}, "\xe9"},
      // In a line that is no UTF-8 as a whole a character still goes whole.
      {{0xE9, ch(U'\u4E2D'), kBs}, "\xe9"},
      {{kBs}, ""},
      // Backspace takes a whole grapheme cluster.
      {{'x', ch(U'\u2764'), ch(U'\uFE0F'), kBs}, "x"},
      {{'e', ch(U'\u0301'), kBs}, ""},
      {{ch(U'\U0001F1EB'), ch(U'\U0001F1F7'), ch(U'\U0001F1E9'), kBs}, "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},
      {{'a', kCtrlU, 'b'}, "b"},
      {{'a', ' ', 'b', ' ', kCtrlW}, "a "},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const int key : c.keys) EXPECT_TRUE(EditLine(line, key)) << key;
    EXPECT_EQ(line, c.line);
  }
  // Keys that are no editing keys leave the line alone.
  for (const int key : {kKeyEnter, kKeyEsc, kKeyTab, kKeyUp, kKeyOther, 0x01, 0x1F}) {
    std::string line = "ab";
    EXPECT_FALSE(EditLine(line, key)) << key;
    EXPECT_EQ(line, "ab");
  }
}

TEST(TerminalConsoleTest, NoTerminalIsOneClearLine) {
  for (const char* device : {"/nonexistent/tty", "/dev/null"}) {
    TerminalConsole con(device);
    try {
      con.OpenDisplay();
      ADD_FAILURE() << device << " opened";
    } catch (const TerminalUnavailable& e) {
      EXPECT_EQ(e.text.rfind("zarpo: /p needs a terminal: ", 0), 0u) << e.text;
      EXPECT_EQ(e.text.find('\n'), e.text.size() - 1) << e.text;
    }
    con.CloseDisplay();  // harmless when nothing is open
  }
}

// A pseudo terminal stands in for the user's terminal: keys go in at its
// master side, curses' output is swallowed there.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    slave_ = ::ptsname(master_);
    drain_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        struct pollfd p {master_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        const std::lock_guard<std::mutex> hold(output_lock_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(master_);
    });
  }
  ~PseudoTerminal() { HangUp(); }
  bool Ok() const { return !slave_.empty(); }
  const std::string& Slave() const { return slave_; }
  void Type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void SetSize(int rows, int cols) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Waits (polling, up to 10 s) until what the program wrote to the
  // terminal holds needle.
  bool Shows(std::string_view needle) {
    for (int i = 0; i < 1000; ++i) {
      {
        const std::lock_guard<std::mutex> hold(output_lock_);
        if (output_.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Closes the master side: the terminal is gone.
  void HangUp() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::mutex output_lock_;
  std::string output_;
  std::thread drain_;
};

TEST(TerminalConsoleTest, KeysAndTheSettingsGivenBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  ::setenv("TERM", "xterm", 1);
  const int probe = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  struct termios before {}, after {};
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  {
    TerminalConsole con(pty.Slave());
    con.OpenDisplay();
    struct Case {
      const char* bytes;
      int key;
    };
    // Cursor keys in both keypad modes, the paging keys, Enter as CR or LF;
    // the control keys of the line editing and the moves come as they are.
    const Case cases[] = {
        {"\x1b[B", kKeyDown},  {"\x1bOB", kKeyDown},   {"\x1b[A", kKeyUp},    {"\x1bOA", kKeyUp},
        {"\x1b[C", kKeyRight}, {"\x1bOD", kKeyLeft},   {"\x1b[5~", kKeyPgUp}, {"\x1b[6~", kKeyPgDn},
        {"\r", kKeyEnter},     {"\n", kKeyEnter},      {"\x1bOM", kKeyEnter}, {"\t", kKeyTab},
        {"/", '/'},            {";", ';'},             {"\x1b", kKeyEsc},     {"\x1b[15~", kKeyOther},
        {"\x7f", 8},           {"\x15", 0x15},         {"\x17", 0x17},        {"\x0e", 0x0E},
        {"\x10", 0x10},
    };
    for (const Case& c : cases) {
      pty.Type(c.bytes);
      EXPECT_EQ(con.ReadKey(), c.key) << c.bytes + 1;
    }
    con.CloseDisplay();
  }
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  ::close(probe);
}

TEST(TerminalConsoleTest, TheScreenHasTheTerminalsSizeAndFollowsAResize) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  ::setenv("TERM", "xterm", 1);
  TerminalConsole con(pty.Slave());
  con.OpenDisplay();
  EXPECT_EQ(con.Rows(), 25);
  EXPECT_EQ(con.Cols(), 80);
  // The kernel signals a resize to the terminal's foreground process group,
  // which this test is not; the signal is sent to this thread instead.
  auto resize = [&](int rows, int cols) {
    pty.SetSize(rows, cols);
    ::pthread_kill(::pthread_self(), SIGWINCH);
  };
  resize(40, 120);
  EXPECT_EQ(con.ReadKey(), kKeyResize);
  EXPECT_EQ(con.Rows(), 40);
  EXPECT_EQ(con.Cols(), 120);
  pty.Type("x");
  EXPECT_EQ(con.ReadKey(), 'x');
  // A character beyond ASCII on a UTF-8 terminal.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
    pty.Type("\xc3\xa9");
    EXPECT_EQ(con.ReadKey(), CharacterKey(U'é'));
  }
  // A resize behind keys already typed comes once they are read.
  pty.Type("a");
  resize(30, 100);
  EXPECT_EQ(con.ReadKey(), 'a');
  EXPECT_EQ(con.ReadKey(), kKeyResize);
  EXPECT_EQ(con.Rows(), 30);
  EXPECT_EQ(con.Cols(), 100);
  con.CloseDisplay();
}

// The terminal in the locale's charset, UTF-8 or not: what is typed beyond
// ASCII arrives whole (as UTF-8 in a line, a byte the locale has no
// character for as that byte), and what is drawn goes out in the locale's
// charset, transliterated or "?" where it has no such character.
struct LocaleCase {
  const char* locale;
  bool generated;        // made by tools/locales.sh (LOCPATH), not built in
  const char* typed;     // in the locale's charset
  std::string line;      // the line those keys type (EditLine)
  const char* key;       // one key typed, in the locale's charset
  int key_code;          // what ReadKey gives for it
  const char* drawn;     // UTF-8, drawn on the screen
  const char* shown;     // the bytes the terminal is sent for it
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class TerminalLocale : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void TearDown() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("LOCPATH");
    std::setlocale(LC_CTYPE, "C");
  }
};

TEST_P(TerminalLocale, TypedAndDrawnInItsCharset) {
  const LocaleCase& c = GetParam();
  if (c.generated && ::access((std::string(ZARPO_TEST_LOCALES) + "/" + c.locale + "/LC_CTYPE").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "locale " << c.locale << " was not generated in " ZARPO_TEST_LOCALES;
  }
  if (c.generated) ::setenv("LOCPATH", ZARPO_TEST_LOCALES, 1);
  ::setenv("LC_ALL", c.locale, 1);
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  ::setenv("TERM", "xterm", 1);
  TerminalConsole con(pty.Slave());
  con.OpenDisplay();
  pty.Type(std::string(c.typed) + "\r");
  std::string line;
  for (int key = con.ReadKey(); key != kKeyEnter && key != kKeyEsc; key = con.ReadKey()) {
    EXPECT_TRUE(EditLine(line, key)) << key;
  }
  EXPECT_EQ(line, c.line);
  pty.Type(c.key);
  EXPECT_EQ(con.ReadKey(), c.key_code);
  con.Move(3, 10);
  con.WriteChars(DisplayCharacters(c.drawn));
  pty.Type("x");
  EXPECT_EQ(con.ReadKey(), 'x');  // the screen is sent before a key is read
  EXPECT_TRUE(pty.Shows(c.shown)) << c.shown;
  con.CloseDisplay();
}

const LocaleCase kLocales[] = {
    // The C locale has no character beyond ASCII: the bytes stay bytes.
    {"C", false, "A\xc3\xb1" "adir \xe6\x97\xa5", "A\xc3\xb1" "adir \xe6\x97\xa5", "\xc3", 0xC3,
     "Caf\xc3\xa9 \xd0\x9f", "Caf? P"},
    {"C", false, "\xe9t\xe9", "\xe9t\xe9", "\xe9", 0xE9, "a\xe2\x98\x95" "b", "a??b"},  // a wide one: two cells
    {"C.UTF-8", false, "\xc3\xb1\xe6\x97\xa5", "\xc3\xb1\xe6\x97\xa5", "\xc3\xb1", CharacterKey(U'ñ'),
     "\xd0\x9f\xd1\x80", "\xd0\x9f\xd1\x80"},
    {"ru_RU.KOI8-R", true, "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8", "\xf0", CharacterKey(U'П'),
     "\xd0\x9f\xd1\x80\xd0\xb8", "\xf0\xd2\xc9"},
    {"en_US.ISO-8859-1", true, "\xe9t\xe9", "\xc3\xa9t\xc3\xa9", "\xe9", CharacterKey(U'é'),
     "Caf\xc3\xa9 \xe2\x80\x9cok\xe2\x80\x9d", "Caf\xe9 \"ok\""},
};

INSTANTIATE_TEST_SUITE_P(Locales, TerminalLocale, ::testing::ValuesIn(kLocales), [](const auto& i) {
  std::string name;
  for (const char ch : std::string(i.param.locale) + "_" + std::to_string(i.index)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(TerminalConsoleTest, ATerminalThatGoesAwayEndsTheKeys) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  ::setenv("TERM", "xterm", 1);
  TerminalConsole con(pty.Slave());
  con.OpenDisplay();
  pty.HangUp();
  EXPECT_EQ(con.ReadKey(), kKeyEsc);
  EXPECT_EQ(con.ReadKey(), kKeyEsc);  // and again: a loop on keys ends
}

}  // namespace
}  // namespace zarpo::console
